"""The witness formaliser: the file it writes, and the verdict of the host's
Lean check in every case."""
import os
import pathlib
import shutil
import sys
import types

import pytest

import orvane.lean
from orvane.sec.closed_loop import _claim_writer as cw

NO_LEAN = "lean binary not found; skipping verify_proof"


def witness(label="sec_miter.full_match", **over):
    values = dict(property_label=label, claim_text="gold == gate", engine="ebmc", bound=8, log_path="/l/ebmc.out")
    values.update(over)
    return cw.ProvedWitness(**values)


@pytest.fixture
def lean_on_path(fake_tool):
    """A `lean` that accepts every file (the runner may be scripted on top)."""
    return fake_tool("lean", "exit 0\n")


class Runner:
    """Stands in for the host's verify_proof: records its calls and answers
    with `answer` (an object, or an exception to raise)."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer


@pytest.fixture
def runner(monkeypatch, lean_on_path):
    def install(answer):
        r = Runner(answer)
        monkeypatch.setattr(orvane.lean, "verify_proof", r)
        return r
    return install


def test_writes_the_rendered_file(tmp_path, no_tool_path):
    w = witness()
    r = cw.formalize_witness(w, tmp_path / "out")
    path = tmp_path / "out" / "sec_miter_full_match.lean"
    assert r.lean_path == str(path)
    assert path.read_text() == cw._build_lean_file(w)
    assert (r.verified_well_typed, r.verify_detail) == (None, NO_LEAN)
    assert (r.theorem_name, r.engine, r.kind) == ("sec_miter_full_match", "ebmc", "claim_only")
    assert type(r.elapsed_sec) is float and r.elapsed_sec >= 0
    assert sorted(os.listdir(tmp_path / "out")) == ["sec_miter_full_match.lean"]


def test_verify_off_probes_nothing(tmp_path, monkeypatch):
    def no_probe(*a):
        raise AssertionError("the search path was probed")

    monkeypatch.setattr(shutil, "which", no_probe)
    monkeypatch.setitem(sys.modules, "orvane.lean", None)
    r = cw.formalize_witness(witness(), tmp_path, verify=False)
    assert (r.verified_well_typed, r.verify_detail, r.kind) == (None, None, "claim_only")
    assert pathlib.Path(r.lean_path).is_file()
    r = cw.formalize_witness(witness(), tmp_path, verify=0)
    assert r.verify_detail is None


def test_real_runner_checks_the_file_as_written(tmp_path, fake_tool):
    seen = tmp_path / "seen.lean"
    fake_tool("lean", 'cp "$1" %s\necho "Proof.lean:1:0: warning: unused variable"\nexit 0\n' % seen)
    w = witness(claim_text="carriage\rreturn stays")
    r = cw.formalize_witness(w, tmp_path / "out")
    assert r.verified_well_typed is True
    assert r.verify_detail == "Proof.lean:1:0: warning: unused variable\n"
    assert seen.read_bytes() == pathlib.Path(r.lean_path).read_bytes()
    assert b"carriage\rreturn" in seen.read_bytes()


def test_real_runner_reports_a_failed_check(tmp_path, fake_tool):
    fake_tool("lean", "echo 'error: unknown identifier' >&2\nexit 1\n")
    r = cw.formalize_witness(witness(), tmp_path)
    assert (r.verified_well_typed, r.verify_detail) == (False, "error: unknown identifier\n")


def test_only_lake_on_path_runs_the_check(tmp_path, fake_tool):
    fake_tool("lake", '[ "$1" = env ] && [ "$2" = lean ] && exit 0\nexit 3\n', only=True)
    assert cw._lean_present() is True
    r = cw.formalize_witness(witness(), tmp_path)
    assert r.verified_well_typed is True and r.verify_detail == ""


def test_lean_present(no_tool_path, fake_tool):
    assert cw._lean_present() is False
    fake_tool("lean", "exit 0\n")
    assert cw._lean_present() is True


def result(**attrs):
    return types.SimpleNamespace(**attrs)


class Boom:
    @property
    def compiles(self):
        raise RuntimeError("attribute failed")


@pytest.mark.parametrize("answer, verdict, detail", [
    (result(compiles=True, verified=False, stderr=""), True, ""),
    (result(compiles=True, stderr="warn"), True, "warn"),
    (result(compiles=False, verified=None, stderr="no"), None, "no"),
    (result(compiles=None, verified=True), True, ""),
    (result(compiles=0, verified=False, stderr=None), False, ""),
    (result(compiles=False), False, ""),
    (result(), False, ""),
    (result(compiles=False, stderr=42), False, "42"),
    (result(compiles=False, stderr="e" * 800), False, "e" * 500),
    (result(compiles=1), False, "verify_proof raised TypeError: Expected bool, got int"),
    (result(compiles=False, verified="yes"), False, "verify_proof raised TypeError: Expected bool, got str"),
    (result(compiles=False, verified=0), False, "verify_proof raised TypeError: Expected bool, got int"),
    (Boom(), False, "verify_proof raised RuntimeError: attribute failed"),
    (orvane.lean.LeanTimeoutError("lean timed out after 60s"), False,
     "verify_proof raised LeanTimeoutError: lean timed out after 60s"),
    (ValueError("x" * 900), False, ("verify_proof raised ValueError: " + "x" * 900)[:500]),
    (ValueError("lone \ud800"), False, "verify_proof raised ValueError: lone \ud800"),
])
def test_verdicts(tmp_path, runner, answer, verdict, detail):
    r = runner(answer)
    out = cw.formalize_witness(witness(), tmp_path)
    assert (out.verified_well_typed, out.verify_detail, out.kind) == (verdict, detail, "claim_only")
    [(args, kwargs)] = r.calls
    assert args == (pathlib.Path(out.lean_path).read_text(),) and kwargs == {"timeout": 60}


def test_missing_host_module_or_runner(tmp_path, monkeypatch, lean_on_path):
    monkeypatch.setitem(sys.modules, "orvane.lean", None)
    r = cw.formalize_witness(witness(), tmp_path)
    assert r.verified_well_typed is False
    assert r.verify_detail == "verify_proof raised ModuleNotFoundError: import of orvane.lean halted; None in sys.modules"
    monkeypatch.setitem(sys.modules, "orvane.lean", types.ModuleType("orvane.lean"))
    r = cw.formalize_witness(witness(), tmp_path)
    assert r.verify_detail.startswith("verify_proof raised ImportError: cannot import name 'verify_proof'")
    assert pathlib.Path(r.lean_path).is_file()


def test_interrupts_are_not_caught(tmp_path, runner):
    runner(KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        cw.formalize_witness(witness(), tmp_path)


@pytest.mark.parametrize("given, passed", [(30.9, 30), (True, 1), (-2.5, -2), (7, 7)])
def test_timeout_is_truncated(tmp_path, runner, given, passed):
    r = runner(result(compiles=True))
    cw.formalize_witness(witness(), tmp_path, verify_timeout_sec=given)
    assert r.calls[0][1] == {"timeout": passed} and type(r.calls[0][1]["timeout"]) is int


def test_bad_timeout_touches_nothing(tmp_path):
    with pytest.raises(TypeError, match=r"Argument 'verify_timeout_sec' has incorrect type \(expected int, got str\)"):
        cw.formalize_witness(witness(), tmp_path / "new", verify_timeout_sec="5")
    assert not (tmp_path / "new").exists()


@pytest.mark.parametrize("call, match", [
    (lambda w, d: cw.formalize_witness(w, d, True), "takes 2 positional arguments but 3 were given"),
    (lambda w, d: cw.formalize_witness(w), "missing 1 required positional argument: 'output_dir'"),
    (lambda w, d: cw.formalize_witness(output_dir=d), "missing 1 required positional argument: 'witness'"),
    (lambda w, d: cw.formalize_witness(bridge_label="b", bridge_sv_expression="e", gold_module="g",
                                       gate_module="h"),
     "formalize_witness\\(\\) got an unexpected keyword argument 'bridge_label'"),
    (lambda w, d: cw.formalize_witness(w, d, timeout=3), "unexpected keyword argument 'timeout'"),
])
def test_call_shape_errors_write_nothing(tmp_path, call, match):
    with pytest.raises(TypeError, match=match):
        call(witness(), tmp_path / "new")
    assert not (tmp_path / "new").exists()


def test_keywords_and_duck_witness(tmp_path, no_tool_path):
    class Duck:
        property_label, claim_text, engine, bound, log_path = "D.x", "c", "e", None, "l"

    r = cw.formalize_witness(output_dir=str(tmp_path), witness=Duck(), verify=True, verify_timeout_sec=5)
    assert r.lean_path == str(tmp_path / "d_x.lean") and r.engine == "e"


def test_relative_and_empty_output_dir(tmp_path, monkeypatch, no_tool_path):
    monkeypatch.chdir(tmp_path)
    r = cw.formalize_witness(witness(), "rel/dir")
    assert r.lean_path == str(tmp_path / "rel" / "dir" / "sec_miter_full_match.lean")
    r = cw.formalize_witness(witness("cwd"), "")
    assert r.lean_path == str(tmp_path / "cwd.lean")


def test_output_dir_links_are_resolved(tmp_path, no_tool_path):
    (tmp_path / "real").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "real")
    r = cw.formalize_witness(witness(), tmp_path / "link" / "a" / "b")
    assert r.lean_path == str(tmp_path / "real" / "a" / "b" / "sec_miter_full_match.lean")


def test_output_dir_must_be_a_path(tmp_path):
    with pytest.raises(TypeError):
        cw.formalize_witness(witness(), 3, verify=False)


def test_output_dir_that_is_a_file(tmp_path):
    f = tmp_path / "file"
    f.write_text("keep")
    with pytest.raises(FileExistsError):
        cw.formalize_witness(witness(), f, verify=False)
    with pytest.raises(NotADirectoryError):
        cw.formalize_witness(witness(), f / "sub", verify=False)
    assert f.read_text() == "keep"


def test_same_identifier_replaces_the_file(tmp_path, no_tool_path):
    out = tmp_path / "out"
    a = cw.formalize_witness(witness("a.b", claim_text="first"), out)
    b = cw.formalize_witness(witness("a_b", claim_text="second"), out)
    assert a.lean_path == b.lean_path == str(out / "a_b.lean")
    assert "second" in pathlib.Path(b.lean_path).read_text() and "first" not in pathlib.Path(b.lean_path).read_text()
    assert os.listdir(out) == ["a_b.lean"]


def test_hostile_labels_stay_inside_the_directory(tmp_path):
    out = tmp_path / "out"
    for label in ("../../escape", "/etc/passwd", "..", ".", "a/../../b"):
        r = cw.formalize_witness(witness(label), out, verify=False)
        assert pathlib.Path(r.lean_path).parent == out
    assert sorted(os.listdir(out)) == ["a_b.lean", "anonymous_witness.lean", "escape.lean", "etc_passwd.lean"]
    assert sorted(os.listdir(tmp_path)) == ["out"]


def test_a_link_in_place_of_the_file_is_replaced_not_followed(tmp_path, no_tool_path):
    target = tmp_path / "outside.txt"
    target.write_text("precious")
    out = tmp_path / "out"
    out.mkdir()
    (out / "sec_miter_full_match.lean").symlink_to(target)
    r = cw.formalize_witness(witness(), out, verify=False)
    assert target.read_text() == "precious"
    assert not os.path.islink(r.lean_path) and "theorem sec_miter_full_match" in pathlib.Path(r.lean_path).read_text()


@pytest.mark.parametrize("over, error", [
    (dict(label=None), TypeError),
    (dict(engine=None), TypeError),
    (dict(claim_text=b"c"), TypeError),
    (dict(claim_text="lone \ud800 surrogate"), UnicodeEncodeError),
])
def test_bad_witness_writes_no_file(tmp_path, over, error):
    out = tmp_path / "out"
    with pytest.raises(error):
        cw.formalize_witness(witness(**over), out, verify=False)
    # the directory comes first; no file, whole or partial, follows
    assert out.is_dir() and os.listdir(out) == []


def test_label_error_names_label(tmp_path):
    with pytest.raises(TypeError, match="Argument 'label'"):
        cw.formalize_witness(witness(label=7), tmp_path)


def test_unwritable_directory_raises(tmp_path):
    if os.geteuid() == 0:
        # root writes anywhere; a directory in place of the file fails alike
        (tmp_path / "sec_miter_full_match.lean").mkdir()
        with pytest.raises(OSError):
            cw.formalize_witness(witness(), tmp_path, verify=False)
        assert os.listdir(tmp_path) == ["sec_miter_full_match.lean"]
        return
    tmp_path.chmod(0o500)
    try:
        with pytest.raises(PermissionError):
            cw.formalize_witness(witness(), tmp_path, verify=False)
    finally:
        tmp_path.chmod(0o700)
