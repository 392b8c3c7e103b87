"""Plain helpers of the combinational prover's tests."""
import os
import pathlib
import time

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "comb"


def example(name):
    return str(EXAMPLES / (name + ".v"))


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


def kill_if_alive(pid):
    try:
        os.kill(pid, 9)
    except (ProcessLookupError, PermissionError):
        pass
