"""The EBMC audit capture: a real run of the engine stand-in, a missing ebmc and stand-ins for hangs."""
import os
import pathlib
import shlex
import subprocess

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]


def bin_dir():
    return pathlib.Path(os.environ.get("ORVANE_BIN_DIR", REPO / "build" / "bin"))



def capture(ps, work, label="bmc", **kw):
    args = dict(miter_path="m.sv", gold_path="g.v", gate_path="t.v", work_dir=work, mode="bmc", bound=20,
                top_module="top", reset_expr="!rst_n", timeout_sec=30, label=label)
    args.update(kw)
    assert ps.capture_ebmc_subprocess(**args) is None


def files(work, label="bmc"):
    return {s: (pathlib.Path(work) / ("ebmc_%s.%s" % (label, s))).read_bytes().decode()
            for s in ("cmdline", "stdout", "stderr", "exitcode")}


def test_real_engine_refutation_and_proof(ps, seq_miter, tmp_path):
    miter, gold, gate = seq_miter("late14_gold", "late14_gate", 4)
    capture(ps, tmp_path, miter_path=miter, gold_path=gold, gate_path=gate, top_module="sec_miter", label="bmc")
    f = files(tmp_path)
    ebmc = (bin_dir() / "ebmc").resolve()
    assert f["cmdline"] == "%s %s %s %s --bound 20 --module sec_miter --reset '!rst_n'\n" % (ebmc, miter, gold, gate)
    assert f["exitcode"] == "10\n" and f["stderr"] == ""
    assert "[sec_miter.full_match] assert (%s:6): REFUTED" % miter.name in f["stdout"]
    assert "Counterexample for [sec_miter.full_match], failing in cycle 14:" in f["stdout"]
    miter, gold, gate = seq_miter("counter_gold", "counter_gate", 3, en=True)
    capture(ps, tmp_path, miter_path=miter, gold_path=gold, gate_path=gate, top_module="sec_miter", mode="k_induction",
            bound=8, label="kind ok")
    f = files(tmp_path, "kind_ok")
    assert f["cmdline"].endswith(" --bound 8 --module sec_miter --reset '!rst_n' --k-induction\n")
    assert f["exitcode"] == "0\n" and "VERIFICATION SUCCESSFUL" in f["stdout"]


def test_the_command_line_pastes_into_a_shell(ps, seq_miter, tmp_path):
    # Run as written (the engine's own path, the reset quoted against history
    # expansion, a path with a blank kept one word), it gives the same verdict.
    spaced = tmp_path / "with blank"
    spaced.mkdir()
    miter, gold, gate = seq_miter("late14_gold", "late14_gate", 4)
    moved = spaced / miter.name
    moved.write_text(miter.read_text())
    capture(ps, tmp_path, miter_path=moved, gold_path=gold, gate_path=gate, top_module="sec_miter", label="bmc")
    line = files(tmp_path)["cmdline"]
    words = shlex.split(line)
    assert words[0] == str((bin_dir() / "ebmc").resolve()) and words[1] == str(moved)
    again = subprocess.run(["bash", "-i", "-c", line], capture_output=True, text=True, cwd="/", timeout=120,
                           env=dict(os.environ, HISTFILE="/dev/null"))
    assert again.returncode == 10 and again.stdout == files(tmp_path)["stdout"]


def test_real_engine_error_is_recorded(ps, tmp_path):
    missing = tmp_path / "absent.sv"
    capture(ps, tmp_path, miter_path=missing, top_module="sec_miter")
    f = files(tmp_path)
    assert f["exitcode"] == "6\n" and f["stderr"].startswith("ebmc: error: ")


ECHO = """
printf 'out:%s\\n' "$*"
printf 'line1\\r\\nline2\\r' 
printf 'err text\\n' >&2
exit 10
"""


def test_finished_run_is_recorded(ps, fake_tool, tmp_path):
    fake_tool("ebmc", ECHO)
    capture(ps, tmp_path / "new" / "dir", mode="k_induction")
    f = files(tmp_path / "new" / "dir")
    assert f["cmdline"] == "%s m.sv g.v t.v --bound 20 --module top --reset '!rst_n' --k-induction\n" % (
        tmp_path / "fakebin" / "ebmc")
    assert f["stdout"] == "out:m.sv g.v t.v --bound 20 --module top --reset !rst_n --k-induction\nline1\nline2\n"
    assert f["stderr"] == "err text\n"
    assert f["exitcode"] == "10\n"


@pytest.mark.parametrize("mode", ["bmc", "K_INDUCTION", "", "k-induction"])
def test_other_modes_add_no_switch(ps, fake_tool, tmp_path, mode):
    fake_tool("ebmc", "exit 0\n")
    capture(ps, tmp_path, mode=mode, bound=True, timeout_sec=5.9, miter_path=tmp_path / "a b.sv")
    f = files(tmp_path)
    assert f["cmdline"] == "%s '%s' g.v t.v --bound 1 --module top --reset '!rst_n'\n" % (
        tmp_path / "fakebin" / "ebmc", tmp_path / "a b.sv")
    assert f["exitcode"] == "0\n" and f["stdout"] == "" and f["stderr"] == ""


@pytest.mark.parametrize("label, safe", [
    ("bmc", "bmc"), ("k ind/../x", "k_ind____x"), ("caf\u00e9", "caf_"), ("", ""), ("a" * 70, "a" * 64),
    ("r-1_ok", "r-1_ok"),
])
def test_labels(ps, fake_tool, tmp_path, label, safe):
    fake_tool("ebmc", "exit 0\n")
    capture(ps, tmp_path, label=label)
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("ebmc_")) == [
        "ebmc_%s.%s" % (safe, s) for s in ("cmdline", "exitcode", "stderr", "stdout")]


def test_missing_ebmc(ps, tmp_path, monkeypatch):
    empty = tmp_path / "empty"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))
    monkeypatch.delenv("ORVANE_BIN_DIR", raising=False)
    capture(ps, tmp_path)
    f = files(tmp_path)
    assert f["stdout"] == ""
    assert f["stderr"] == "[capture] subprocess error: FileNotFoundError: [Errno 2] No such file or directory: 'ebmc'\n"
    assert f["exitcode"] == "-2\n"


def test_timeout_keeps_partial_output(ps, fake_tool, tmp_path):
    fake_tool("ebmc", "printf 'started\\r\\n'\nprintf 'warn\\n' >&2\nsleep 30\n")
    capture(ps, tmp_path, timeout_sec=1)
    f = files(tmp_path)
    assert f["stdout"] == "started\r\n"
    assert f["stderr"] == "warn\n\n[capture] subprocess.TimeoutExpired after 1s\n"
    assert f["exitcode"] == "-1\n"


def test_timeout_with_output_that_is_not_utf8_still_writes_all_files(ps, fake_tool, tmp_path):
    fake_tool("ebmc", "printf 'ok \\377\\376 end\\n'\nprintf '\\303' >&2\nsleep 30\n")
    capture(ps, tmp_path, timeout_sec=1)
    f = files(tmp_path)
    assert f["stdout"] == "ok \ufffd\ufffd end\n"
    assert f["stderr"] == "\ufffd\n[capture] subprocess.TimeoutExpired after 1s\n"
    assert f["exitcode"] == "-1\n"


def test_finished_output_that_is_not_utf8_is_a_capture_error(ps, fake_tool, tmp_path):
    fake_tool("ebmc", "printf 'a\\r\\n\\377'\nexit 0\n")
    capture(ps, tmp_path)
    f = files(tmp_path)
    assert f["stdout"] == "" and f["exitcode"] == "-2\n"
    assert f["stderr"] == ("[capture] subprocess error: UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff "
                           "in position 3: invalid start byte\n")


def test_environment_comes_from_the_allow_list(ps, fake_tool, tmp_path, monkeypatch):
    fake_tool("ebmc", "env\n")
    monkeypatch.setenv("MORWEND_SYNC_TOKEN", "secret-value")
    capture(ps, tmp_path)
    assert "secret-value" not in files(tmp_path)["stdout"]

    def broken():
        raise RuntimeError("no env")
    monkeypatch.setattr(ps, "safe_env_for_ebmc", broken)
    capture(ps, tmp_path)
    f = files(tmp_path)
    assert (f["stdout"], f["stderr"], f["exitcode"]) == ("", "[capture] subprocess error: RuntimeError: no env\n",
                                                         "-2\n")


def test_later_capture_replaces_and_other_labels_stay(ps, fake_tool, tmp_path):
    fake_tool("ebmc", "echo one\n")
    capture(ps, tmp_path, label="a")
    capture(ps, tmp_path, label="b")
    fake_tool("ebmc", "echo two\n")
    capture(ps, tmp_path, label="a")
    assert files(tmp_path, "a")["stdout"] == "two\n" and files(tmp_path, "b")["stdout"] == "one\n"


def test_work_dir_that_cannot_be_made(ps, fake_tool, tmp_path):
    fake_tool("ebmc", "exit 0\n")
    blocker = tmp_path / "file"
    blocker.write_text("x")
    with pytest.raises(OSError):
        capture(ps, blocker / "sub")


@pytest.mark.parametrize("kw", [
    {"mode": None}, {"top_module": b"top"}, {"reset_expr": 1}, {"label": None}, {"bound": None},
    {"bound": "20"}, {"timeout_sec": None}, {"timeout_sec": "5"},
])
def test_argument_errors_touch_nothing(ps, tmp_path, kw):
    with pytest.raises(TypeError):
        capture(ps, tmp_path / "w", **kw)
    assert not (tmp_path / "w").exists()
    with pytest.raises(TypeError):
        ps.capture_ebmc_subprocess("m.sv")


@pytest.mark.parametrize("body, sigchld_ignored, error", [
    # With SIGCHLD ignored the child's status cannot be collected: a failed
    # run, never a status the engine did not give.
    ("echo verdict\nexit 10\n", True, "ChildProcessError: [Errno 10] No child processes: 'ebmc'"),
    # Output past the limit stops the run; nothing it printed is kept.
    ("echo PROVED\nhead -c 300000000 /dev/zero\nexit 0\n", False,
     "RuntimeError: ebmc output passed the limit of 268435456 bytes; the run was stopped"),
])
def test_runs_without_a_status_of_their_own_are_capture_errors(ps, fake_tool, tmp_path, python_child, body,
                                                                 sigchld_ignored, error):
    fake_tool("ebmc", body)
    if sigchld_ignored:
        python_child("import signal\n"
                     "from orvane.sec.closed_loop import proof_stages as ps\n"
                     "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                     "ps.capture_ebmc_subprocess(miter_path='m.sv', gold_path='g.v', gate_path='t.v', work_dir=%r,\n"
                     "    mode='bmc', bound=20, top_module='top', reset_expr='!rst_n', timeout_sec=30, label='bmc')\n"
                     % str(tmp_path))
    else:
        capture(ps, tmp_path)
    f = files(tmp_path)
    assert (f["stdout"], f["stderr"], f["exitcode"]) == ("", "[capture] subprocess error: %s\n" % error, "-2\n")


def test_a_timed_out_engine_leaves_nothing_in_the_temporary_directory(ps, tmp_path, monkeypatch):
    # A check that takes far longer than its limit: the engine is killed in
    # the middle of its work, with its work folder (links to the files, its
    # yosys scripts and logs) made; nothing of it may stay behind.
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    monkeypatch.setenv("TMPDIR", str(tmp))
    miter, gold, gate = tmp_path / "slow.sv", tmp_path / "g.v", tmp_path / "t.v"
    miter.write_text("module slow(input clk, input rst_n, input [19:0] a, input [19:0] b);\n"
                     "  always @(*) commute: assert (a * b == b * a);\n"
                     "endmodule\n")
    gold.write_text("module g(input a, output y); assign y = a; endmodule\n")
    gate.write_text("module t(input a, output y); assign y = a; endmodule\n")
    capture(ps, tmp_path / "w", miter_path=miter, gold_path=gold, gate_path=gate, top_module="slow", bound=1,
            timeout_sec=3)
    f = files(tmp_path / "w")
    assert f["exitcode"] == "-1\n" and f["stderr"].endswith("[capture] subprocess.TimeoutExpired after 3s\n")
    assert sorted(p.name for p in tmp.iterdir()) == []
