#!/usr/bin/python3
"""Benchmark of the Lean submission linter on a generated 50,000-line file.

Two sides, timed interleaved in one loop (benchlib.interleaved):
  native   orvane._vet_core.lint_lean (through its real import path);
  re       the original scan written in Python with the host's `re`:
           comments stripped the way Lean reads them (nested block comments,
           string and quoted-name literals stepped over), then each banned
           construct's first line, then the sorry count. It searches each
           pattern in the whole stripped text at once and maps the match to
           its line, the quickest way `re` offers. It leaves out what the
           native side does besides (literals blanked, attribute and `open`
           lists spelled out, admit and sorryAx counted), which changes
           nothing on this file: the results are the same, which is checked
           before timing.
The comment stripping alone (`_strip_comments` against the Python stripper)
is timed the same way. The file is clean except for two banned constructs
near its end, so every pattern reads (nearly) the whole text.

Run after a build:
  PYTHONPATH=build/python /usr/bin/python3 scripts/bench/bench_vet_core.py [--lines N] [--rounds N]
"""
import argparse
import bisect
import random
import re
import statistics
import sys

from benchlib import interleaved, ratio_line

from orvane import _vet_core as vet


def generate(n_lines, seed=7):
    rnd = random.Random(seed)
    out = ["/-! Generated Lean module for the linter benchmark. -/", "namespace Bench", ""]
    i = 0
    tail = ["axiom late_axiom : False", "theorem hole : 1 = 1 := sorry", "unsafe def u : Nat := 0", "end Bench"]
    while len(out) < n_lines - len(tail):
        i += 1
        kind = rnd.randrange(6)
        if kind == 0:
            out += ["/-- The statement number %d, proved by `simp` (no sorry)." % i,
                    "    It mentions IO.FS and axiom only in its documentation. -/"]
        elif kind == 1:
            out += ["/- a block comment /- with a nested one -/ that goes on", "   over two lines -/"]
        elif kind == 2:
            out += ['def msg%d : String := "not a comment: -- /- -/"  -- a line comment' % i]
        out += ["theorem t%d (a b : Nat) (h : a \u2264 b) : a + 0 \u2264 b := by" % i,
                "  simp [Nat.add_zero]  -- closes the goal",
                "  exact h" if rnd.random() < 0.5 else "  omega",
                ""]
    out = out[:n_lines - len(tail)] + tail
    return "\n".join(out) + "\n"


# --- the same scan with Python's re -----------------------------------------

_NAME_BEFORE = r"(?<![A-Za-z0-9_'!?\u0080-\U0010ffff])"
_CODE_MARK = re.compile(r"--|/-|\"|" + _NAME_BEFORE + r"r#*\"|" + _NAME_BEFORE + r"'\\?\"'|\u00ab")
_BLOCK_MARK = re.compile(r"-/|/-")
_STRING_END = re.compile(r'(?:[^"\\]|\\.)*"', re.S)


def _block_end(s, i):
    depth = 1
    j = i + 2
    if j < len(s) and s[j] in "-!":
        j += 1
    for m in _BLOCK_MARK.finditer(s, j):
        depth += 1 if m.group() == "/-" else -1
        if depth == 0:
            return m.end()
    return -1


def py_strip(s):
    out = []
    copied = pos = 0
    blocks = True
    while True:
        m = _CODE_MARK.search(s, pos)
        if not m:
            break
        i, tok = m.start(), m.group()
        if tok == "--":
            out.append(s[copied:i])
            e = s.find("\n", i)
            pos = copied = len(s) if e < 0 else e
        elif tok == "/-":
            if not blocks:
                pos = i + 1
                continue
            e = _block_end(s, i)
            if e < 0:
                blocks = False
                pos = i + 2
                continue
            out.append(s[copied:i])
            pos = copied = e
        elif tok == '"':
            e = _STRING_END.match(s, i + 1)
            pos = e.end() if e else len(s)
        elif tok.startswith("r"):
            close = '"' + "#" * (len(tok) - 2)
            e = s.find(close, m.end())
            pos = len(s) if e < 0 else e + len(close)
        elif tok.startswith("'"):
            pos = m.end()
        else:
            e = s.find("\u00bb", i + 1)
            pos = len(s) if e < 0 else e + 1
    out.append(s[copied:])
    return "".join(out)


_ROWS = [(re.compile(p, re.M), re.compile(p, re.M if p.startswith("^") else 0), p, msg)
         for p, msg in vet.BANNED_LEAN_CONSTRUCTS]
_SORRY = re.compile(r"\bsorry\b")


def py_lint(source):
    text = py_strip(source)
    starts = [0] + [m.end() for m in re.finditer("\n", text)]
    violations = []
    for whole, per_line, pattern, message in _ROWS:
        pos, hit = 0, None
        while hit is None:
            m = whole.search(text, pos)
            if not m:
                break
            k = bisect.bisect_right(starts, m.start()) - 1
            end = starts[k + 1] - 1 if k + 1 < len(starts) else len(text)
            if m.end() <= end or per_line.search(text, starts[k], end):
                hit = k
            elif k + 1 < len(starts):
                pos = starts[k + 1]
            else:
                break
        if hit is not None:
            end = starts[hit + 1] - 1 if hit + 1 < len(starts) else len(text)
            violations.append({"pattern": pattern, "message": message, "line": hit + 1,
                               "text": text[starts[hit]:end].strip()[:100]})
    return {"violations": violations, "sorry_count": len(_SORRY.findall(text)), "clean": not violations}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lines", type=int, default=50_000)
    ap.add_argument("--rounds", type=int, default=15)
    opts = ap.parse_args()
    source = generate(opts.lines)
    n = source.count("\n")
    assert vet._strip_comments(source) == py_strip(source)
    expected = vet.lint_lean(source)
    assert expected == py_lint(source), "the two scans disagree"
    assert n == opts.lines and len(expected["violations"]) == 2 and expected["sorry_count"] == 1

    strip = interleaved({"native": lambda: vet._strip_comments(source), "re": lambda: py_strip(source)},
                        opts.rounds)
    lint = interleaved({"native": lambda: vet.lint_lean(source), "re": lambda: py_lint(source)}, opts.rounds)

    print("Lean source: %d lines, %.2f MB; violations on lines %s, sorry_count %d"
          % (n, len(source.encode()) / 1e6, [v["line"] for v in expected["violations"]], expected["sorry_count"]))
    print("medians of %d interleaved rounds (seconds):" % opts.rounds)
    for name, t in (("strip comments", strip), ("lint_lean", lint)):
        print("  %-16s native %.4f (min %.4f)   re %.4f (min %.4f)" % (
            name, statistics.median(t["native"]), min(t["native"]), statistics.median(t["re"]), min(t["re"])))
    print(ratio_line("strip comments (native/re)", strip, "native", "re"))
    print(ratio_line("lint_lean, 50k lines (native/re)", lint, "native", "re"))


if __name__ == "__main__":
    sys.exit(main())
