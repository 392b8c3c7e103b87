"""The Lean submission linter: banned constructs with their first line, the
sorry count, comment stripping as Lean reads comments, and file linting."""
import os
import pathlib
import random
import re

import pytest

from orvane import _vet_core as vet

ROWS = [
    (r"@\[init\b", "@[init] runs arbitrary IO during Lean compilation"),
    (r"\bIO\s*\.\s*FS\b", "IO.FS allows filesystem access"),
    (r"\bIO\s*\.\s*Process\b", "IO.Process allows spawning processes"),
    (r"^\s*import\s+Lean\b", "import Lean gives metaprogramming access"),
    (r"^\s*import\s+Mathlib\b", "import Mathlib is not available in the container"),
    (r"\baxiom\b", "axiom bypasses proof obligation"),
    (r"\bconstant\b", "constant bypasses proof obligation"),
    (r"\bopaque\b", "opaque declaration bypasses proof obligation"),
    (r"\bunsafe\b", "unsafe bypasses type safety"),
    (r"^#exit\b", "#exit stops type-checking"),
    (r"@\[implementedBy\b", "@[implementedBy] bypasses termination checking"),
]


def row_of(message_start):
    return next(r for r in ROWS if r[1].startswith(message_start))


def reference_scan(stripped, rows=ROWS):
    """The scan over a stripped text with the host's own `re`, line by line."""
    lines = stripped.split("\n")
    violations = []
    for pattern, message in rows:
        flags = re.M if pattern.startswith("^") else 0
        for i, line in enumerate(lines, 1):
            if re.search(pattern, line, flags):
                violations.append({"pattern": pattern, "message": message, "line": i,
                                   "text": line.strip()[:100]})
                break
    return {"violations": violations, "sorry_count": len(re.findall(r"\bsorry\b", stripped)),
            "clean": not violations}


def flagged(source):
    return [(v["message"].split()[0], v["line"]) for v in vet.lint_lean(source)["violations"]]


def test_table_and_exports():
    assert vet.BANNED_LEAN_CONSTRUCTS == ROWS
    assert all(type(r) is tuple for r in vet.BANNED_LEAN_CONSTRUCTS)
    assert vet.__all__ == ["BANNED_LEAN_CONSTRUCTS", "lint_lean", "lint_file"]


def test_empty_source_is_clean():
    r = vet.lint_lean("")
    assert r == {"violations": [], "sorry_count": 0, "clean": True}
    assert list(r) == ["violations", "sorry_count", "clean"]


def test_violation_record_shape_and_first_line_only():
    src = "theorem t : True := trivial\n\n  axiom   a : False  \nx\ny\nz\nw\nv\naxiom b : False\n"
    r = vet.lint_lean(src)
    assert r["clean"] is False and r["sorry_count"] == 0
    assert r["violations"] == [{"pattern": r"\baxiom\b", "message": "axiom bypasses proof obligation",
                                "line": 3, "text": "axiom   a : False"}]
    assert list(r["violations"][0]) == ["pattern", "message", "line", "text"]


@pytest.mark.parametrize("src, expected", [
    # table order, not line order
    ("axiom a : False\nx\ny\nz\nimport Lean\n", [("import", 5), ("axiom", 1)]),
    ("unsafe def f := 1\nopaque g : Nat\n", [("opaque", 2), ("unsafe", 1)]),
    # one line, several rows
    ("@[init] def f : IO Unit := IO.FS.writeFile", [("@[init]", 1), ("IO.FS", 1)]),
    ("  import Lean.Elab\n", [("import", 1)]),
    ("import Mathlib.Tactic", [("import", 1)]),
    ("  #exit\n", []),
    ("#exit\n", [("#exit", 1)]),
    ("axioms unsafeCast my_axiom", []),
    ("Foo.axiom", [("axiom", 1)]),
    ("IO . FS", [("IO.FS", 1)]),
    ("IO.Process.spawn", [("IO.Process", 1)]),
    ("constant c : Nat", [("constant", 1)]),
    ("@[implementedBy g] def f := 1", [("@[implementedBy]", 1)]),
    # \s may not reach across a line: each line is searched on its own
    ("IO\n.FS x", []),
    ("IO\n.FS\n  IO.FS", [("IO.FS", 3)]),
    ("IO .\nFS IO. Process", [("IO.Process", 2)]),
])
def test_rows(src, expected):
    assert flagged(src) == expected


def test_text_is_stripped_and_cut_to_100_characters():
    line = "  axiom " + "é" * 142 + "  "
    [v] = vet.lint_lean(line)["violations"]
    assert v["text"] == ("axiom " + "é" * 142)[:100] and len(v["text"]) == 100


def test_unicode_whitespace_and_word_characters():
    # U+2003 is whitespace to the host's \s and strip(); 'ä' is a word character.
    assert flagged("IO\u2003.\u2003FS") == [("IO.FS", 1)]
    assert flagged("äaxiom axiomä") == []
    [v] = vet.lint_lean("\u2003axiom\u2003")["violations"]
    assert v["text"] == "axiom"


@pytest.mark.parametrize("src, count", [
    ("sorry", 1),
    ("theorem a : P := sorry\ntheorem b : Q := by sorry; sorry", 3),
    ("-- sorry\n/- sorry -/ x", 0),
    ("sorry_count has_sorry sorryAx", 0),
    ("(sorry)", 1),
])
def test_sorry_count(src, count):
    r = vet.lint_lean(src)
    assert r["sorry_count"] == count
    assert r["clean"] is True


@pytest.mark.parametrize("src", [
    "-- axiom a : False",
    "/- axiom a : False -/",
    "/-- doc: axiom -/ theorem t : True := trivial",
    "/-! module doc\naxiom\n-/",
])
def test_commented_constructs_are_clean(src):
    assert vet.lint_lean(src)["clean"] is True


def test_line_numbers_count_lines_of_the_stripped_text():
    src = "/- one\ntwo\nthree -/\naxiom a : False\n"
    assert flagged(src) == [("axiom", 2)]
    assert flagged("x\n" * 3 + "axiom a : False") == [("axiom", 4)]


def test_carriage_return_stays_at_the_end_of_its_line():
    [v] = vet.lint_lean("x\r\naxiom a\r\n")["violations"]
    assert v["line"] == 2 and v["text"] == "axiom a"


# --- comment stripping as Lean reads comments ------------------------------

@pytest.mark.parametrize("src, stripped", [
    ("", ""),
    ("a -- b\nc", "a \nc"),
    ("a /- b\nc -/ d", "a  d"),
    ("/-- doc -/\ntheorem t", "\ntheorem t"),
    ("x /- unclosed\naxiom", "x /- unclosed\naxiom"),
    ("a -- b /- c -/\nd", "a \nd"),
])
def test_strip_comments_plain_cases(src, stripped):
    assert vet._strip_comments(src) == stripped
    # where nothing nests and no literal holds a marker, this is the plain
    # regular-expression stripping
    plain = re.sub(r"--.*$", "", re.sub(r"/-.*?-/", "", src, flags=re.S), flags=re.M)
    if "-- b /-" not in src:
        assert stripped == plain


@pytest.mark.parametrize("src, stripped", [
    ("/- a /- b -/ axiom -/ c", " c"),
    ("/- /- /- -/ -/ -/x", "x"),
    ("/--\n  nested /- inner -/ still doc: axiom\n-/\ntheorem t", "\ntheorem t"),
])
def test_block_comments_nest(src, stripped):
    assert vet._strip_comments(src) == stripped
    assert vet.lint_lean(src)["clean"] is True


@pytest.mark.parametrize("src", [
    # a line comment that holds a block opener does not hide the next lines
    "-- /-\naxiom a : False\n-- -/",
    # markers inside string literals open no comment
    'def s := "--" ; axiom a : False',
    'def s := "/-"\naxiom a : False\ndef t := "-/"',
    'def s := "a\\"--" ; axiom a : False',
    'def s := r#"/-"#\naxiom a : False\ndef t := "-/"',
    "def c := '\"' -- x\naxiom a : False",
    "def «a--b» := 0 ; axiom a : False",
])
def test_markers_in_comments_and_literals_hide_nothing(src):
    assert ("axiom", 2 if "\naxiom" in src else 1) in flagged(src)


def test_sorry_after_a_string_with_a_comment_marker_is_counted():
    assert vet.lint_lean('exact (f "--") sorry')["sorry_count"] == 1


# --- the table is read at every call ----------------------------------------

def test_added_and_removed_rows_take_effect(monkeypatch):
    table = list(vet.BANNED_LEAN_CONSTRUCTS)
    table.append((r"\bnative_decide\b", "native_decide trusts the compiler"))
    monkeypatch.setattr(vet, "BANNED_LEAN_CONSTRUCTS", table)
    assert flagged("by native_decide") == [("native_decide", 1)]
    table[:] = [r for r in table if "axiom" not in r[0]]
    assert flagged("axiom a : False") == []


@pytest.mark.parametrize("pattern, src, line", [
    # assertions that look past a line's end are searched line by line
    (r"FS(?!\s)", "FS\nFS", 1),
    (r"(?<!\s)FS", "x\nFS", 2),
    (r"\AFS", "x\nFS", 2),
    (r"FS\Z", "FS x\nFS", 2),
    (r"FS$", "FS x\nFS", 2),
    (r"x|^FS", "a\nFS", 2),
    # a pattern the native engine cannot take runs on the host's re
    (r"\N{LATIN SMALL LETTER A}xiom2", "b\naxiom2", 2),
])
def test_host_rows_keep_the_host_semantics(monkeypatch, pattern, src, line):
    monkeypatch.setattr(vet, "BANNED_LEAN_CONSTRUCTS", [(pattern, "m")])
    [v] = vet.lint_lean(src)["violations"]
    assert v["line"] == line
    assert vet.lint_lean(src) == reference_scan(vet._strip_comments(src), [(pattern, "m")])


def test_bad_rows(monkeypatch):
    monkeypatch.setattr(vet, "BANNED_LEAN_CONSTRUCTS", [("a", "b", "c")])
    with pytest.raises(ValueError, match="too many values to unpack"):
        vet.lint_lean("x")
    monkeypatch.setattr(vet, "BANNED_LEAN_CONSTRUCTS", [(b"x", "m")])
    with pytest.raises(TypeError):
        vet.lint_lean("x")


# --- the same scan as the host's re on generated sources --------------------

PIECES = ["axiom", "unsafe", "opaque", "constant", "sorry", "import Lean", "import Mathlib", "#exit",
          "@[init]", "@[implementedBy f]", "IO", ".", "FS", "Process", " ", "  ", "\n", "\n", "\t",
          "--", "/-", "-/", "\"", "x", "ä", "_", "by", "(", ")", "\u2003", "\r"]


@pytest.mark.parametrize("seed", range(40))
def test_matches_the_reference_scan(seed):
    rnd = random.Random(seed)
    src = "".join(rnd.choice(PIECES) for _ in range(rnd.randint(0, 300)))
    assert vet.lint_lean(src) == reference_scan(vet._strip_comments(src))


def test_lone_surrogates_pass_through():
    src = "x\ud800 axiom -- \udfff\nsorry"
    assert vet._strip_comments(src) == "x\ud800 axiom \nsorry"
    r = vet.lint_lean(src)
    assert r["violations"][0]["text"] == "x\ud800 axiom" and r["sorry_count"] == 1


# --- arguments ---------------------------------------------------------------

@pytest.mark.parametrize("fn", [vet.lint_lean, vet._strip_comments])
def test_source_must_be_exactly_text(fn):
    class S(str):
        pass

    for bad in (None, b"axiom", S("axiom"), 3):
        with pytest.raises(TypeError, match=r"Argument 'source' has incorrect type \(expected str, got "):
            fn(bad)
    assert fn(source="") is not None
    with pytest.raises(TypeError):
        fn()
    with pytest.raises(TypeError):
        fn("a", "b")
    with pytest.raises(TypeError, match="unexpected keyword argument 'text'"):
        fn(text="a")


# --- files -------------------------------------------------------------------

def test_lint_file(tmp_path):
    p = tmp_path / "proof.lean"
    p.write_text("import Lean\ntheorem t : True := sorry\n")
    r = vet.lint_file(str(p))
    assert list(r) == ["violations", "sorry_count", "clean", "file"]
    assert r["file"] == str(p) and r["sorry_count"] == 1 and r["clean"] is False
    assert vet.lint_file(path=p)["file"] == str(p)
    # the file result names the normalised path
    assert vet.lint_file(str(tmp_path) + "//./proof.lean")["file"] == str(p)


def test_lint_file_reads_text_mode_newlines(tmp_path):
    p = tmp_path / "crlf.lean"
    p.write_bytes(b"x\r\naxiom a\r\n")
    [v] = vet.lint_file(p)["violations"]
    assert (v["line"], v["text"]) == (2, "axiom a")


def test_lint_file_missing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    r = vet.lint_file("proofs/x.lean")
    assert r == {"error": "File not found: proofs/x.lean", "clean": False, "violations": [], "sorry_count": 0}
    assert list(r) == ["error", "clean", "violations", "sorry_count"]
    assert vet.lint_file(pathlib.Path(".//proofs/./x.lean"))["error"] == "File not found: proofs/x.lean"
    assert vet.lint_file("./proofs//x.lean")["error"] == "File not found: ./proofs//x.lean"


def test_lint_file_errors(tmp_path):
    with pytest.raises(IsADirectoryError):
        vet.lint_file(tmp_path)
    bad = tmp_path / "bad.lean"
    bad.write_bytes(b"axiom \xff\n")
    with pytest.raises(UnicodeDecodeError):
        vet.lint_file(bad)
    with pytest.raises(TypeError):
        vet.lint_file(3)
    if os.geteuid() != 0:
        locked = tmp_path / "locked.lean"
        locked.write_text("x")
        locked.chmod(0)
        with pytest.raises(PermissionError):
            vet.lint_file(locked)
