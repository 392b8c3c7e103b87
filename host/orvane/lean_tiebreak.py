"""Stand-in for the host's Lean tie-breaker: an arithmetic hint, never evidence.

`auto_theorem(gold_text, gate_text, width)` translates the continuous
assignments of two designs (`assign y = ...;` and `wire [..] t = ...;`) with
regular expressions, a lossy translation: concatenations, conditionals,
reductions, part selects and anything else it does not know leave it without
an answer. For each output both designs define, it

  * evaluates both expressions on a fixed set of input values (the declared
    widths decide the ranges and mask each assigned value); a difference is a
    refutation with that input as its counterexample;
  * otherwise writes a Lean theorem stating the two expressions equal over
    `BitVec width` and, when Lean (`lean` on PATH) is installed, asks it to
    check the theorem. Without Lean the result says so and proves nothing.

The result is a hint for the caller's reason text only: it is not acceptance
evidence.
"""
import ast
import dataclasses
import os
import random
import re
import shutil
import subprocess
import tempfile

__all__ = ["AutoTheoremResult", "auto_theorem"]

_VECTORS = 512
_LEAN_TIMEOUT_SEC = 60


@dataclasses.dataclass(frozen=True)
class AutoTheoremResult:
    proved: bool
    refuted: bool
    theorem_source: str
    counterexample: object
    detail: str


class _Untranslatable(ValueError):
    pass


_COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
_TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<sized>(?:\d+\s*)?'[sS]?[bBoOdDhH]\s*[0-9a-fA-F_xXzZ?]+)
  | (?P<number>\d[\d_]*)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_$]*)
  | (?P<op><<<|>>>|<<|>>|==|!=|<=|>=|&&|\|\||~\||~&|~\^|\^~|[-+*/%&|^~!<>=(){}\[\]:;,?.@#'])
  | (?P<other>.)
""", re.S | re.X)
_KEYWORDS = {"module", "endmodule", "input", "output", "inout", "wire", "reg", "logic", "signed",
             "unsigned", "assign", "parameter", "localparam", "always", "begin", "end", "if", "else"}
_DECL = {"input", "output", "inout", "wire", "reg", "logic"}
_BASES = {"b": 2, "o": 8, "d": 10, "h": 16}


def _tokens(text):
    out = []
    for m in _TOKEN.finditer(_COMMENT.sub(" ", text)):
        kind = m.lastgroup
        if kind == "ws":
            continue
        out.append((kind, m.group()))
    return out


def _literal(text):
    text = text.replace("_", "").replace(" ", "")
    if "'" not in text:
        return int(text)
    base = text.split("'", 1)[1].lstrip("sS")
    digits = base[1:]
    if any(c in "xXzZ?" for c in digits):
        raise _Untranslatable("x/z literal")
    return int(digits, _BASES[base[0].lower()])


class _Design:
    """Declared widths, output names and definitions of one design text."""

    def __init__(self, text, default_width):
        self.widths = {}
        self.inputs = []
        self.outputs = []
        self.defs = {}
        toks = _tokens(text)
        i = 0
        while i < len(toks):
            kind, val = toks[i]
            if kind == "ident" and val in _DECL:
                i = self._declaration(toks, i, default_width)
                continue
            if kind == "ident" and val == "assign":
                i = self._assignment(toks, i + 1)
                continue
            i += 1

    def _declaration(self, toks, i, default_width):
        direction = toks[i][1]
        i += 1
        while i < len(toks) and toks[i][1] in ("wire", "reg", "logic", "signed", "unsigned"):
            i += 1
        width = 1
        if i < len(toks) and toks[i][1] == "[":
            j = i + 1
            while j < len(toks) and toks[j][1] != "]":
                j += 1
            inner = [t for t in toks[i + 1:j]]
            if len(inner) == 3 and inner[0][0] == inner[2][0] == "number" and inner[1][1] == ":":
                width = abs(_literal(inner[0][1]) - _literal(inner[2][1])) + 1
            else:
                width = default_width
            i = j + 1
        while i < len(toks) and toks[i][0] == "ident" and toks[i][1] not in _KEYWORDS:
            name = toks[i][1]
            self.widths[name] = width
            if direction == "input":
                self.inputs.append(name)
            elif direction == "output":
                self.outputs.append(name)
            i += 1
            if i < len(toks) and toks[i][1] == "=":
                i = self._definition(name, toks, i + 1)
            if i < len(toks) and toks[i][1] == ",":
                i += 1
                continue
            break
        return i

    def _assignment(self, toks, i):
        if i + 1 < len(toks) and toks[i][0] == "ident" and toks[i + 1][1] == "=":
            return self._definition(toks[i][1], toks, i + 2)
        while i < len(toks) and toks[i][1] != ";":
            i += 1
        return i

    def _definition(self, name, toks, i):
        expr = []
        depth = 0
        while i < len(toks):
            val = toks[i][1]
            if val in ("(", "{", "["):
                depth += 1
            elif val in (")", "}", "]"):
                depth -= 1
            elif depth == 0 and val in (";", ","):
                break
            expr.append(toks[i])
            i += 1
        self.defs[name] = expr
        return i


_PY_OPS = {"/": "//", "&&": " and ", "||": " or ", "!": " not "}
_ALLOWED = (ast.Expression, ast.BinOp, ast.UnaryOp, ast.Compare, ast.BoolOp, ast.Name, ast.Load, ast.Constant,
            ast.Add, ast.Sub, ast.Mult, ast.FloorDiv, ast.Mod, ast.LShift, ast.RShift, ast.BitAnd, ast.BitOr,
            ast.BitXor, ast.Invert, ast.USub, ast.UAdd, ast.Not, ast.Eq, ast.NotEq, ast.Lt, ast.Gt, ast.LtE,
            ast.GtE, ast.And, ast.Or)


def _parse(tokens):
    pieces = []
    for kind, val in tokens:
        if kind in ("sized", "number"):
            pieces.append(str(_literal(val)))
        elif kind == "ident":
            pieces.append(val)
        elif kind == "op" and val in ("+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^", "~", "==", "!=", "<",
                                      ">", "<=", ">=", "&&", "||", "!", "(", ")"):
            pieces.append(_PY_OPS.get(val, val))
        else:
            raise _Untranslatable("unsupported token %r" % val)
    try:
        tree = ast.parse(" ".join(pieces), mode="eval")
    except SyntaxError:
        raise _Untranslatable("unsupported expression") from None
    for node in ast.walk(tree):
        if not isinstance(node, _ALLOWED) or (isinstance(node, ast.Constant) and type(node.value) is not int):
            raise _Untranslatable("unsupported expression")
    return tree.body


class _Evaluator:
    def __init__(self, design, default_width):
        self.design = design
        self.default_width = default_width
        self.trees = {}

    def tree(self, name):
        if name not in self.trees:
            self.trees[name] = _parse(self.design.defs[name])
        return self.trees[name]

    def value(self, name, env, stack=()):
        if name in env:
            return env[name]
        if name not in self.design.defs or name in stack:
            raise _Untranslatable("%s has no single definition" % name)
        v = self._eval(self.tree(name), env, stack + (name,))
        v &= (1 << self.design.widths.get(name, self.default_width)) - 1
        env[name] = v
        return v

    def _eval(self, node, env, stack):
        if isinstance(node, ast.Constant):
            return node.value
        if isinstance(node, ast.Name):
            return self.value(node.id, env, stack)
        if isinstance(node, ast.UnaryOp):
            v = self._eval(node.operand, env, stack)
            return {ast.Invert: lambda: ~v, ast.USub: lambda: -v, ast.UAdd: lambda: v,
                    ast.Not: lambda: int(not v)}[type(node.op)]()
        if isinstance(node, ast.BoolOp):
            vals = [self._eval(x, env, stack) for x in node.values]
            return int(all(vals)) if isinstance(node.op, ast.And) else int(any(vals))
        if isinstance(node, ast.Compare):
            left = self._eval(node.left, env, stack)
            for op, right_node in zip(node.ops, node.comparators):
                right = self._eval(right_node, env, stack)
                ok = {ast.Eq: left == right, ast.NotEq: left != right, ast.Lt: left < right,
                      ast.Gt: left > right, ast.LtE: left <= right, ast.GtE: left >= right}[type(op)]
                if not ok:
                    return 0
                left = right
            return 1
        a, b = self._eval(node.left, env, stack), self._eval(node.right, env, stack)
        op = type(node.op)
        if op in (ast.LShift, ast.RShift) and b > 4096:
            return 0
        return {ast.Add: lambda: a + b, ast.Sub: lambda: a - b, ast.Mult: lambda: a * b,
                ast.FloorDiv: lambda: a // b, ast.Mod: lambda: a % b, ast.LShift: lambda: a << b,
                ast.RShift: lambda: a >> b, ast.BitAnd: lambda: a & b, ast.BitOr: lambda: a | b,
                ast.BitXor: lambda: a ^ b}[op]()


_LEAN_BIN = {ast.Add: "+", ast.Sub: "-", ast.Mult: "*", ast.FloorDiv: "/", ast.Mod: "%", ast.LShift: "<<<",
             ast.RShift: ">>>", ast.BitAnd: "&&&", ast.BitOr: "|||", ast.BitXor: "^^^"}


def _lean_expr(ev, node, width, stack=()):
    """The expression as a Lean BitVec term, definitions inlined; None when it has no BitVec form."""
    if isinstance(node, ast.Constant):
        return "(%d#%d)" % (node.value, width)
    if isinstance(node, ast.Name):
        if node.id in ev.design.inputs:
            return node.id
        if node.id in stack or node.id not in ev.design.defs:
            return None
        return _lean_expr(ev, ev.tree(node.id), width, stack + (node.id,))
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.Invert):
        inner = _lean_expr(ev, node.operand, width, stack)
        return None if inner is None else "(~~~%s)" % inner
    if isinstance(node, ast.BinOp) and type(node.op) in _LEAN_BIN:
        a, b = _lean_expr(ev, node.left, width, stack), _lean_expr(ev, node.right, width, stack)
        if a is None or b is None:
            return None
        return "(%s %s %s)" % (a, _LEAN_BIN[type(node.op)], b)
    return None


def _vectors(inputs, widths, seed):
    rng = random.Random(seed)
    corners = [{n: 0 for n in inputs}, {n: (1 << widths[n]) - 1 for n in inputs}]
    for c in corners:
        yield c
    for _ in range(_VECTORS):
        yield {n: rng.getrandbits(widths[n]) for n in inputs}


def _lean_check(source):
    lean = shutil.which("lean")
    if lean is None:
        return None, "Lean is not installed here (no lean on PATH): the arithmetic hint was not checked"
    from orvane.security.env_allowlist import safe_env_for_yosys
    with tempfile.TemporaryDirectory(prefix="orvane-lean-") as d:
        path = os.path.join(d, "OrvaneHint.lean")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        try:
            proc = subprocess.run([lean, path], cwd=d, capture_output=True, text=True, errors="replace",
                                  timeout=_LEAN_TIMEOUT_SEC, env=safe_env_for_yosys(), stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return False, "lean timed out after %ds" % _LEAN_TIMEOUT_SEC
    if proc.returncode == 0:
        return True, "lean accepted the theorem"
    first = (proc.stdout + proc.stderr).strip().splitlines()
    return False, "lean rejected the theorem" + (": " + first[0] if first else "")


def auto_theorem(gold_text, gate_text, width=16):
    """An arithmetic-equivalence hint for two designs; see the module text."""
    for name, v in (("gold_text", gold_text), ("gate_text", gate_text)):
        if not isinstance(v, str):
            raise TypeError("%s must be str, got %s" % (name, type(v).__name__))
    if isinstance(width, bool) or not isinstance(width, int) or width < 1:
        raise ValueError("width must be a positive integer, got %r" % (width,))

    def inconclusive(detail, source=""):
        return AutoTheoremResult(False, False, source, None, detail)

    gold, gate = _Design(gold_text, width), _Design(gate_text, width)
    outputs = [o for o in gold.outputs if o in gate.outputs]
    if not outputs or set(gold.outputs) != set(gate.outputs):
        return inconclusive("the designs do not declare the same outputs")
    if set(gold.inputs) != set(gate.inputs) or any(gold.widths[n] != gate.widths[n] for n in gold.inputs):
        return inconclusive("the designs do not declare the same inputs")
    ev_gold, ev_gate = _Evaluator(gold, width), _Evaluator(gate, width)
    try:
        for vec in _vectors(gold.inputs, gold.widths, width):
            env_gold, env_gate = dict(vec), dict(vec)
            for out in outputs:
                try:
                    a, b = ev_gold.value(out, env_gold), ev_gate.value(out, env_gate)
                except ZeroDivisionError:
                    break
                if a != b:
                    shown = ", ".join("%s=%d" % (n, vec[n]) for n in gold.inputs)
                    cex = "%s: %s is %d in the gold and %d in the gate" % (shown or "no inputs", out, a, b)
                    return AutoTheoremResult(False, True, "", cex, "the translated expressions differ")
    except _Untranslatable as e:
        return inconclusive("no translation: %s" % e)

    statements = []
    for out in outputs:
        g, t = _lean_expr(ev_gold, ev_gold.tree(out), width), _lean_expr(ev_gate, ev_gate.tree(out), width)
        if g is None or t is None or any(gold.widths[n] > width for n in gold.inputs):
            return inconclusive("no BitVec form of output %s for Lean" % out)
        binders = " ".join(gold.inputs)
        head = "theorem orvane_hint_%s%s :" % (out, (" (%s : BitVec %d)" % (binders, width)) if binders else "")
        statements.append("%s\n    %s = %s := by\n  bv_decide\n" % (head, g, t))
    source = ("-- Arithmetic hint from a regex translation of the gold and gate assignments (lossy).\n"
              "import Std.Tactic.BVDecide\n\n" + "\n".join(statements))
    ok, detail = _lean_check(source)
    if ok:
        return AutoTheoremResult(True, False, source, None, detail)
    return inconclusive(detail, source)
