"""Assertion injection: where the block goes, what it reads, and the
expressions that are refused because they are not one expression."""
import re

import pytest

TWO = "module other(input a);\nendmodule\n\nmodule fifo(input clk, input rst_n);\n  reg [3:0] count;\nendmodule\n"


def block(label, expr, guard="if (reset_n) "):
    return ("\n  // [premise_harvest] injected assertion %s\n  always @(*) begin\n    %s%s_check : assert (%s);\n"
            "  end\n" % (label, guard, label, expr))


def test_block_goes_before_the_targets_own_endmodule(ph):
    out = ph._inject_assertion_into_module(TWO, "fifo", "lim", "count <= 4")
    assert out == TWO.replace("  reg [3:0] count;\nendmodule", "  reg [3:0] count;\n" + block("lim", "count <= 4")
                              + "endmodule")
    assert out.startswith("module other(input a);\nendmodule\n")


@pytest.mark.parametrize("rtl", [
    "module fifo_ctrl(input a);\nendmodule\n",
    "module other(input a);\nendmodule\n",
    "",
])
def test_text_without_the_target_comes_back_unchanged(ph, rtl):
    assert ph._inject_assertion_into_module(rtl, "fifo", "lim", "count <= 4; end") is rtl


def test_guard_forms_and_indentation(ph):
    rtl = "module fifo;\n    endmodule"
    assert ph._inject_assertion_into_module(rtl, "fifo", "a", "x", "") == (
        "module fifo;\n    " + block("a", "x", guard="") + "endmodule")
    assert ph._inject_assertion_into_module(rtl, "fifo", "a", "x", reset_port="rst_n") == (
        "module fifo;\n    " + block("a", "x", guard="if (rst_n) ") + "endmodule")


def test_other_endmodule_words_are_left_alone_but_a_comment_inside_is_taken(ph):
    rtl = "// endmodule here\nmodule fifo;\n  wire endmodule_x;\n  // see endmodule\n  wire y;\nendmodule\n"
    out = ph._inject_assertion_into_module(rtl, "fifo", "a", "y")
    assert out == rtl.replace("// see endmodule", "// see " + block("a", "y") + "endmodule")


@pytest.mark.parametrize("sva, expr", [
    ("count <= 4;", "count <= 4"),
    ("  count <= 4 ;; ", "count <= 4"),
    ("assert property (@(posedge clk) disable iff (!rst_n) count <= 4);", "count <= 4"),
    ("assert property (@(posedge clk) disable iff (rst) count <= 4);", "count <= 4"),
    ("assert property (@(posedge clk) (count <= 4)) // trailing", "(count <= 4)"),
    ("assert property(@(posedge clk) count <= 4)", "count <= 4"),
    ("$countones(grant) <= 1 && state != 3'b111", "$countones(grant) <= 1 && state != 3'b111"),
    ("{a, b} != 2'b11 && mem[idx] == 8'hFF && (x ? y : z) && a !== b && c >= d && e === f",
     "{a, b} != 2'b11 && mem[idx] == 8'hFF && (x ? y : z) && a !== b && c >= d && e === f"),
])
def test_expression_cleaning(ph, sva, expr):
    out = ph._inject_assertion_into_module("module fifo;\nendmodule", "fifo", "a", sva)
    assert "a_check : assert (" + expr + ");\n" in out


REFUSED = [
    ("x ; ;", "a ';' would end the statement"),
    ("count <= 3); end always @(*) begin assume (0", "a ';' would end the statement"),
    ("count <= 3) else $fatal(", "do not balance"),
    ("(count <= 3", "do not balance"),
    ("count[3 <= 4]]", "do not balance"),
    ("{a, (b})", "do not balance"),
    ("count <= 3 // rest", "it holds a comment"),
    ("count <= 3 /* rest", "it holds a comment"),
    ('count == "x"', "it holds a string"),
    ("count <= `DEPTH", "compiler directive or macro"),
    ("\\esc  == 1", "escaped identifier"),
    ("assert property (@(negedge clk) count <= 4)", "event control"),
    ("assert property (@(posedge clk) disable iff (rst == 1) count <= 4)", "the keyword 'disable'"),
    ("assume(0) || 1", "the keyword 'assume'"),
    ("x) begin (y", "do not balance"),
    ("(count = 0) == 0", "it assigns a value"),
    ("(count += 1) > 0", "it assigns a value"),
    ("(count <<= 1) > 0", "it assigns a value"),
    ("count++ > 0", "it assigns a value"),
    ("count <= 4\x00", "control character"),
    ("", "the expression is empty"),
]


@pytest.mark.parametrize("sva, reason", REFUSED, ids=[r[0] for r in REFUSED])
def test_what_is_not_one_expression_is_refused(ph, sva, reason):
    with pytest.raises(ValueError, match=re.escape(reason)) as e:
        ph._inject_assertion_into_module("module fifo;\nendmodule", "fifo", "a", sva)
    assert str(e.value).startswith("assertion a is not one expression (")


@pytest.mark.parametrize("label, reset", [("a;b", "rst_n"), ("a\nb", "rst_n"), ("a", "1) x_check: assert(1); end //"),
                                           ("a", "rst_n; end")])
def test_labels_and_guards_must_not_break_out(ph, label, reset):
    with pytest.raises(ValueError, match="plain identifier|not one expression"):
        ph._inject_assertion_into_module("module fifo;\nendmodule", "fifo", label, "x", reset)


def test_argument_kinds(ph):
    with pytest.raises(TypeError, match="Argument 'reset_port' has incorrect type"):
        ph._inject_assertion_into_module("module fifo;\nendmodule", "fifo", "a", "x", None)
    with pytest.raises(TypeError, match="Argument 'sva_text' has incorrect type"):
        ph._inject_assertion_into_module("", "fifo", "a", 5)
