"""The host's miter editor stand-in: where the assumption goes, in which
form, and what it refuses to insert."""
import re

import pytest

from orvane.sec.closed_loop._miter_inject import InjectionTarget, expression_problem, inject_assume_property

MITER = """// module sec_miter in a comment is not the module
module sec_miter(input clk, input rst_n);
  /* endmodule */
  wire a;
  always @(*) if (rst_n) full_match: assert (a == a);
endmodule
module other; endmodule
"""


# Assumed in the cycles the miter compares: all but cycle 0, where the reset
# is held.
@pytest.mark.parametrize("reset,line", [
    ("!rst_n", "  always @(*) if (!$initstate) inv_a: assume (gold.x == gate.x);\n"),
    ("~ rst_n", "  always @(*) if (!$initstate) inv_a: assume (gold.x == gate.x);\n"),
    ("rst", "  always @(*) if (!$initstate) inv_a: assume (gold.x == gate.x);\n"),
    ("", "  always @(*) inv_a: assume (gold.x == gate.x);\n"),
])
def test_assumption_goes_before_the_endmodule_of_the_miter(reset, line):
    t = InjectionTarget(miter_module_name="sec_miter", clock_signal="clk", reset_disable_expr=reset)
    out = inject_assume_property(MITER, "gold.x ==\n  gate.x", label="inv_a", target=t)
    assert out == MITER.replace("endmodule\nmodule other", line + "endmodule\nmodule other")


@pytest.mark.parametrize("kw,message", [
    (dict(label="Inv"), "label must match"),
    (dict(label="a/b"), "label must match"),
    (dict(expr="a; assume (0)"), "holds ';'"),
    (dict(expr="a) || (1"), "unbalanced ')'"),
    (dict(expr="a // rest"), "holds '//'"),
    (dict(expr="end"), "keyword 'end'"),
    (dict(expr="  "), "empty"),
    (dict(module="nosuch"), "module nosuch is not defined in the miter"),
    (dict(module="sec miter"), "miter_module_name must be a plain identifier"),
    (dict(reset="rst_n == 0"), "reset_disable_expr must be a reset signal"),
])
def test_refusals(kw, message):
    t = InjectionTarget(miter_module_name=kw.get("module", "sec_miter"), reset_disable_expr=kw.get("reset", "!rst_n"))
    with pytest.raises(ValueError, match=re.escape(message)):
        inject_assume_property(MITER, kw.get("expr", "gold.x"), label=kw.get("label", "inv_a"), target=t)


def test_module_without_end():
    t = InjectionTarget()
    with pytest.raises(ValueError, match="module sec_miter has no endmodule"):
        inject_assume_property("module sec_miter;\n wire a;\n", "a", label="inv_a", target=t)


@pytest.mark.parametrize("expr,ok", [
    ("$countones(gold.onehot) == 1", True),
    ("gold.a == 4'hf && gold.endx", True),
    ("gold.a[3:0] == {gate.b, 2'b0}", True),
    ("gold.a ==\ngate.a", True),
    ("gold.a \x07", False),
    ("initial gold.a", False),
    ("(gold.a]", False),
])
def test_expression_rule(expr, ok):
    assert (expression_problem(expr) is None) == ok
