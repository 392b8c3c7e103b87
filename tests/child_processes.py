"""The child processes of the test process, to show that a call left none."""
import os
import pathlib


def our_children():
    """Processes whose parent is this one (a zombie counts: not yet reaped)."""
    me = str(os.getpid())
    found = []
    for d in pathlib.Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                if (d / "stat").read_text().rsplit(")", 1)[1].split()[1] == me:
                    found.append(int(d.name))
            except OSError:
                pass
    return found
