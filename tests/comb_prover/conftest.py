"""Fixtures of the combinational prover's tests: the example pairs, gold
files of a given size, and a fake yosys that prints a log of our choosing
(for the outcomes the installed yosys cannot be made to print)."""
import os
import pathlib
import time

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "comb"


@pytest.fixture(scope="session")
def cp():
    from orvane.sec.closed_loop import comb_prover

    return comb_prover


def example(name):
    return str(EXAMPLES / (name + ".v"))


@pytest.fixture
def prove(cp):
    """Prove gate against gold by example name (module name = file name)."""

    def run(gold, gate, gold_module=None, gate_module=None, **kw):
        return cp.verify_combo_equiv(gold_path=example(gold), gate_path=example(gate),
                                     gold_module=gold_module or gold, gate_module=gate_module or gate, **kw)

    return run


@pytest.fixture
def gold_file(tmp_path):
    """A gold file of `lines` lines."""

    def make(lines=0, name="gold.v"):
        p = tmp_path / name
        p.write_text("".join("// line %d\n" % i for i in range(lines)))
        return p

    return make


def yosys_log(*status_lines):
    """A log shaped like yosys 0.23's, ending in an equiv_status section with
    the given lines."""
    head = [
        "",
        " Yosys 0.23 (git sha1 7ce5011c24b)",
        "",
        "-- Running command `read_verilog ...' --",
        "",
        "1. Executing Verilog-2005 frontend: /x/gold.v",
        "Successfully finished Verilog frontend.",
        "",
        "9. Executing EQUIV_INDUCT pass.",
        "Proved 0 previously unproven $equiv cells.",
        "",
        "10. Executing EQUIV_STATUS pass.",
    ]
    tail = ["", "End of script. Logfile hash: 0123456789, CPU: user 0.01s system 0.00s", "Yosys 0.23 (git sha1 7ce5011c24b)"]
    return "\n".join(head + list(status_lines) + tail) + "\n"


@pytest.fixture
def fake_yosys(fake_tool, tmp_path):
    """A fake yosys on PATH that prints `out` and `err` and exits with `code`
    (or runs `body` when given). Returns the path of the file it writes its
    argv to."""
    argv_file = tmp_path / "argv.txt"

    def make(out="", err="", code=0, body=None):
        (tmp_path / "out.txt").write_text(out)
        (tmp_path / "err.txt").write_text(err)
        script = body if body is not None else (
            'printf "%%s\\n" "$@" > "%s"\ncat "%s"\ncat "%s" >&2\nexit %d\n'
            % (argv_file, tmp_path / "out.txt", tmp_path / "err.txt", code))
        fake_tool("yosys", script)
        return argv_file

    return make


def process_gone(pid, wait=3.0):
    """True once `pid` has exited (a zombie awaiting its reaper counts)."""
    deadline = time.monotonic() + wait
    while True:
        try:
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return True
        if state in ("Z", "X"):
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)


@pytest.fixture
def pair_files(tmp_path):
    """Write a gold and a gate module to tmp_path; returns their paths."""

    def make(gold_text, gate_text):
        g = tmp_path / "g.v"
        t = tmp_path / "t.v"
        g.write_text(gold_text)
        t.write_text(gate_text)
        return g, t

    return make


def kill_if_alive(pid):
    try:
        os.kill(pid, 9)
    except (ProcessLookupError, PermissionError):
        pass
