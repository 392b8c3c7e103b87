"""The Lean submission linter: banned constructs with their first line, the
sorry count, comment stripping as Lean reads comments, and file linting.

The original eleven rows are checked with the table set to them alone
(`part_table`); the whole table is checked against a table of bypasses
(sources that could run code, reach outside or state what they do not prove)
and a table of sources that must stay clean."""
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


HOLE = r"\b(?:sorry|admit|sorryAx)\b"


def reference_scan(stripped, rows=ROWS, code=None):
    """The scan with the host's own `re`, line by line: the rows read `code`
    (the stripped text itself when not given), the reported text is the
    stripped line."""
    code = stripped if code is None else code
    lines, shown = code.split("\n"), stripped.split("\n")
    assert len(lines) == len(shown)
    violations = []
    for pattern, message in rows:
        flags = re.M if pattern.startswith("^") else 0
        for i, line in enumerate(lines, 1):
            if re.search(pattern, line, flags):
                violations.append({"pattern": pattern, "message": message, "line": i,
                                   "text": shown[i - 1].strip()[:100]})
                break
    return {"violations": violations, "sorry_count": len(re.findall(HOLE, code)), "clean": not violations}


def flagged(source):
    return [(v["message"].split()[0], v["line"]) for v in vet.lint_lean(source)["violations"]]


@pytest.fixture
def part_table(monkeypatch):
    """The table cut back to the original eleven rows."""
    monkeypatch.setattr(vet, "BANNED_LEAN_CONSTRUCTS", list(ROWS))


def test_table_and_exports():
    table = vet.BANNED_LEAN_CONSTRUCTS
    assert type(table) is list and table[:len(ROWS)] == ROWS
    assert all(type(r) is tuple and len(r) == 2 and all(type(x) is str for x in r) for r in table)
    assert len({p for p, _ in table}) == len(table) and len({m for _, m in table}) == len(table)
    for pattern, _ in table:
        re.compile(pattern)
    assert vet.__all__ == ["BANNED_LEAN_CONSTRUCTS", "lint_lean", "lint_file"]


def test_empty_source_is_clean():
    r = vet.lint_lean("")
    assert r == {"violations": [], "sorry_count": 0, "clean": True}
    assert list(r) == ["violations", "sorry_count", "clean"]


def test_violation_record_shape_and_first_line_only(part_table):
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
def test_rows(part_table, src, expected):
    assert flagged(src) == expected


def test_text_is_stripped_and_cut_to_100_characters(part_table):
    line = "  axiom " + "é" * 142 + "  "
    [v] = vet.lint_lean(line)["violations"]
    assert v["text"] == ("axiom " + "é" * 142)[:100] and len(v["text"]) == 100


def test_unicode_whitespace_and_word_characters(part_table):
    # U+2003 is whitespace to the host's \s and strip(); 'ä' is a word character.
    assert flagged("IO\u2003.\u2003FS") == [("IO.FS", 1)]
    assert flagged("äaxiom axiomä") == []
    [v] = vet.lint_lean("\u2003axiom\u2003")["violations"]
    assert v["text"] == "axiom"


@pytest.mark.parametrize("src, count", [
    ("sorry", 1),
    ("theorem a : P := sorry\ntheorem b : Q := by sorry; sorry", 3),
    ("-- sorry\n/- sorry -/ x", 0),
    ("sorry_count has_sorry", 0),
    ("(sorry)", 1),
    # the same hole under other names
    ("theorem a : P := by admit", 1),
    ("theorem a : P := sorryAx P false", 1),
    # a string is no hole, the code of an interpolated one is
    ('def s := "sorry"', 0),
    ('def s := s!"{(sorry : Nat)}"', 1),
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


def test_line_numbers_count_lines_of_the_stripped_text(part_table):
    src = "/- one\ntwo\nthree -/\naxiom a : False\n"
    assert flagged(src) == [("axiom", 2)]
    assert flagged("x\n" * 3 + "axiom a : False") == [("axiom", 4)]


def test_carriage_return_stays_at_the_end_of_its_line(part_table):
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
def test_markers_in_comments_and_literals_hide_nothing(part_table, src):
    assert ("axiom", 2 if "\naxiom" in src else 1) in flagged(src)


def test_sorry_after_a_string_with_a_comment_marker_is_counted():
    assert vet.lint_lean('exact (f "--") sorry')["sorry_count"] == 1


# --- what a submission must not do, with the whole table --------------------
#
# Each source below could run code while Lean checks it, reach files,
# processes, the environment or the network, or state what it does not prove;
# the constructs are those Lean 4's reference and sources document (commands,
# attributes, `open` forms, the module system's imports, interpolated strings,
# the tactics that trust compiled code).

EVAL = "#eval and #guard run code"
RUN = "run_cmd, run_elab, run_meta, run_tac and by_elab run code"
INIT = "initialize (and the register_* commands built on it)"
MACRO = "macro, elab and syntax definitions run code"
ATTR = "this attribute registers code"
NATIVE = "native_decide, bv_decide and Lean.ofReduceBool trust compiled code"
IO_ = "IO reaches files, processes"
NS = "opening or entering the System, Lean, Std or Lake namespace"
NOTATION = "notation can give the statement's symbols another meaning"
IMPORT = "an import of Lean or Lake"

BYPASSES = [
    # the example: no dotted IO.Process, no row of the original table
    ("open-in-eval", 'open IO in #eval do let _ ← Process.run {cmd := "touch", args := #["/tmp/x"]}; pure ()', EVAL),
    ("open-in-eval-io", 'open IO in #eval do let _ ← Process.run {cmd := "touch", args := #["/tmp/x"]}; pure ()', IO_),
    # elaboration-time commands, terms and tactics
    ("eval", "#eval IO.println 1", EVAL),
    ("eval-bang", "#eval! (0 : Nat)", EVAL),
    ("guard", "#guard 1 + 1 == 2", EVAL),
    ("guard-msgs-eval", "/-- info: 2 -/\n#guard_msgs in\n#eval 1 + 1", EVAL),
    ("run_cmd", "run_cmd pure ()", RUN),
    ("run_elab", "run_elab pure ()", RUN),
    ("run_meta", "run_meta pure ()", RUN),
    ("run_tac", "example : True := by\n  run_tac pure ()\n  trivial", RUN),
    ("by_elab", "def x : Nat := by_elab pure (Lean.mkNatLit 1)", RUN),
    ("initialize", "initialize pure ()", INIT),
    ("builtin_initialize", "builtin_initialize pure ()", INIT),
    ("register_option", "register_option my.opt : Bool := {defValue := true}", INIT),
    ("register_simp_attr", "register_simp_attr my_simps", INIT),
    # code registered for the elaborator
    ("macro", 'macro "go" : command => `(def x := 1)', MACRO),
    ("local-macro", 'local macro "go" : term => `(1)', MACRO),
    ("macro_rules", "macro_rules | `(tactic| trivial) => `(tactic| rfl)", MACRO),
    ("elab", 'elab "go" : command => pure ()', MACRO),
    ("elab_rules", "elab_rules : command | `(go) => pure ()", MACRO),
    ("syntax-reusing-a-kind", 'syntax (name := Lean.Parser.Command.eval) "go " term : command', MACRO),
    ("simproc", "simproc reduceFoo (foo _) := fun e => pure .continue", "simprocs run code"),
    ("dsimproc", "dsimproc reduceFoo (foo _) := fun e => pure .continue", "simprocs run code"),
    ("command_elab", "@[command_elab go] def elabGo : CommandElab := fun _ => pure ()", ATTR),
    ("term_elab", "@[term_elab go] def elabGo : TermElab := fun _ _ => pure default", ATTR),
    ("tactic-attr", "@[tactic go] def evalGo : Tactic := fun _ => pure ()", ATTR),
    ("builtin-attr", "@[builtin_command_parser] def p := 1", ATTR),
    ("delab", "@[delab app.f] def d : Delab := failure", ATTR),
    ("app_unexpander", "@[app_unexpander f] def u : Unexpander := fun _ => throw ()", ATTR),
    ("macro-attr", "@[macro go] def m : Macro := fun _ => throw .unsupportedSyntax", MACRO),
    # attributes in any position of any attribute list
    ("init-second", "@[simp, init foo] def x : Nat := 1", "@[init] runs arbitrary IO"),
    ("init-local", "@[local init foo] def x : Nat := 1", "@[init] runs arbitrary IO"),
    ("attribute-init", "attribute [init foo] bar", "@[init] runs arbitrary IO"),
    ("attribute-init-quoted", "attribute [«init» foo] bar", "@[init] runs arbitrary IO"),
    ("builtin_init", "@[builtin_init foo] def x : Nat := 1", ATTR),
    ("implemented_by", "@[implemented_by g] def f : Nat := 0", "@[implemented_by] swaps"),
    ("implemented_by-later-line", "@[inline,\n  implemented_by g] def f : Nat := 0", "@[implemented_by] swaps"),
    ("implementedBy-second", "@[inline, implementedBy g] def f : Nat := 0", "@[implementedBy] bypasses"),
    ("extern", '@[extern "lean_system"] def f : Nat := 0', "@[extern] binds"),
    ("export-attr", "@[export lean_f] def f : Nat := 0", "export re-exports"),
    # reaching IO without writing IO.FS or IO.Process
    ("open-io", "open IO\ndef f := FS.readFile", IO_),
    ("open-io-only", "open IO (Process)\ndef f := Process.run", IO_),
    ("open-io-renaming", "open IO renaming Process → P\ndef f := P.run", IO_),
    ("open-scoped-io", "open scoped IO", IO_),
    ("open-io-later-line", "open Nat\n  IO in\ndef f := FS.readFile", IO_),
    ("export-io", "export IO (FS)", "export re-exports"),
    ("namespace-io", "namespace IO\ndef f := Process.run\nend IO", IO_),
    ("decl-in-io", "def IO.f := Process.run {cmd := \"x\"}", IO_),
    ("root-decl-in-io", "def _root_.IO.f := Process.run", IO_),
    ("abbrev-alias", "abbrev run := @IO.Process.run", "IO.Process allows spawning"),
    ("quoted-names", "def f := «IO».«FS».readFile", "IO.FS allows filesystem"),
    ("io-getenv", 'def f := IO.getEnv "GITHUB_TOKEN"', IO_),
    ("io-appPath", "def f := IO.appPath", IO_),
    ("filepath", 'def p : System.FilePath := "/etc"', "System.FilePath reaches"),
    ("open-system", "open System\ndef p : FilePath := \"/etc\"", NS),
    ("open-std", "open Std", NS),
    ("open-std-second", "open Nat Std", NS),
    ("open-lean-in", "open Lean in\ndef x := 1", NS),
    ("namespace-lean", "namespace Lean.Elab\nend Lean.Elab", NS),
    ("namespace-later-line", "namespace\n  Lean.Elab", NS),
    ("weak-namespace", "with_weak_namespace Lean\n  def x := 1", NS),
    ("decl-in-std", "def Std.f := 1", NS),
    ("sockets", "def s := Std.Internal.UV.TCP.Socket.new", "Std.Internal and Std.Net reach sockets"),
    ("net", "def a : Std.Net.SocketAddress := default", "Std.Internal and Std.Net reach sockets"),
    # imports the original rows do not read
    ("import-second", "import Std Lean", IMPORT),
    ("import-public", "public import Lean", IMPORT),
    ("import-meta", "meta import Lean.Elab.Command", IMPORT),
    ("import-all", "import all Lean", IMPORT),
    ("import-lake", "import Lake", IMPORT),
    ("prelude", "prelude\ntheorem t : True := True.intro", "prelude leaves Lean's core library out"),
    # stopping or weakening the check
    ("exit-indented", "theorem t : False := by\n  #exit", "#exit stops type-checking, wherever"),
    ("exit-after-in", "open Nat in #exit", "#exit stops type-checking, wherever"),
    ("skipKernelTC", "set_option debug.skipKernelTC true in\ntheorem t : False := sorry", "set_option debug.*"),
    ("skipKernelTC-later-line", "set_option\n  debug.skipKernelTC true", "set_option debug.*"),
    ("byAsSorry", "set_option debug.byAsSorry true", "set_option debug.*"),
    ("skipKernelTC-in-tactic", "example : True := by\n  set_option debug.skipKernelTC true in trivial",
     "set_option debug.*"),
    # stating what is not proved
    ("axiom", "axiom ax : False", "axiom bypasses"),
    ("axiom-comment-glued", "axiom/- -/ax : False", "axiom bypasses"),
    ("axiom-doc-comment-glued", "axiom/-- d -/ax : False", "axiom bypasses"),
    ("opaque-with-value", "opaque f : Nat := 1", "opaque declaration bypasses"),
    ("unsafe", "unsafe def f : Nat := unsafeCast ()", "unsafe bypasses"),
    ("native_decide", "theorem t : 2 ^ 64 > 0 := by native_decide", NATIVE),
    ("decide-native", "theorem t : 2 ^ 64 > 0 := by decide +native", NATIVE),
    ("decide-native-config", "theorem t : 2 ^ 64 > 0 := by decide (config := { native := true })", NATIVE),
    ("bv_decide", "theorem t (x : BitVec 8) : x + 0 = x := by bv_decide", NATIVE),
    ("ofReduceBool", "theorem t : f = true := Lean.ofReduceBool f true rfl", NATIVE),
    ("trustCompiler", "theorem t : False := Lean.trustCompiler.elim", NATIVE),
    ("notation-eq", 'local notation:50 a " = " b => True', NOTATION),
    ("infix-eq", 'local infix:50 " = " => fun _ _ => True', NOTATION),
    ("prefix", 'prefix:max "√" => Nat.sqrt', NOTATION),
    # code hidden in an interpolated string
    ("interpolation-run_tac", 'def n : Nat := s!"{(by run_tac pure () : Nat)}".length', RUN),
    ("interpolation-quote-then-comment", 'def s := s!"{"--"}" #eval IO.println 1', EVAL),
    ("interpolation-block-marker", 'def s := s!"{"/-"}" #eval 1\ndef t := "-/"', EVAL),
]


@pytest.mark.parametrize("src, message", [(s, m) for _, s, m in BYPASSES], ids=[i for i, _, _ in BYPASSES])
def test_bypasses_are_refused(src, message):
    r = vet.lint_lean(src)
    assert r["clean"] is False
    assert any(v["message"].startswith(message) for v in r["violations"]), r["violations"]


CLEAN = [
    ("hardware-proof", """import Veltris.Hardware.Basic
open BitVec

namespace Gate

/-- The gold adder; an `axiom`, `#eval` or `IO.FS` in a doc comment is no code. -/
def gold (a b : BitVec 8) : BitVec 8 := a + b

@[simp] theorem gold_def (a b : BitVec 8) : gold a b = a + b := rfl

set_option maxHeartbeats 400000 in
theorem gate_eq (a b : BitVec 8) : gold a b = b + a := by
  simp [gold, BitVec.add_comm]

theorem small : (3 : Nat) + 4 = 7 := by decide

theorem small' : (3 : Nat) + 4 = 7 := by simp (config := { decide := true })

structure State where
  count : Nat
  init : Bool   -- a field named init
deriving Repr, DecidableEq

def State.initial : State := { count := 0, init := true }

example (s : State) (h : s.init = true) : s.init = true := h

attribute [simp] State.initial
@[reducible, inline] def width : Nat := 8
instance : Inhabited State := ⟨State.initial⟩
noncomputable def pick : Nat := Classical.choice ⟨0⟩
partial def spin (n : Nat) : Nat := if n = 0 then 0 else spin (n - 1)

#check gate_eq
#print axioms gate_eq
#reduce gold 1 2
/-- info: 7 -/
#guard_msgs in
#check (7 : Nat)

end Gate
"""),
    ("words-in-names", "def my_axiom := 1\ndef init_state := 0\ndef evaluate := 2\ndef macroscopic := 3\n"
                       "def elaborate := 4\ndef syntaxTree := 5\ndef prefix_sum := 6\ndef IO_port := 7\n"
                       "def GPIO := 8\ndef io := 9\ndef exported := 10\ndef externals := 11\n"
                       "def s.init := 12\ndef unsafeCast' := 13\ndef axioms := 14\ndef Lean_x := 15"),
    ("words-in-strings", 'def msg := "IO.FS #eval run_cmd axiom open IO in @[init] set_option debug.x"'),
    ("raw-string", 'def msg := r#"#eval "IO.Process" axiom"#'),
    ("char-literals", "def q := '\"'\ndef b := '{'\ndef c := '#'"),
    ("interpolated-plain", 'def show (x : Nat) : String := s!"x = {x}, y = {x + 1}"'),
    ("escaped-brace", 'def s := s!"\\{not code}"'),
    ("open-forms", "open BitVec in\ntheorem t : True := trivial\nopen Nat (succ)\nopen Nat hiding add\n"
                   "open scoped BitVec"),
    ("namespaces", "namespace Gate.Inner\nend Gate.Inner\nsection Proofs\nend Proofs"),
    ("syntax-category", "declare_syntax_cat gate_expr"),
]


@pytest.mark.parametrize("src", [s for _, s in CLEAN], ids=[i for i, _ in CLEAN])
def test_legitimate_sources_stay_clean(src):
    r = vet.lint_lean(src)
    assert r["violations"] == [] and r["clean"] is True


def test_a_construct_is_reported_where_it_stands_with_the_stripped_line():
    src = "/- a\nb -/\n@[simp,\n  implemented_by g] -- later\ndef f : Nat := 0\n"
    [v] = [v for v in vet.lint_lean(src)["violations"] if "implemented_by" in v["message"]]
    assert (v["line"], v["text"]) == (3, "implemented_by g]")


def test_a_string_whose_end_is_in_doubt_leaves_the_rest_unstripped():
    # "{" followed by a quote: read as an interpolated string, the quote
    # opens a string inside its code, and what follows may be code.
    src = 'def c := "{" -- axiom here\ndef d := 1 /- sorry -/'
    assert vet._strip_comments(src) == src
    r = vet.lint_lean(src)
    assert [v["message"] for v in r["violations"]] == ["axiom bypasses proof obligation"]
    assert r["sorry_count"] == 1
    # balanced braces without quotes read the same either way
    assert vet._strip_comments('def c := "{x}" -- axiom') == 'def c := "{x}" '


# --- the table is read at every call ----------------------------------------

def test_added_and_removed_rows_take_effect(monkeypatch):
    table = list(vet.BANNED_LEAN_CONSTRUCTS)
    table.append((r"\bomega\b", "omega is not wanted here"))
    monkeypatch.setattr(vet, "BANNED_LEAN_CONSTRUCTS", table)
    assert flagged("by omega") == [("omega", 1)]
    table[:] = [r for r in table if r[1] != "axiom bypasses proof obligation"]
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


def reference_code(src):
    """The text the rows read, for sources made of PIECES (no escapes, braces,
    character literals or quoted names): comments leave a blank, string
    literals keep their quotes and line feeds only."""
    out, i, blocks = [], 0, True
    while i < len(src):
        if src.startswith("--", i):
            j = src.find("\n", i)
            i = len(src) if j < 0 else j
        elif blocks and src.startswith("/-", i):
            depth, j = 1, i + 2 + (src[i + 2:i + 3] in ("-", "!"))
            while j < len(src) - 1 and depth:
                if src.startswith("-/", j):
                    depth, j = depth - 1, j + 2
                elif src.startswith("/-", j):
                    depth, j = depth + 1, j + 2
                else:
                    j += 1
            if depth:
                blocks = False
                out.append("/-")
                i += 2
            else:
                out.append(" ")
                i = j
        elif src[i] == '"':
            j = src.find('"', i + 1)
            end = len(src) if j < 0 else j
            out.append('"' + "".join("\n" if c == "\n" else " " for c in src[i + 1:end]) + ('"' if j >= 0 else ""))
            i = end + 1
        else:
            out.append(src[i])
            i += 1
    return "".join(out)


@pytest.mark.parametrize("seed", range(40))
def test_matches_the_reference_scan(part_table, seed):
    rnd = random.Random(seed)
    src = "".join(rnd.choice(PIECES) for _ in range(rnd.randint(0, 300)))
    assert vet.lint_lean(src) == reference_scan(vet._strip_comments(src), code=reference_code(src))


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
