"""The cited-theorem gate: per-theorem status, the library's commit, the
progress lines, and which lines count as leaving a proof open."""
import re

import pytest

from lean_library import CITED, age
from orvane.sec.closed_loop import _theorem_audit as ta

VISIT = ["ABCSynthesisSoundness", "BMCCompleteness", "BurchDillRefinement", "BurchDillUF", "CEGARSoundness",
         "IC3PDRSoundness", "Interpolation", "KInduction"]
START = "  Lean gate: checking cited soundness theorems..."


class Lines:
    """A line logger that keeps what it is given (and is truthy when empty)."""

    def __init__(self):
        self.lines = []

    def __call__(self, line):
        self.lines.append(line)
        return "ignored"

    def __eq__(self, other):
        return self.lines == other

    def __getitem__(self, i):
        return self.lines[i]


def test_table():
    assert ta.CITED_THEOREMS == CITED and list(ta.CITED_THEOREMS) == list(CITED)


def test_line_patterns():
    assert isinstance(ta.SORRY_RE, re.Pattern)
    assert (ta.SORRY_RE.pattern, ta.SORRY_RE.flags) == (r"\bsorry\b", re.UNICODE)
    assert type(ta.SKIP_RE) is list
    assert [(p.pattern, p.flags) for p in ta.SKIP_RE] == [("--.*sorry", re.UNICODE),
                                                          ("sorry_count|has_sorry|check_sorry", re.UNICODE)]
    assert ta.SORRY_RE.search("exact sorry") and not ta.SORRY_RE.search("sorry_count")


def test_a_hole_on_a_line_the_patterns_skip_is_still_counted(tmp_path):
    p = tmp_path / "x.lean"
    p.write_text("def has_sorry : Bool := sorry\n")
    assert any(r.search(p.read_text()) for r in ta.SKIP_RE)
    assert ta._count_sorry(p) == 1


def test_clean_library_passes(library):
    log = Lines()
    r = ta.check_cited_theorems(log)
    commit = library.head()[:12]
    assert r == {"lean_verified": True, "lean_check": "passed",
                 "lean_details": {n: {"status": "clean", "sorry": 0} for n in VISIT}, "lean_commit": commit}
    assert list(r) == ["lean_verified", "lean_check", "lean_details", "lean_commit"]
    assert list(r["lean_details"]) == VISIT
    assert log == [START, "  Lean gate: passed (8 theorems, commit %s)" % commit]


def test_missing_and_stale_files_fail(library):
    commit = library.commit({
        CITED["BurchDillUF"]: None,
        CITED["CEGARSoundness"]: "theorem a : P := sorry\ntheorem b : Q := by\n  exact (sorry)\n",
    })[:12]
    log = Lines()
    r = ta.check_cited_theorems(log_fn=log)
    assert (r["lean_verified"], r["lean_check"], r["lean_commit"]) == (False, "failed", commit)
    assert r["lean_details"]["BurchDillUF"] == {"status": "missing", "sorry": 0}
    assert r["lean_details"]["CEGARSoundness"] == {"status": "sorry", "sorry": 2}
    assert [n for n, d in r["lean_details"].items() if d["status"] == "clean"] == \
        [n for n in VISIT if n not in ("BurchDillUF", "CEGARSoundness")]
    assert log == [START,
                   "  Lean gate: BurchDillUF \u2014 FILE NOT FOUND",
                   "  Lean gate: CEGARSoundness \u2014 2 sorry (STALE)",
                   "  Lean gate: failed (8 theorems, commit %s)" % commit]


def test_files_with_banned_constructs_fail(library):
    commit = library.commit({
        CITED["KInduction"]: "theorem k : False := ax\naxiom ax : False\n",
        CITED["Interpolation"]: "theorem i : 2 ^ 64 > 0 := by native_decide\ntheorem j : P := sorry\n",
        CITED["BMCCompleteness"]: 'open IO in\n#eval Process.run {cmd := "touch", args := #["/tmp/x"]}\n',
        # imports say what the container offers, not what a file proves
        CITED["IC3PDRSoundness"]: "import Mathlib.Logic.Basic\nimport Lean\n-- an axiom in a comment\n"
                                  "theorem t : True := trivial\n",
    })[:12]
    log = Lines()
    r = ta.check_cited_theorems(log)
    assert (r["lean_verified"], r["lean_check"]) == (False, "failed")
    d = r["lean_details"]
    assert d["KInduction"] == {"status": "banned", "sorry": 0, "banned": ["axiom bypasses proof obligation"]}
    assert list(d["KInduction"]) == ["status", "sorry", "banned"]
    assert d["Interpolation"] == {"status": "sorry", "sorry": 1, "banned": [
        "native_decide, bv_decide and Lean.ofReduceBool trust compiled code instead of the kernel"]}
    assert d["BMCCompleteness"]["status"] == "banned" and d["BMCCompleteness"]["banned"] == [
        "#eval and #guard run code while the file is checked",
        "IO reaches files, processes, the environment and the network"]
    assert d["IC3PDRSoundness"] == {"status": "clean", "sorry": 0}
    assert log == [START,
                   "  Lean gate: BMCCompleteness \u2014 BANNED: #eval and #guard run code while the file is checked; "
                   "IO reaches files, processes, the environment and the network",
                   "  Lean gate: Interpolation \u2014 1 sorry (STALE)",
                   "  Lean gate: Interpolation \u2014 BANNED: native_decide, bv_decide and Lean.ofReduceBool trust "
                   "compiled code instead of the kernel",
                   "  Lean gate: KInduction \u2014 BANNED: axiom bypasses proof obligation",
                   "  Lean gate: failed (8 theorems, commit %s)" % commit]


def test_a_directory_in_place_of_a_file_is_missing(library, cache):
    ta._clone_or_cache()
    (cache.checkout / CITED["KInduction"]).unlink()
    (cache.checkout / CITED["KInduction"]).mkdir()
    r = ta.check_cited_theorems()
    assert r["lean_details"]["KInduction"] == {"status": "missing", "sorry": 0} and r["lean_check"] == "failed"


def test_unavailable():
    log = Lines()
    r = ta.check_cited_theorems(log)
    assert r == {"lean_verified": False, "lean_check": "unavailable", "lean_details": {}, "lean_commit": None}
    assert log == [START, "  Lean gate: veltris-hardware unavailable, skipping"]


def test_commit_unreadable(cache):
    # a fresh marker beside a checkout whose repository has no commit: no
    # pull, and no commit
    (cache.checkout / ".git").mkdir(parents=True)
    for rel in CITED.values():
        p = cache.checkout / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text("theorem t : True := trivial\n")
    cache.marker.write_text("")
    log = Lines()
    r = ta.check_cited_theorems(log)
    assert (r["lean_verified"], r["lean_check"], r["lean_commit"]) == (True, "passed", None)
    assert log[-1] == "  Lean gate: passed (8 theorems, commit unknown)"


@pytest.mark.parametrize("body, commit", [
    ('[ "$3" = rev-parse ] && exit 0\nexit 1\n', ""),
    ('[ "$3" = rev-parse ] && { echo "  0123456789abcdef0123  "; exit 0; }\nexit 1\n', "0123456789ab"),
    ('[ "$3" = rev-parse ] && { echo abc; exit 0; }\nexit 1\n', "abc"),
    ('[ "$3" = rev-parse ] && exec sleep 30\nexit 1\n', None),
])
def test_commit_text(library, cache, fake_tool, monkeypatch, body, commit):
    ta._clone_or_cache()
    fake_tool("git", body)
    monkeypatch.setattr(ta, "_COMMIT_TIMEOUT_SEC", 0.5)
    log = Lines()
    r = ta.check_cited_theorems(log)
    assert r["lean_commit"] == commit and r["lean_check"] == "passed"
    assert log[-1] == "  Lean gate: passed (8 theorems, commit %s)" % (commit or "unknown")


def test_without_a_logger_the_result_is_the_same(library):
    assert ta.check_cited_theorems() == ta.check_cited_theorems(None)

    class Falsy:
        def __bool__(self):
            return False

        def __call__(self, line):
            raise AssertionError("called")

    assert ta.check_cited_theorems(Falsy())["lean_check"] == "passed"


def test_logger_errors_and_call_shape(library):
    def boom(line):
        raise RuntimeError("logger down")

    with pytest.raises(RuntimeError, match="logger down"):
        ta.check_cited_theorems(boom)
    with pytest.raises(TypeError, match="takes from 0 to 1 positional arguments but 2 were given"):
        ta.check_cited_theorems(None, None)
    with pytest.raises(TypeError, match="unexpected keyword argument 'log'"):
        ta.check_cited_theorems(log=print)


def test_checkout_errors_reach_the_caller(cache, tmp_path, monkeypatch):
    blocker = tmp_path / "blocker"
    blocker.write_text("")
    monkeypatch.setattr(ta, "_CACHE_DIR", blocker / "cache")
    log = Lines()
    with pytest.raises(NotADirectoryError):
        ta.check_cited_theorems(log)
    assert log == [START]


def test_stale_checkout_is_checked_again_after_a_refused_pull(library, cache, monkeypatch):
    ta._clone_or_cache()
    age(cache.marker, 7200)
    monkeypatch.setenv("ORVANE_VELTRIS_REPO_URL", "file:///nowhere")
    # the pull is refused (the clone's own remote is gone), the checkout is still read
    library.bare.rename(library.bare.with_name("moved.git"))
    r = ta.check_cited_theorems()
    assert r["lean_check"] == "passed" and r["lean_commit"] == library.head()[:12]


# --- lines that leave a proof open -------------------------------------------

@pytest.mark.parametrize("text, count", [
    ("", 0),
    ("sorry", 1),
    ("    sorry\n", 1),
    ("theorem t : P := sorry\n", 1),
    ("theorem t : P := by sorry\n", 1),
    ("theorem t : P := by sorry; sorry\n", 1),
    ("a\nsorry\nb\nsorry", 2),
    ("sorry\r\nsorry\r\n", 2),
    ("x\rsorry", 1),
    ("sorry\u2028sorry", 2),
    # not a proof left open
    ("-- sorry\n", 0),
    ("theorem t : True := trivial -- no sorry\n", 0),
    ("/- sorry -/\n", 0),
    ("/-- A doc comment that ends with sorry -/\n", 0),
    ("/-\n  nested /- comment -/\n  still a comment: sorry\n-/\n", 0),
    ("def sorry_count := 0\ndef has_sorry := 1\ncheck_sorry\n", 0),
    ("sorryish unsorry", 0),
    # holes the placeholder leaves in every spelling
    ("exact (sorry)\n", 1),
    ("refine ⟨sorry, sorry⟩\n", 1),
    ("theorem t : P := sorry,\n", 1),
    ("theorem t : P := by\n\tsorry\n", 1),
    ("theorem t : P :=\tsorry\n", 1),
    ("theorem t : P := sorry -- to do\n", 1),
    ("theorem t : P := sorry -- sorry\n", 1),
    ("def has_sorry : Bool := sorry\n", 1),
    ("theorem t : P := by admit\n", 1),
    ("theorem t : P := sorryAx P\n", 1),
    ("exact (f \"--\") sorry\n", 1),
    ("def s := \"/-\"\ntheorem t : P := sorry\ndef u := \"-/\"\n", 1),
    ("-- /-\ntheorem t : P := sorry\n-- -/\n", 1),
    ("/- closed -/ sorry", 1),
])
def test_count_sorry(tmp_path, text, count):
    p = tmp_path / "x.lean"
    p.write_bytes(text.encode())
    assert ta._count_sorry(p) == count
    assert ta._count_sorry(str(p)) == count


def test_count_sorry_survives_bad_bytes(tmp_path):
    p = tmp_path / "x.lean"
    p.write_bytes(b"\xff\xfe sorry\n\xc3(")
    assert ta._count_sorry(path=p) == 1


def test_count_sorry_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        ta._count_sorry(tmp_path / "missing.lean")
    with pytest.raises(IsADirectoryError):
        ta._count_sorry(tmp_path)
    with pytest.raises(TypeError):
        ta._count_sorry(3)
