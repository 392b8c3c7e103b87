"""The preprocessing stand-in: assertion stripping and yosys elaboration."""
import pathlib
import re
import subprocess
import textwrap

import pytest

from orvane.sec.preprocess import ElaborationError, _strip_sva_for_yosys, yosys_elaborate_to_verilog

SVA = textwrap.dedent("""\
    module s1(input clk, input rst_n, input [3:0] a, output reg [3:0] q);
      localparam IDLE = 4'd3;
      // assert property (kept: a comment is no construct)
      always @(posedge clk) q <= a;
      p_ok: assert property (@(posedge clk) disable iff (!rst_n) q == $past(a)) else $error("bad; (");
      property p2; @(posedge clk) a |-> ##1 q;
      endproperty : p2
      sequence s2; a ##1 q; endsequence
      cover property (p2);
      restrict property (a != 4'hf);
      default clocking cb @(posedge clk); endclocking
      default disable iff (!rst_n);
      always @(*) begin
        if (rst_n) chk: assert (q != 4'hx);
        case (a)
          4'd1: assert (q == 1) else begin $display("x"); end
          IDLE: assume (a);
          default: cover (a);
        endcase
      end
      initial assume (a == 0);
      assert final (a);
      assert #0 (a) $display("ok"); else $error("no");
    endmodule
    """)


def yosys_cells(path, top):
    out = subprocess.run(["yosys", "-p", "read_verilog -sv -DFORMAL=0 %s; synth -flatten -top %s; stat" % (path, top)],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr
    return int(out.stdout.rsplit("Number of cells:", 1)[1].split()[0])


def test_assertions_are_removed_and_yosys_reads_the_rest(tmp_path):
    stripped = _strip_sva_for_yosys(SVA)
    for word in ("assert", "assume", "cover", "restrict", "property", "sequence", "clocking", "disable iff"):
        code = "\n".join(l.split("//")[0] for l in stripped.splitlines())
        assert word not in code, word
    assert stripped.count("\n") == SVA.count("\n")  # line numbers stay put
    assert "// assert property (kept" in stripped and "localparam IDLE" in stripped
    p = tmp_path / "s.sv"
    p.write_text(stripped)
    assert yosys_cells(p, "s1") == 4  # the four flops of q, nothing of the checks


@pytest.mark.parametrize("text", [
    "module m(input a, output y); assign y = a; endmodule\n",
    "module m(input a, output y);\n  // we assume the input is stable; assert property is checked elsewhere\n"
    "  wire assert_ok = a;\n  assign y = assert_ok; /* cover: all */\n  initial $display(\"assert (x);\");\nendmodule\n",
    "",
])
def test_text_without_assertions_comes_back_unchanged(text):
    assert _strip_sva_for_yosys(text) is text


def test_stripping_keeps_the_module_logic(tmp_path):
    plain = tmp_path / "plain.sv"
    plain.write_text("module x(input [3:0] a, b, output [3:0] y);\n  assign y = a ^ b;\nendmodule\n")
    checked = tmp_path / "checked.sv"
    checked.write_text(_strip_sva_for_yosys(plain.read_text().replace(
        "endmodule", "  always @(*) assert (y == (a ^ b));\n  initial assert (1);\nendmodule")))
    assert yosys_cells(checked, "x") == yosys_cells(plain, "x") == 4


def test_not_text():
    with pytest.raises(TypeError):
        _strip_sva_for_yosys(b"module")


PARAM = """\
module leafp #(parameter W = 4) (input [W-1:0] a, output [W-1:0] y); assign y = ~a; endmodule
module topp #(parameter W = 4, parameter [7:0] K = 8'h0f) (input [W-1:0] a, output [W-1:0] y);
  leafp #(.W(W)) u(.a(a ^ K[W-1:0]), .y(y));
endmodule
"""


def elaborate(tmp_path, **kw):
    src = tmp_path / "par.sv"
    src.write_text(PARAM)
    args = dict(rtl_path=src, top_module="topp", dep_files=[], output_path=tmp_path / "_elab" / "gold_elab.v",
                log_dir=tmp_path / "_elab", timeout_sec=60, parameter_overrides=None)
    args.update(kw)
    return yosys_elaborate_to_verilog(**args)


def test_elaboration_with_overrides_flattens(tmp_path):
    r = elaborate(tmp_path, parameter_overrides={"W": 6, "K": "8'h2a"})
    text = pathlib.Path(r.elaborated_path).read_text()
    assert r.elaborated_path == tmp_path / "_elab" / "gold_elab.v"
    assert "module topp(" in text and "input [5:0] a;" in text and "6'h2a" in text
    assert "leafp" not in text  # flattened by default
    assert r.log_path.is_file()


def test_elaboration_without_flatten_keeps_the_hierarchy(tmp_path):
    # A module instantiated as written keeps its own module; one derived for a
    # parameterised instance (yosys names it $paramod\leafp\W=...) goes into
    # its parent, so that every module of the file has a plain name.
    src = tmp_path / "h.sv"
    src.write_text(PARAM + "module inv(input a, output y); assign y = ~a; endmodule\n"
                   "module toph(input [3:0] a, output [3:0] y, output z); topp u(.a(a), .y(y)); inv v(.a(a[0]), .y(z));"
                   " endmodule\n")
    r = elaborate(tmp_path, rtl_path=src, top_module="toph", output_path=tmp_path / "_elab" / "gate_elab.v",
                  flatten=False)
    text = r.elaborated_path.read_text()
    modules = re.findall(r"^module (\S+)\(", text, re.M)
    assert sorted(modules) == ["inv", "toph", "topp"], text
    assert "leafp" not in text and "input [3:0] a;" in text


def test_elaborated_output_is_readable_again(tmp_path):
    # y = ~(a ^ K): one inverter per bit where K is 0.
    r = elaborate(tmp_path, parameter_overrides={"W": 8, "K": 0})
    assert yosys_cells(r.elaborated_path, "topp") == 8
    r = elaborate(tmp_path, parameter_overrides={"W": 8, "K": True})
    assert yosys_cells(r.elaborated_path, "topp") == 7


def test_elaboration_dependencies(tmp_path):
    dep = tmp_path / "dep.sv"
    dep.write_text("module leafq(input a, output y); assign y = ~a; endmodule\n")
    top = tmp_path / "top.sv"
    top.write_text("module topq(input a, output y); leafq u(.a(a), .y(y)); endmodule\n")
    r = yosys_elaborate_to_verilog(rtl_path=top, top_module="topq", dep_files=[dep], output_path=tmp_path / "o.v",
                                   log_dir=tmp_path, timeout_sec=60, parameter_overrides={})
    assert "module topq(" in r.elaborated_path.read_text()


@pytest.mark.parametrize("kw, error", [
    (dict(top_module="nosuch"), ElaborationError),
    (dict(top_module="topp; shell"), ValueError),
    (dict(parameter_overrides={"W": "4; exec"}), ValueError),
    (dict(parameter_overrides={"W)": 4}), ValueError),
])
def test_elaboration_failures_raise(tmp_path, kw, error):
    with pytest.raises(error):
        elaborate(tmp_path, **kw)


def test_elaboration_without_yosys(tmp_path, no_tool_path):
    with pytest.raises(ElaborationError, match="yosys not found"):
        elaborate(tmp_path)
