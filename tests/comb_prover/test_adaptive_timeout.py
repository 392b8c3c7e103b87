"""The adaptive time limit and the control of the yosys child: the limit
grows with the gold file, and a run past it is killed with its whole
process group."""
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from process_checks import kill_if_alive, process_gone


@pytest.mark.parametrize("text, default, expected", [
    ("", 120, 120),                         # 0 lines
    ("x\n" * 40, 120, 120),
    ("x\n" * 60, 120, 120),                 # a tie goes to the default
    ("x\n" * 61, 120, 122),
    ("x\n" * 150, 120, 300),
    ("a\nb", 3, 4),                         # a last line without a break counts
    ("a\r\nb\r\n", 3, 4),                   # CR LF is one break
    ("a\rb\r", 3, 4),
    ("\n\n\n", 0, 6),                       # empty lines count
    ("a\vb\fc\x1cd\x1de\x1ef\x85g\u2028h\u2029i", 0, 18),
    ("é\n" * 3, 5, 6),
    ("x\n" * 10, -5, 20),
    ("x\n" * 10, 120.7, 120),               # the default is truncated
    ("x\n" * 10, True, 20),
])
def test_limit_from_the_line_count(cp, tmp_path, text, default, expected):
    p = tmp_path / "gold.v"
    p.write_bytes(text.encode())
    assert cp._adaptive_timeout(p, default) == expected
    assert cp._adaptive_timeout(gold_path=str(p), default=default) == expected
    # the count is the host's own: a text-mode read, then splitlines()
    with open(p) as f:
        assert expected == max(int(default), 2 * len(f.read().splitlines()))
    assert type(cp._adaptive_timeout(p, default)) is int


@pytest.mark.parametrize("make_path", [
    lambda d: d / "missing.v",
    lambda d: d,                                        # a directory
    lambda d: (d / "latin1.v").write_bytes(b"\xe9\n" * 100) and d / "latin1.v",  # does not decode
    lambda d: 42,                                       # not a path
    lambda d: None,
    lambda d: str(d / "a\0b.v"),
    lambda d: "",
], ids=["missing", "directory", "not_utf8", "int", "none", "nul", "empty"])
def test_unreadable_gold_gives_the_default(cp, tmp_path, make_path):
    assert cp._adaptive_timeout(make_path(tmp_path), 77.9) == 77


def test_bytes_and_path_objects_are_paths(cp, tmp_path):
    p = tmp_path / "g.v"
    p.write_text("a\n" * 70)
    assert cp._adaptive_timeout(os.fsencode(p), 120) == 140
    assert cp._adaptive_timeout(pathlib.PurePosixPath(p), 120) == 140


@pytest.mark.parametrize("args, kwargs, error", [
    (("g.v", "120"), {}, "Argument 'default' has incorrect type (expected int, got str)"),
    (("g.v", None), {}, "Argument 'default' has incorrect type (expected int, got NoneType)"),
    (("g.v",), {}, "missing 1 required positional argument: 'default'"),
    (("g.v", 1, 2), {}, "takes 2 positional arguments but 3 were given"),
    (("g.v",), {"default": 1, "other": 2}, "got an unexpected keyword argument 'other'"),
])
def test_helper_argument_errors(cp, args, kwargs, error):
    with pytest.raises(TypeError) as e:
        cp._adaptive_timeout(*args, **kwargs)
    assert error in str(e.value)


# The run past its limit.

HANG_WITH_GRANDCHILD = """\
sleep 600 &
echo $! > "{d}/grandchild.pid"
echo $$ > "{d}/child.pid"
echo "10. Executing EQUIV_STATUS pass."
echo "Found 9 \\$equiv cells in equiv:"
echo "  Of those cells 9 are proven and 0 are unproven."
echo "  Equivalence successfully proven!"
sleep 600
"""


def test_hung_yosys_and_its_grandchild_are_killed_at_the_grown_limit(cp, fake_tool, gold_file, tmp_path):
    fake_tool("yosys", HANG_WITH_GRANDCHILD.format(d=tmp_path))
    gold = gold_file(1)  # 1 line: the base limit of 1 s grows to 2 s
    t0 = time.monotonic()
    r = cp.verify_combo_equiv(gold_path=gold, gate_path=gold, gold_module="gold", gate_module="gate", timeout_sec=1)
    took = time.monotonic() - t0
    pids = [int((tmp_path / n).read_text()) for n in ("child.pid", "grandchild.pid")]
    try:
        assert (r.proved, r.refuted, r.proven_cells, r.unproven_cells) == (False, False, 0, 0)
        assert r.method == "comb_prover"
        assert r.detail == "yosys timed out after 2s"
        # Stopped at the grown limit, not at the fake's own end (600 s).
        assert 2.0 <= r.elapsed_seconds <= took < 60
        assert all(process_gone(p) for p in pids)
    finally:
        for p in pids:
            kill_if_alive(p)


def test_default_limit_names_the_effective_limit(cp, fake_tool, gold_file, monkeypatch):
    # 150 gold lines and the default base of 120 s give 300 s; a patched helper
    # keeps the wait short while the text shows the effective limit.
    fake_tool("yosys", "sleep 600\n")
    gold = gold_file(150)
    assert cp._adaptive_timeout(gold, 120) == 300
    real = cp._adaptive_timeout
    limits = []
    monkeypatch.setattr(cp, "_adaptive_timeout", lambda p, d: limits.append(real(p, d)) or 0)
    r = cp.verify_combo_equiv(gold_path=gold, gate_path=gold, gold_module="gold", gate_module="gate")
    assert limits == [300]
    # Stopped at that limit, not at the effective one (300 s) or the fake's own end (600 s).
    assert r.detail == "yosys timed out after 0s" and r.elapsed_seconds < 60


def test_concurrent_timeouts_kill_only_their_own_groups(cp, proof_stub, gold_file, tmp_path):
    # A yosys that finishes while another one is killed beside it.
    proof_stub('if [ -f "{d}/hang" ]; then rm "{d}/hang"; sleep 600; fi\n'
               'sleep 1.5\necho "10. Executing EQUIV_STATUS pass."\n'
               'echo "Found 1 \\$equiv cells in equiv:"\n'
               'echo "  Of those cells 1 are proven and 0 are unproven."\n'.format(d=tmp_path))
    (tmp_path / "hang").write_text("")
    gold = gold_file(1)  # 1 line: a base limit of 1 s grows to 2 s
    results = []

    def run():
        results.append(cp.verify_combo_equiv(gold_path=gold, gate_path=gold, gold_module="gold",
                                             gate_module="gate", timeout_sec=1))

    t = threading.Thread(target=run)
    t.start()
    time.sleep(0.2)
    slow = cp.verify_combo_equiv(gold_path=gold, gate_path=gold, gold_module="gold", gate_module="gate",
                                 timeout_sec=10)
    t.join()
    assert results[0].detail == "yosys timed out after 2s"
    assert slow.proved and slow.proven_cells == 1


SHIM = r"""
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
int killpg(int pgrp, int sig) {
    (void)pgrp; (void)sig;
    const char* mark = getenv("KILLPG_MARK");
    if (mark) { int fd = open(mark, O_WRONLY | O_CREAT, 0644); if (fd >= 0) close(fd); }
    errno = EPERM;
    return -1;
}
"""


def test_when_the_group_kill_fails_the_child_alone_is_killed(tmp_path, fake_tool, gold_file):
    # The group kill can only fail by fault injection: a killpg that always
    # fails, preloaded into a host interpreter of its own.
    src = tmp_path / "shim.c"
    src.write_text(SHIM)
    shim = tmp_path / "shim.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(shim), str(src)], check=True)
    # The child alone is killed, so its own sleeping child outlives the call;
    # the test ends that one itself.
    fake_tool("yosys", 'sleep 600 &\necho $! > "{d}/sleep.pid"\necho $$ > "{d}/child.pid"\nwait\n'.format(d=tmp_path))
    gold = gold_file(0)
    code = textwrap.dedent("""
        from orvane.sec.closed_loop import comb_prover as cp
        r = cp.verify_combo_equiv(gold_path=%r, gate_path=%r, gold_module="gold", gate_module="gate", timeout_sec=1)
        print(r.detail)
    """ % (str(gold), str(gold)))
    env = dict(os.environ, LD_PRELOAD=str(shim), KILLPG_MARK=str(tmp_path / "killpg.called"))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=30)
    child = int((tmp_path / "child.pid").read_text())
    sleeper = int((tmp_path / "sleep.pid").read_text())
    try:
        assert out.returncode == 0, out.stderr
        assert out.stdout.strip() == "yosys timed out after 1s"
        assert (tmp_path / "killpg.called").exists()
        assert process_gone(child)
        assert not process_gone(sleeper, wait=0)  # the group was not signalled
    finally:
        kill_if_alive(child)
        kill_if_alive(sleeper)


def test_a_negative_limit_has_already_passed(cp, fake_tool, tmp_path):
    # An unreadable gold keeps the negative base limit: never "no limit", the
    # child is killed at once.
    fake_tool("yosys", "sleep 600\n")
    gold = tmp_path / "missing.v"
    r = cp.verify_combo_equiv(gold_path=gold, gate_path=gold, gold_module="gold", gate_module="gate", timeout_sec=-5)
    # Stopped at once, not at the fake's own end (600 s).
    assert r.detail == "yosys timed out after -5s" and r.elapsed_seconds < 60
