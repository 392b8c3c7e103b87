"""The Lean runner stand-in: it checks with the `lean` it finds, or says that
there is none."""
import pytest

from orvane.lean import LeanTimeoutError, verify_proof


def test_without_lean_nothing_is_verified(no_tool_path):
    r = verify_proof("theorem t : True := trivial", timeout=5)
    assert (r.compiles, r.verified, r.stderr) == (False, None, "lean binary not found")


def test_lean_sees_the_source(fake_tool, tmp_path):
    seen = tmp_path / "seen.lean"
    fake_tool("lean", 'cp "$1" %s\necho ok\nexit 0\n' % seen)
    r = verify_proof("theorem t : True := trivial\n")
    assert (r.compiles, r.verified, r.stderr) == (True, True, "ok\n")
    assert seen.read_text() == "theorem t : True := trivial\n"


@pytest.mark.parametrize("body, compiles, verified", [
    ("echo \"x.lean:1:8: warning: declaration uses 'sorry'\"; exit 0", True, False),
    ("echo 'error: type mismatch' >&2; exit 1", False, False),
])
def test_outcomes(fake_tool, body, compiles, verified):
    fake_tool("lean", body + "\n")
    r = verify_proof("x")
    assert (r.compiles, r.verified) == (compiles, verified) and r.stderr


def test_lake_when_there_is_no_lean(fake_tool):
    fake_tool("lake", '[ "$1" = env ] && [ "$2" = lean ] && exit 0\nexit 9\n', only=True)
    assert verify_proof("x").compiles is True


def test_timeout_raises(fake_tool):
    fake_tool("lean", "exec sleep 5\n")
    with pytest.raises(LeanTimeoutError, match="lean timed out after 0.3s"):
        verify_proof("x", timeout=0.3)
