"""Stand-in for the host's EBMC wrapper.

`verify` runs the `ebmc` command (the engine stand-in built from tools/ebmc,
found on the PATH that `safe_env_for_ebmc()` gives) on a list of sources
and reads its per-property verdict lines. Verdicts come only from those
lines, cross-checked against the command's exit status; a run that does
not end in one of the three verdict statuses raises `EbmcRunFailure`, and
one that outlives its time limit has its whole process group killed and
raises `EbmcRunTimeoutError`.
"""
import dataclasses
import os
import re
import shutil
import signal
import subprocess
import tempfile

from orvane.security.env_allowlist import safe_env_for_ebmc

__all__ = ["EbmcResult", "EbmcRunFailure", "EbmcRunTimeoutError", "verify", "parse_ebmc_output"]

EXIT_PROVED = 0
EXIT_INCONCLUSIVE = 5
EXIT_ERROR = 6
EXIT_REFUTED = 10

MODES = ("bmc", "k_induction")

_VERDICT_LINE = re.compile(
    r"^\[(?P<name>\S+)\] .*: (?P<verdict>PROVED|REFUTED|INCONCLUSIVE)(?: up to bound \d+)?$")
_CEX_HEAD = re.compile(r"^Counterexample for \[(?P<name>\S+)\], failing in cycle \d+:$")
_ERROR_PREFIX = "ebmc: error: "


class EbmcRunFailure(RuntimeError):
    """The engine could not give verdicts (bad input, a tool error, no engine)."""


class EbmcRunTimeoutError(TimeoutError):
    """The engine did not finish within its time limit; it was killed."""


@dataclasses.dataclass(frozen=True)
class EbmcResult:
    property_verdicts: dict
    proved: int
    refuted: int
    unknown: int
    counterexample: object  # the counterexample text, or None without a refutation
    stdout: str
    stderr: str
    exit_code: int = 0


def parse_ebmc_output(stdout, exit_code):
    """Verdict map and counterexample text of one run's standard output.

    Only the lines after "** Results:" count, and the map must agree with
    the exit status; anything else raises EbmcRunFailure.
    """
    lines = stdout.split("\n")
    try:
        start = lines.index("** Results:") + 1
    except ValueError:
        raise EbmcRunFailure("ebmc printed no results section") from None
    verdicts = {}
    cex_blocks = []
    block = None
    for line in lines[start:]:
        if block is not None:
            if line.startswith("  cycle "):
                block.append(line)
                continue
            cex_blocks.append("\n".join(block))
            block = None
        m = _VERDICT_LINE.match(line)
        if m:
            if m.group("name") in verdicts:
                raise EbmcRunFailure("ebmc reported property %s twice" % m.group("name"))
            verdicts[m.group("name")] = m.group("verdict")
            continue
        if _CEX_HEAD.match(line):
            block = [line]
    if block is not None:
        cex_blocks.append("\n".join(block))
    values = list(verdicts.values())
    refuted = values.count("REFUTED")
    open_ = values.count("INCONCLUSIVE")
    expected = EXIT_REFUTED if refuted else (EXIT_INCONCLUSIVE if open_ or not values else EXIT_PROVED)
    if exit_code != expected:
        raise EbmcRunFailure(
            "ebmc exit status %d does not match its verdicts %r" % (exit_code, verdicts))
    return verdicts, ("\n".join(cex_blocks) if cex_blocks else None)


def _ebmc_command(files, top_module, bound, mode, reset_expr):
    cmd = ["ebmc"]
    for f in files:
        # Absolute, so that no file name can be read as an option.
        cmd.append(os.path.abspath(os.fspath(f)))
    cmd += ["--bound", str(bound), "--module", top_module]
    if reset_expr:
        cmd += ["--reset", reset_expr]
    if mode == "k_induction":
        cmd.append("--k-induction")
    return cmd


def _run(cmd, env, timeout_sec):
    exe = shutil.which(cmd[0], path=env.get("PATH", ""))
    if exe is None:
        raise EbmcRunFailure("ebmc not found on PATH")
    with tempfile.TemporaryDirectory(prefix="orvane-ebmc-") as scratch:
        env = dict(env, TMPDIR=scratch)
        proc = subprocess.Popen([exe] + cmd[1:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, start_new_session=True)
        try:
            out, err = proc.communicate(timeout=timeout_sec)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.communicate()
            raise EbmcRunTimeoutError("ebmc timed out after %ss" % timeout_sec) from None
        except BaseException:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
            raise
    decode = lambda b: b.decode("utf-8", errors="replace").replace("\r\n", "\n")
    return proc.returncode, decode(out), decode(err)


def verify(files, *, top_module, bound, mode, timeout_sec, reset_expr=None):
    """Run one EBMC check of `files` (a list of source paths) and return an EbmcResult.

    mode "bmc" checks cycles 0..bound; "k_induction" tries induction lengths
    up to bound+1. `reset_expr` ("!rst_n", "rst") holds the reset in cycle 0.
    """
    if isinstance(files, (str, bytes)) or not isinstance(files, (list, tuple)):
        raise TypeError("files must be a list of paths, got %s" % type(files).__name__)
    if not files:
        raise ValueError("files must not be empty")
    if not isinstance(top_module, str):
        raise TypeError("top_module must be str, got %s" % type(top_module).__name__)
    if mode not in MODES:
        raise ValueError("mode must be 'bmc' or 'k_induction', got %r" % (mode,))
    if isinstance(bound, bool) or not isinstance(bound, (int, float)):
        raise TypeError("bound must be a number, got %s" % type(bound).__name__)
    if reset_expr is not None and not isinstance(reset_expr, str):
        raise TypeError("reset_expr must be str or None, got %s" % type(reset_expr).__name__)
    cmd = _ebmc_command(files, top_module, int(bound), mode, reset_expr)
    code, out, err = _run(cmd, safe_env_for_ebmc(), timeout_sec)
    if code not in (EXIT_PROVED, EXIT_INCONCLUSIVE, EXIT_REFUTED):
        msg = err.strip()
        if msg.startswith(_ERROR_PREFIX):
            msg = msg[len(_ERROR_PREFIX):]
        raise EbmcRunFailure(msg or "ebmc exited with status %d" % code)
    verdicts, cex = parse_ebmc_output(out, code)
    values = list(verdicts.values())
    return EbmcResult(property_verdicts=verdicts, proved=values.count("PROVED"),
                      refuted=values.count("REFUTED"), unknown=values.count("INCONCLUSIVE"),
                      counterexample=cex, stdout=out, stderr=err, exit_code=code)
