"""Stand-in for the host's Lean runner.

`verify_proof(source, timeout=60)` type-checks one Lean source text: it
writes the text into a private temporary directory and runs `lean` on it
(`lake env lean` when only `lake` is on PATH), within `timeout` seconds. The
result says whether the file passed (`compiles`), whether it passed without
Lean reporting a use of `sorry` (`verified`), and what Lean printed
(`stderr`, both of its output streams). Lean is not installed here: without
it the result says so and verifies nothing (`verified` is None). A check that
runs out of time raises `LeanTimeoutError`.
"""
import dataclasses
import os
import shutil
import subprocess
import tempfile

__all__ = ["LeanTimeoutError", "LeanVerifyResult", "verify_proof"]

_SORRY_WARNING = "declaration uses 'sorry'"


class LeanTimeoutError(TimeoutError):
    """The Lean check ran out of time (the child was killed)."""


@dataclasses.dataclass(frozen=True)
class LeanVerifyResult:
    compiles: bool
    verified: object  # True, False, or None when no check ran
    stderr: str


def _lean_command():
    lean = shutil.which("lean")
    if lean:
        return [lean]
    lake = shutil.which("lake")
    if lake:
        return [lake, "env", "lean"]
    return None


def verify_proof(source, timeout=60):
    cmd = _lean_command()
    if cmd is None:
        return LeanVerifyResult(compiles=False, verified=None, stderr="lean binary not found")
    with tempfile.TemporaryDirectory(prefix="orvane-lean-") as work:
        path = os.path.join(work, "Proof.lean")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        try:
            run = subprocess.run(cmd + [path], cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                                 text=True, errors="replace", timeout=timeout)
        except subprocess.TimeoutExpired:
            raise LeanTimeoutError("lean timed out after %ss" % timeout) from None
    output = run.stdout + run.stderr
    compiles = run.returncode == 0
    return LeanVerifyResult(compiles=compiles, verified=compiles and _SORRY_WARNING not in output, stderr=output)
