"""Stand-in for the host's SystemVerilog preprocessing.

`_strip_sva_for_yosys` removes the assertion constructs that Yosys synthesis
cannot take (concurrent and immediate assertions, assumptions and covers,
property and sequence declarations, clocking blocks and default disable
clauses), keeping module interfaces, logic, comments and line numbers as they
were. Text without such constructs comes back unchanged.

`yosys_elaborate_to_verilog` elaborates one module with Yosys (parameter
overrides applied) into a flat Verilog file.
"""
import dataclasses
import os
import pathlib
import re
import shutil
import subprocess

from orvane.security.env_allowlist import safe_env_for_yosys
from orvane.security.path_sanitizer import (
    build_yosys_inc_flags,
    sanitize_yosys_path,
    validate_verilog_identifier,
)

# ---------------------------------------------------------------------------
# Assertion stripping
# ---------------------------------------------------------------------------

_ASSERT_WORDS = {"assert", "assume", "cover", "restrict"}
_BLOCKS = {"property": "endproperty", "sequence": "endsequence", "clocking": "endclocking"}
_OPENERS = {"begin": "end", "fork": "join", "case": "endcase", "casez": "endcase", "casex": "endcase",
            "randcase": "endcase"}
_CLOSERS = {"end", "join", "join_any", "join_none", "endcase"}
_IDENT_START = re.compile(r"[A-Za-z_]")
_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_$]*")
_NUMBER = re.compile(r"[0-9]*'?[sS]?[bBoOdDhH]?[0-9a-fA-FxXzZ_?]*")


class _Lexer:
    """Walks the text token by token, skipping comments, strings and white space."""

    def __init__(self, text):
        self.text = text
        self.n = len(text)

    def skip_space(self, i):
        t, n = self.text, self.n
        while i < n:
            c = t[i]
            if c.isspace():
                i += 1
            elif t.startswith("//", i):
                j = t.find("\n", i)
                i = n if j < 0 else j + 1
            elif t.startswith("/*", i):
                j = t.find("*/", i + 2)
                i = n if j < 0 else j + 2
            else:
                break
        return i

    def token(self, i):
        """(kind, text, start, end) of the token at or after i; kind None at the end."""
        i = self.skip_space(i)
        t = self.text
        if i >= self.n:
            return None, "", i, i
        c = t[i]
        if c == '"':
            j = i + 1
            while j < self.n and t[j] != '"':
                j += 2 if t[j] == "\\" else 1
            return "str", t[i:j + 1], i, min(j + 1, self.n)
        if c == "\\":  # escaped identifier: up to white space
            j = i
            while j < self.n and not t[j].isspace():
                j += 1
            return "id", t[i:j], i, j
        if c == "`":
            m = _IDENT.match(t, i + 1)
            j = m.end() if m else i + 1
            return "directive", t[i:j], i, j
        if _IDENT_START.match(c):
            m = _IDENT.match(t, i)
            return "id", m.group(0), i, m.end()
        if c.isdigit() or c == "'":
            m = _NUMBER.match(t, i)
            j = max(m.end(), i + 1)
            return "num", t[i:j], i, j
        if t.startswith("::", i):
            return "op", "::", i, i + 2
        return "op", c, i, i + 1


def _balanced_end(lx, i):
    """End of the parenthesised group that starts at the '(' at or after i, or None."""
    kind, tok, s, e = lx.token(i)
    if tok != "(":
        return None
    depth = 0
    j = s
    while True:
        kind, tok, s, e = lx.token(j)
        if kind is None:
            return None
        if tok == "(":
            depth += 1
        elif tok == ")":
            depth -= 1
            if depth == 0:
                return e
        j = e


def _statement_end(lx, i):
    """End of one statement starting at i (a begin/end block or text up to ';')."""
    kind, tok, s, e = lx.token(i)
    if kind is None:
        return None
    if tok in ("begin", "fork"):
        depth = 0
        j = s
        while True:
            kind, tok, s, e = lx.token(j)
            if kind is None:
                return None
            if tok in ("begin", "fork"):
                depth += 1
            elif tok in ("end", "join", "join_any", "join_none"):
                depth -= 1
                if depth == 0:
                    # An optional ": label" after the block's end.
                    k2, t2, s2, e2 = lx.token(e)
                    if t2 == ":":
                        k3, t3, s3, e3 = lx.token(e2)
                        if k3 == "id":
                            return e3
                    return e
            j = e
    depth = 0
    j = s
    while True:
        kind, tok, s, e = lx.token(j)
        if kind is None:
            return None
        if tok in ("(", "[", "{"):
            depth += 1
        elif tok in (")", "]", "}"):
            depth -= 1
        elif tok == ";" and depth <= 0:
            return e
        j = e


def _assertion_end(lx, kw_end):
    """End of an assertion statement whose keyword ends at kw_end, or None."""
    kind, tok, s, e = lx.token(kw_end)
    if tok in ("property", "sequence", "final"):
        kind, tok, s, e = lx.token(e)
    elif tok == "#":  # deferred: assert #0 (...)
        kind, tok, s, e = lx.token(e)
        if kind != "num":
            return None
        kind, tok, s, e = lx.token(e)
    if tok != "(":
        return None
    end = _balanced_end(lx, s)
    if end is None:
        return None
    kind, tok, s, e = lx.token(end)
    if tok == ";":
        return e
    if tok != "else":
        # A pass action first.
        end = _statement_end(lx, s)
        if end is None:
            return None
        kind, tok, s, e = lx.token(end)
        if tok != "else":
            return end
    return _statement_end(lx, e)


def _blank(text):
    """The removed text's line breaks, so that line numbers stay put."""
    return "\n" * text.count("\n")


def _strip_sva_for_yosys(text):
    """Remove SystemVerilog assertion constructs; identical text when there are none."""
    if not isinstance(text, str):
        raise TypeError("expected text, got %s" % type(text).__name__)
    if not re.search(r"\b(assert|assume|cover|restrict|property|sequence|clocking|disable)\b", text):
        return text
    lx = _Lexer(text)
    cuts = []  # (start, end, replacement)
    stack = []  # begin/case nesting: tells a case item from a statement label
    prev = []  # the last two tokens (kind, text, start, end)
    i = 0
    while True:
        kind, tok, s, e = lx.token(i)
        if kind is None:
            break
        if kind == "id" and tok in _OPENERS:
            stack.append(tok)
        elif kind == "id" and tok in _CLOSERS:
            if stack:
                stack.pop()
        if kind == "id" and tok in _ASSERT_WORDS:
            end = _assertion_end(lx, e)
            if end is not None:
                start = s
                # A statement label "name :" goes too, unless it is a case item.
                in_case = bool(stack) and stack[-1] in ("case", "casez", "casex", "randcase")
                if (len(prev) == 2 and prev[1][1] == ":" and prev[0][0] == "id" and not in_case
                        and prev[0][1] not in ("default",)):
                    start = prev[0][2]
                removed = text[start:end]
                cuts.append((start, end, ";" + _blank(removed)))
                prev = []
                i = end
                continue
        if kind == "id" and tok in _BLOCKS:
            closing = _BLOCKS[tok]
            start = s
            if prev and prev[-1][1] == "default" and tok == "clocking":
                start = prev[-1][2]
            j = e
            while True:
                k2, t2, s2, e2 = lx.token(j)
                if k2 is None:
                    break
                if k2 == "id" and t2 == closing:
                    k3, t3, s3, e3 = lx.token(e2)
                    if t3 == ":":
                        k4, t4, s4, e4 = lx.token(e3)
                        if k4 == "id":
                            e2 = e4
                    removed = text[start:e2]
                    cuts.append((start, e2, _blank(removed)))
                    break
                j = e2
            if cuts and cuts[-1][1] > e:
                prev = []
                i = cuts[-1][1]
                continue
        if kind == "id" and tok == "disable" and prev and prev[-1][1] == "default":
            k2, t2, s2, e2 = lx.token(e)
            if t2 == "iff":
                end = _statement_end(lx, e2)
                if end is not None:
                    start = prev[-1][2]
                    cuts.append((start, end, _blank(text[start:end])))
                    prev = []
                    i = end
                    continue
        prev = (prev + [(kind, tok, s, e)])[-2:]
        i = e
    if not cuts:
        return text
    out = []
    last = 0
    for start, end, repl in cuts:
        out.append(text[last:start])
        out.append(repl)
        last = end
    out.append(text[last:])
    return "".join(out)


# ---------------------------------------------------------------------------
# Elaboration
# ---------------------------------------------------------------------------

_PARAM_LITERAL = re.compile(r"(?:[0-9]+)?'[sS]?[bBoOdDhH][0-9a-fA-FxXzZ_?]+|-?[0-9]+")


@dataclasses.dataclass(frozen=True)
class ElaborationOutput:
    elaborated_path: pathlib.Path
    log_path: pathlib.Path
    top_module: str
    parameter_overrides: dict


class ElaborationError(RuntimeError):
    pass


def _param_value_text(name, value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str) and _PARAM_LITERAL.fullmatch(value.strip()):
        return value.strip()
    raise ValueError("parameter %s: value %r is not an integer or a Verilog number literal" % (name, value))


def yosys_elaborate_to_verilog(*, rtl_path, top_module, dep_files, output_path, log_dir, timeout_sec,
                               parameter_overrides, flatten=True):
    """Elaborate `top_module` of `rtl_path` (and `dep_files`) into `output_path`.

    Parameter overrides are applied to the top module before elaboration. With
    `flatten` the hierarchy is flattened into the top module; without it the
    modules as written are kept, and only those yosys derives for parameterised
    instances are flattened into their parents. Raises
    ElaborationError (with the tail of Yosys's messages) on failure and
    subprocess.TimeoutExpired when `timeout_sec` passes.
    """
    validate_verilog_identifier(top_module, "top_module")
    yosys = shutil.which("yosys")
    if yosys is None:
        raise ElaborationError("yosys not found on PATH")
    sources = [sanitize_yosys_path(os.path.realpath(os.fspath(p))) for p in list(dep_files or [])]
    sources.append(sanitize_yosys_path(os.path.realpath(os.fspath(rtl_path))))
    out = pathlib.Path(output_path)
    out_text = sanitize_yosys_path(os.path.abspath(os.fspath(out)))
    inc = build_yosys_inc_flags([pathlib.Path(s) for s in sources])
    overrides = dict(parameter_overrides or {})
    chparams = []
    for name, value in overrides.items():
        validate_verilog_identifier(name, "parameter")
        chparams.append("chparam -set %s %s %s" % (name, _param_value_text(name, value), top_module))
    script = ["read_verilog -sv %s%s" % (inc + " " if inc else "", " ".join('"%s"' % s for s in sources))]
    script += chparams
    script.append("hierarchy -check -top %s" % top_module)
    script.append("proc")
    if flatten:
        script.append("flatten")
    else:
        # The hierarchy stays as written, but for the modules yosys derives for
        # a parameterised instance: their generated names ($paramod\...) are no
        # identifiers another tool reads alike, so they go into their parents.
        script.append("setattr -mod -set keep_hierarchy 1 *")
        script.append("setattr -mod -unset keep_hierarchy $paramod*")
        script.append("flatten")
    script.append("opt_clean")
    script.append('write_verilog -noattr "%s"' % out_text)
    log_dir = pathlib.Path(log_dir)
    log_dir.mkdir(parents=True, exist_ok=True)
    out.parent.mkdir(parents=True, exist_ok=True)
    log_path = log_dir / ("elaborate_%s.log" % top_module)
    proc = subprocess.run([yosys, "-p", "; ".join(script)], capture_output=True, text=True,
                          env=safe_env_for_yosys(), timeout=timeout_sec, stdin=subprocess.DEVNULL)
    log_path.write_text(proc.stdout + proc.stderr)
    if proc.returncode != 0 or not out.is_file():
        lines = [l for l in (proc.stderr.strip() or proc.stdout.strip()).splitlines() if l.strip()]
        raise ElaborationError("yosys elaboration of %s failed (exit %d): %s"
                               % (top_module, proc.returncode, "; ".join(lines[-3:])))
    return ElaborationOutput(elaborated_path=out, log_path=log_path, top_module=top_module,
                             parameter_overrides=overrides)
