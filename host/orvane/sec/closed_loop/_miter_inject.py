"""Stand-in for the host's miter editor: inserts an assumed property into a
sequential-equivalence miter.

`inject_assume_property(miter_text, sv_expression, label=, target=)` returns
the miter text with one line added at the end of the module that `target`
names (just before its `endmodule`):

    always @(*) if (!$initstate) <label>: assume (<sv_expression>);

(without the condition when the target names no reset). This is the form
the engine stand-in (`ebmc`) honours: an immediate assumption of the top
module, applied in the very cycles in which the miter that `verify_sec_fn`
writes compares: every cycle but cycle 0, where the engine holds the reset
(and a cycle in which the free reset input is asserted again is compared
and assumed alike), with dotted names (gold.<sig>, gate.<sig>) bound to the
signals inside the two instances. The host's own editor writes a clocked
`assume property (@(posedge clk) disable iff (...) ...)`; in the engine's
model every time step is one clock cycle, so both say the same.

The expression is text from a model. It goes in only when it is one
expression that cannot reach outside the parentheses of `assume (...)`: no
`;`, no comment, no compiler directive, no escaped name or string, no
statement or declaration keyword, balanced brackets. Anything else raises
ValueError and nothing is returned.
"""
import dataclasses
import re

__all__ = ["InjectionTarget", "inject_assume_property", "expression_problem"]

_LABEL = re.compile(r"[a-z][a-z0-9_]*\Z")
_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_$]*\Z")
_RESET = re.compile(r"\s*([!~]?)\s*([A-Za-z_][A-Za-z0-9_$]*)\s*\Z")

# Words that open or close a statement, block, declaration or property:
# none of them belongs inside one Boolean expression.
STATEMENT_WORDS = frozenset("""
    module macromodule endmodule primitive endprimitive interface endinterface package endpackage
    program endprogram class endclass checker endchecker config endconfig
    begin end fork join join_any join_none generate endgenerate
    function endfunction task endtask specify endspecify table endtable clocking endclocking
    covergroup endgroup property endproperty sequence endsequence
    assume assert cover restrict expect disable iff
    always always_comb always_ff always_latch initial final
    assign deassign force release if else case casex casez endcase for while repeat forever
    wire reg logic input output inout parameter localparam defparam
""".split())

_TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<sys>\$[A-Za-z0-9_$]*)
  | (?P<number>[0-9'][0-9A-Za-z_'?.]*)
  | (?P<word>[A-Za-z_][A-Za-z0-9_$]*)
  | (?P<other>.)
""", re.S | re.X)

_PAIRS = {")": "(", "]": "[", "}": "{"}


@dataclasses.dataclass(frozen=True)
class InjectionTarget:
    """Where an assumption goes: the miter's top module, its clock, and the
    condition under which its reset is held ("!rst_n", "rst"; empty: none)."""
    miter_module_name: str = "sec_miter"
    clock_signal: str = "clk"
    reset_disable_expr: str = ""


def expression_problem(expr):
    """Why `expr` cannot be injected as one expression, or None when it can."""
    if not isinstance(expr, str):
        return "the expression is not text"
    if not expr.strip():
        return "the expression is empty"
    for ch in expr:
        if ord(ch) < 0x20 and ch not in "\t\n\r" or ord(ch) == 0x7f:
            return "the expression holds a control character"
    for bad in (";", "`", "\\", '"', "//", "/*", "*/"):
        if bad in expr:
            return "the expression holds %r" % bad
    stack = []
    for m in _TOKEN.finditer(expr):
        kind, text = m.lastgroup, m.group()
        if kind == "word" and text in STATEMENT_WORDS:
            return "the expression holds the keyword %r" % text
        if kind != "other":
            continue
        if text in "([{":
            stack.append(text)
        elif text in _PAIRS:
            if not stack or stack.pop() != _PAIRS[text]:
                return "the expression has an unbalanced %r" % text
    if stack:
        return "the expression has an unclosed %r" % stack[-1]
    return None


def _reset_guard(reset_disable_expr):
    """The condition of the cycles after the one in which the reset is held,
    or "" for no reset."""
    if reset_disable_expr is None or reset_disable_expr == "":
        return ""
    m = _RESET.match(reset_disable_expr) if isinstance(reset_disable_expr, str) else None
    if m is None:
        raise ValueError("reset_disable_expr must be a reset signal, optionally negated "
                         "(\"!rst_n\", \"rst\"), got %r" % (reset_disable_expr,))
    return "!$initstate"


# Code outside comments and strings: what module ... endmodule is searched in.
_SKIP = re.compile(r'//[^\n]*|/\*.*?(?:\*/|\Z)|"(?:\\.|[^"\\\n])*"?|\\\S+', re.S)
_KEYWORD = re.compile(r"(?<![A-Za-z0-9_$])(module|macromodule|endmodule)(?![A-Za-z0-9_$])\s*([A-Za-z_][A-Za-z0-9_$]*)?")


def _module_end(text, name):
    """Offset of the `endmodule` that closes module `name`."""
    # Comments, strings and escaped names blanked out, offsets kept.
    code = _SKIP.sub(lambda m: " " * len(m.group()), text)
    inside = False
    for m in _KEYWORD.finditer(code):
        if not inside and m.group(1) != "endmodule" and m.group(2) == name:
            inside = True
        elif inside and m.group(1) == "endmodule":
            return m.start()
    if not inside:
        raise ValueError("module %s is not defined in the miter" % name)
    raise ValueError("module %s has no endmodule" % name)


def inject_assume_property(miter_text, sv_expression, *, label, target):
    """The miter text with `sv_expression` assumed, under `label`, in the
    module `target.miter_module_name` (see the module docstring)."""
    if not isinstance(miter_text, str):
        raise TypeError("miter_text must be str, got %s" % type(miter_text).__name__)
    if not isinstance(label, str) or not _LABEL.match(label):
        raise ValueError("label must match [a-z][a-z0-9_]*, got %r" % (label,))
    problem = expression_problem(sv_expression)
    if problem:
        raise ValueError("refusing to inject %r: %s" % (sv_expression, problem))
    module = target.miter_module_name
    if not isinstance(module, str) or not _IDENT.match(module):
        raise ValueError("miter_module_name must be a plain identifier, got %r" % (module,))
    guard = _reset_guard(target.reset_disable_expr)
    end = _module_end(miter_text, module)
    expr = " ".join(sv_expression.split())
    cond = "if (%s) " % guard if guard else ""
    line = "  always @(*) %s%s: assume (%s);\n" % (cond, label, expr)
    head = miter_text[:end]
    if head and not head.endswith("\n"):
        head += "\n"
    return head + line + miter_text[end:]
