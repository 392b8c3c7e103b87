"""Harness of the model-checking path's tests: a small clocked block with
equivalent and wrong gates, an iteration bundle laid out as the host leaves
it, a proposal, an observer that keeps its events, scripted stand-ins for the
verifier, and a private learning store.

The store fixes its root from the home directory when it is first imported,
so private_home points HOME at a private directory before anything imports it.
"""
import dataclasses
import json
import pathlib
import re
import subprocess
import tempfile
import types

import hostile_gates as H
import private_home
from run_harness import Lines, Observer, TClass, rtl  # noqa: F401

import pytest  # noqa: E402

from orvane.sec.sec_verify import SecVerifyResult, verify_sec_fn  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
CLOCKED = REPO / "examples" / "clocked"


def proposal(gate_sv="", value=TClass.RESTRUCTURE, claimed=-12.5):
    return types.SimpleNamespace(gate_sv=gate_sv, transformation_class=value, claimed_area_delta_pct=claimed)


# The gold: a 3-bit counter with enable and a synchronous active-low reset
# (shared with the table of hostile gates).
GOLD = H.CNT_EN_GOLD
PORTS = H.CNT_EN_PORTS

# Equivalent: the count kept inverted and counted down.
GATE_OK = rtl("""
    module cnt_gate(input clk, input rst_n, input en, output [2:0] q);
      reg [2:0] n;
      always @(posedge clk) begin
        if (!rst_n) n <= 3'd7;
        else if (en) n <= n - 3'd1;
      end
      assign q = ~n;
    endmodule
""")
# Wrong from the first cycle after reset: it resets to 1.
GATE_RESET1 = rtl("""
    module cnt_gate(input clk, input rst_n, input en, output reg [2:0] q);
      always @(posedge clk) begin
        if (!rst_n) q <= 3'd1;
        else if (en) q <= q + 3'd1;
      end
    endmodule
""")
# Wrong once the count reaches 5 (cycle 6 at the earliest): it reads 0 there.
GATE_AT5 = rtl("""
    module cnt_gate(input clk, input rst_n, input en, output [2:0] q);
      reg [2:0] c;
      always @(posedge clk) begin
        if (!rst_n) c <= 3'd0;
        else if (en) c <= c + 3'd1;
      end
      assign q = (c == 3'd5) ? 3'd0 : c;
    endmodule
""")


@dataclasses.dataclass
class Bundle:
    root: pathlib.Path
    inputs: pathlib.Path
    path: pathlib.Path
    gold_sv: str
    gold_module: str
    gate_module: str

    @property
    def sec_work(self):
        return self.path / "_sec_work"

    @property
    def gold(self):
        return self.path / self.gold_sv

    @property
    def gate(self):
        return self.path / "gate.v"

    def sig(self):
        return json.loads((self.path / "signature.json").read_text())


def make_bundle(root, gold_text=GOLD, gate_text=GATE_OK, *, gold_module="cnt", gate_module="cnt_gate",
                gold_sv="cnt.v", ports=PORTS, **sig_extra):
    """An iteration bundle as the host leaves it before the path runs."""
    root = pathlib.Path(root)
    inputs, bundle = root / "inputs", root / "iter_0_bundle"
    inputs.mkdir(parents=True, exist_ok=True)
    bundle.mkdir(parents=True, exist_ok=True)
    (inputs / gold_sv).write_text(gold_text)
    (bundle / gold_sv).write_text(gold_text)
    (bundle / "gate.v").write_text(gate_text)
    sig = {"gold_sv": gold_sv, "gate_v": "gate.v", "target_module": gold_module, "gate_module": gate_module,
           "clock_port": "clk", "reset_port": "rst_n", "reset_active_low": True, "ports": ports}
    sig.update(sig_extra)
    (bundle / "signature.json").write_text(json.dumps(sig, indent=2))
    return Bundle(root, inputs, bundle, gold_sv, gold_module, gate_module)


def run_args(b, **over):
    """The path's 22 keywords for bundle `b`, with overrides."""
    sig = b.sig()
    gate_text = b.gate.read_text()
    args = dict(obs=Observer(), iteration_index=3, proposal=proposal(gate_text), parent_run_id="run-7", sig=sig,
                inputs_dir=b.inputs, iter_bundle=b.path, gold_for_verify=b.gold, gate_for_verify=b.gate,
                gold_module=b.gold_module, gate_module=b.gate_module, deps_for_verify=None, ports=list(sig["ports"]),
                bound=8, timeout_sec=60, gold_cells_pre=100, gate_cells_pre=80, max_proposer_inner_retries=0,
                proposer_model="proposer-model", proposer_timeout_sec=30, verify_sec_fn=verify_sec_fn, log_fn=None)
    args.update(over)
    return args


class FakeSec:
    """A host check that answers with fixed verdicts (or raises) and records
    its calls. It writes no miter unless asked, so no audit capture runs."""

    def __init__(self, verdicts=None, raises=None, counterexample=None, write_miter=False, answers=None):
        self.verdicts = {"sec_miter.full_match": "PROVED"} if verdicts is None else verdicts
        self.raises = raises
        self.counterexample = counterexample
        self.write_miter = write_miter
        self.answers = list(answers or [])
        self.calls = []

    def __call__(self, **kwargs):
        self.calls.append(kwargs)
        if self.write_miter:
            work = pathlib.Path(kwargs["work_dir"])
            work.mkdir(parents=True, exist_ok=True)
            (work / "miter.sv").write_text("module sec_miter(); endmodule\n")
        if self.answers:
            a = self.answers.pop(0)
            if isinstance(a, BaseException):
                raise a
            return a
        if self.raises is not None:
            raise self.raises
        return result(self.verdicts, self.counterexample)


def result(verdicts, counterexample=None):
    """A SecVerifyResult with these verdicts and the counts that go with them."""
    up = [str(v).upper() for v in verdicts.values()]
    return SecVerifyResult(property_verdicts=dict(verdicts), proved=up.count("PROVED"), refuted=up.count("REFUTED"),
                           unknown=len(up) - up.count("PROVED") - up.count("REFUTED"),
                           counterexample=counterexample, stdout="", stderr="")


def block_file(b, name):
    """One learning-store file of the bundle's block, read back."""
    from orvane.sec.closed_loop import lesson_store
    return json.loads((pathlib.Path(lesson_store._memory_dir(str(b.inputs / b.gold_sv))) / name).read_text())


@pytest.fixture
def store(tmp_path, monkeypatch):
    """A private, empty learning store without its remote mirror (nor the bridge
    generator's switch); returns its root."""
    return private_home.private_store(tmp_path, monkeypatch, also_clear=("ORVANE_AGENT_INDUCT_HINTS_GENERATOR",))


@pytest.fixture
def knowledge():
    """The host's knowledge capture, emptied before and after the test."""
    from orvane import auto_capture
    auto_capture.reset()
    yield auto_capture.entries
    auto_capture.reset()


@pytest.fixture
def fc():
    from orvane.sec.closed_loop import _formal_check
    return _formal_check


@pytest.fixture
def formal(fc, tmp_path, store, knowledge):
    """formal(gate_text, **overrides) -> (result, observer, bundle)."""
    count = [0]

    def run(gate_text=GATE_OK, *, gold_text=GOLD, bundle=None, **over):
        count[0] += 1
        b = bundle or make_bundle(tmp_path / ("case%d" % count[0]), gold_text, gate_text)
        args = run_args(b, **over)
        out = fc.run_formal_check_path(**args)
        return out, args["obs"], b
    return run


# ---- independent confirmation of a wrong gate: simulation from reset

_VCD_VAR = re.compile(r"^\$var\s+\S+\s+(\d+)\s+(\S+)\s+(\S+)")


def simulate_mismatch(gold_path, gold_module, gate_path, gate_module, ports, *, cycles=24, stimulus=None, deps=()):
    """First cycle (counted from the reset cycle 0) in which yosys `sim`,
    run from reset on both designs side by side under one input stimulus,
    shows different outputs; None when they agree for `cycles` cycles.

    The stimulus drives each data input from a free-running pattern register,
    so that the enables toggle in a known way; by default every input bit is
    1, which makes counters count. `deps` are the designs' dependency files,
    read first (their folders are include folders). This is a simulation,
    independent of the formal engine's SAT-based checks.
    """
    inputs = [p for p in ports if p["direction"] == "input" and p["name"] not in ("clk", "rst_n")]
    outputs = [p for p in ports if p["direction"] == "output"]
    rng = lambda p: "[%d:0] " % (p["width"] - 1) if p.get("width", 1) > 1 else ""
    lines = ["module sim_tb(input clk, input rst_n, output mismatch);", "  reg [7:0] tick = 8'd0;",
             "  always @(posedge clk) tick <= tick + 8'd1;"]
    for p in inputs:
        expr = (stimulus or {}).get(p["name"], "{%d{1'b1}}" % p.get("width", 1))
        lines.append("  wire %s%s = %s;" % (rng(p), p["name"], expr))
    for side, module in (("g", gold_module), ("t", gate_module)):
        for p in outputs:
            lines.append("  wire %s%s_%s;" % (rng(p), side, p["name"]))
        conns = [".clk(clk)", ".rst_n(rst_n)"] + [".%s(%s)" % (p["name"], p["name"]) for p in inputs]
        conns += [".%s(%s_%s)" % (p["name"], side, p["name"]) for p in outputs]
        lines.append("  %s u_%s(%s);" % (module, side, ", ".join(conns)))
    diff = " || ".join("g_%s !== t_%s" % (p["name"], p["name"]) for p in outputs)
    lines += ["  assign mismatch = %s;" % diff, "endmodule"]
    with tempfile.TemporaryDirectory(prefix="orvane-sim-") as d:
        d = pathlib.Path(d)
        (d / "tb.v").write_text("\n".join(lines) + "\n")
        vcd = d / "sim.vcd"
        # Read as a simulator reads them: SYNTHESIS not defined.
        inc = " ".join("-I%s" % pathlib.Path(p).parent for p in deps)
        sources = " ".join(str(p) for p in deps if pathlib.Path(p).suffix in (".v", ".sv"))
        read = "read_verilog -sv -nosynthesis %s " % inc
        script = ("%s %s %s; %s %s; read_verilog -sv %s; hierarchy -top sim_tb; proc; "
                  "flatten; opt_clean; sim -clock clk -resetn rst_n -rstlen 1 -n %d -vcd %s sim_tb"
                  % (read, sources, gold_path, read, gate_path, d / "tb.v", cycles, vcd))
        subprocess.run(["yosys", "-q", "-p", script], check=True, capture_output=True, timeout=120)
        return _first_high(vcd.read_text(), "mismatch")


def _first_high(vcd_text, name):
    ident = None
    for line in vcd_text.splitlines():
        m = _VCD_VAR.match(line)
        if m and m.group(3) == name:
            ident = m.group(2)
            break
    assert ident is not None, "no %s in the simulation trace" % name
    time, current = 0, None
    for line in vcd_text.splitlines():
        line = line.strip()
        if line.startswith("#"):
            time = int(line[1:])
            # Still high from the reset cycle on: it differs in the first cycle after it.
            if time >= 10 and current == "1":
                return time // 10
            continue
        if line.startswith("b") and " " in line:
            value, who = line[1:].split(" ", 1)
        else:
            value, who = line[:1], line[1:]
        if who != ident:
            continue
        current = value
        # One clock period is 10 time units; the reset is held in cycle 0.
        if value == "1" and time > 0:
            return time // 10
    return None


# ---- scripted model replies, CEGAR, ACL2 and the Lean formaliser

def refinement_reply(gate_text, claimed=-20.0, tclass="retiming"):
    """A proposer's reply with one refined proposal."""
    return "```json\n%s\n```\n" % json.dumps({"gate_sv": gate_text, "transformation_class": tclass,
                                               "claimed_area_delta_pct": claimed, "rationale": "repaired"})


def bridge_reply(label, expr):
    """A bridge-generator reply with one candidate invariant."""
    return "```json\n%s\n```\n" % json.dumps({"label": label, "sv_expression": expr, "rationale": "it holds"})


def script_every_rung_to_accept(model, acl2, cegar_engine, claim_writer, gate_text, output, retries=1):
    """Every rung after the first check scripted to accept: the model answers
    each of `retries` retries with `gate_text` again, one bridge assumes false
    and one that the outputs match (`output`: the output port), the Lean
    formaliser claims an axiom-clean proof, CEGAR and ACL2 report proofs."""
    from orvane.sec.closed_loop._acl2_discharge import Acl2Result
    from orvane.sv.cegar import CegarResult
    model(refinements=[refinement_reply(gate_text)] * retries,
          bridges=[bridge_reply("inv_false", "1'b0"), bridge_reply("inv_match", "gold.%s == gate.%s" % (output, output))])
    acl2.script([Acl2Result(True, 0.01)])
    cegar_engine.script([CegarResult("all_proved", 1)])
    claim_writer("proof_axiom_clean")


class Model:
    """The host's model client scripted per kind of request: the refinement
    service's requests get `refinements` in turn, the bridge generator's get
    `bridges` in turn (an item may be a text, a Response or an exception)."""

    def __init__(self, refinements=(), bridges=()):
        self.refinements, self.bridges = list(refinements), list(bridges)
        self.asked = []

    def __call__(self, messages, timeout, model):
        from orvane.sec.closed_loop.refine_after_refutation import SYSTEM_PROMPT
        kind = "refine" if messages[0]["content"] == SYSTEM_PROMPT else "bridge"
        self.asked.append((kind, messages))
        queue = self.refinements if kind == "refine" else self.bridges
        if not queue:
            from orvane.model_client import Response
            return Response(content="", error="no %s reply scripted" % kind)
        return queue.pop(0)

    def prompts(self, kind):
        return [m[1]["content"] for k, m in self.asked if k == kind]


@pytest.fixture
def model():
    """model(refinements=[...], bridges=[...]) scripts the host's model client."""
    from orvane import model_client

    def install(**kw):
        m = Model(**kw)
        model_client.script(m)
        return m
    yield install
    model_client.reset()


@pytest.fixture
def bridge_on(monkeypatch):
    monkeypatch.setenv("ORVANE_AGENT_INDUCT_HINTS_GENERATOR", "1")


@pytest.fixture
def cegar_engine():
    """The CEGAR stand-in, scripted by the test and reset afterwards."""
    from orvane.sv import cegar
    cegar.reset()
    yield cegar
    cegar.reset()


@pytest.fixture
def acl2():
    """The ACL2 stand-in, scripted by the test and reset afterwards."""
    from orvane.sec.closed_loop import _acl2_discharge
    _acl2_discharge.reset()
    yield _acl2_discharge
    _acl2_discharge.reset()


class ClaimWriter:
    """A Lean formaliser module put in place of the host's: it records its
    calls, writes the file it names and reports `kind`."""

    def __init__(self, kind="claim_only"):
        self.kind = kind
        self.calls = []

    def module(self):
        m = types.ModuleType("orvane.sec.closed_loop._claim_writer")

        @dataclasses.dataclass(frozen=True)
        class ProvedWitness:
            property_label: str
            claim_text: str
            engine: str
            bound: object
            log_path: str

        def formalize_witness(witness, output_dir, *, verify=True, verify_timeout_sec=60):
            self.calls.append((witness, output_dir, verify, verify_timeout_sec))
            pathlib.Path(output_dir).mkdir(parents=True, exist_ok=True)
            path = pathlib.Path(output_dir) / (witness.property_label + ".lean")
            path.write_text("-- " + witness.claim_text + "\n")
            return types.SimpleNamespace(lean_path=str(path), kind=self.kind)

        m.ProvedWitness = ProvedWitness
        m.formalize_witness = formalize_witness
        return m


@pytest.fixture
def claim_writer(monkeypatch):
    """claim_writer(kind) installs a ClaimWriter as the host's formaliser module."""
    import sys

    def install(kind="claim_only"):
        w = ClaimWriter(kind)
        monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop._claim_writer", w.module())
        return w
    return install
