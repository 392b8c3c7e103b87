"""Shared pieces of the engine stand-in tests: example paths, port lists and
readers of the documented output format."""
import os
import pathlib
import re

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "examples"
COMB = EXAMPLES / "comb_small"
SEQ = EXAMPLES / "seq"
FIXTURES = pathlib.Path(__file__).resolve().parent / "fixtures"


def port(name, direction="input", width=1):
    return {"name": name, "direction": direction, "width": width}


ADD4_PORTS = [port("a", width=4), port("b", width=4), port("cin"), port("sum", "output", 5)]
COUNTER_PORTS = [port("clk"), port("rst_n"), port("en"), port("q", "output", 4)]
COUNTER_HI_PORTS = [port("clk"), port("rst"), port("en"), port("q", "output", 4)]
LATE14_PORTS = [port("clk"), port("rst_n"), port("q", "output", 5)]
UPDOWN_PORTS = [port("clk"), port("rst_n"), port("tc", "output")]
ROM_PORTS = [port("clk"), port("sel", width=4), port("val", "output", 7)]

# Hand-written miters; %s takes extra lines for the module body.
LATE14_MITER = """module sec_miter(input clk, input rst_n);
  wire [4:0] q_gold, q_gate;
  late14_gold gold(.clk(clk), .rst_n(rst_n), .q(q_gold));
  late14_gate gate(.clk(clk), .rst_n(rst_n), .q(q_gate));
  always @(*) begin
    if (rst_n)
      full_match: assert (q_gold == q_gate);
  end
%s
endmodule
"""

UPDOWN_MITER = """module sec_miter(input clk, input rst_n);
  wire tc_gold, tc_gate;
  updown_gold gold(.clk(clk), .rst_n(rst_n), .tc(tc_gold));
  updown_gate gate(.clk(clk), .rst_n(rst_n), .tc(tc_gate));
  always @(*) begin
    if (rst_n)
      full_match: assert (tc_gold == tc_gate);
  end
%s
endmodule
"""

VERDICT_LINE = re.compile(
    r"^\[(?P<name>\S+)\] assert \((?P<loc>[^)]*)\): "
    r"(?P<verdict>PROVED|REFUTED|INCONCLUSIVE)(?: up to bound (?P<bound>\d+))?$", re.M)
CEX_HEAD = re.compile(r"^Counterexample for \[(?P<name>\S+)\], failing in cycle (?P<cycle>\d+):$", re.M)
CEX_ROW = re.compile(r"^  cycle (?P<cycle>\d+): (?P<signal>\S+) = (?P<width>\d+)'b(?P<bits>[01x]+) "
                     r"\((?P<dec>\d+|x)\)$")


def verdicts(stdout):
    return {m.group("name"): m.group("verdict") for m in VERDICT_LINE.finditer(stdout)}


def trace_rows(stdout):
    """(cycle, signal, bits) of every counterexample row, in output order."""
    rows = []
    for line in stdout.splitlines():
        m = CEX_ROW.match(line)
        if m:
            rows.append((int(m.group("cycle")), m.group("signal"), m.group("bits")))
    return rows


def inject_into_miter(miter_text, line):
    """Insert `line` into module sec_miter, before its endmodule."""
    start = miter_text.index("module sec_miter")
    end = miter_text.index("endmodule", start)
    return miter_text[:end] + line + "\n" + miter_text[end:]


def bin_dir():
    d = os.environ.get("ORVANE_BIN_DIR")
    return pathlib.Path(d) if d else REPO / "build" / "bin"
