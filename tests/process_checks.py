"""Whether a child a test started has ended, for tests of time limits: they
check that the processes are gone, not how long the call took."""
import os
import time


def process_gone(pid, wait=60.0):
    """True once `pid` has exited (a zombie awaiting its reaper counts).
    Waits up to `wait` seconds: a killed process ends as soon as the kernel
    gets to it, which on a loaded machine can take a while."""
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
