"""What the demo scripts share: exit statuses and the argument parser, the
checks of a user's files, set-up and build with progress, and figures as
people read them."""
import argparse
import collections
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("ORVANE_BUILD_DIR") or REPO / "build")

EXIT_ACCEPTED = 0
EXIT_FAILED = 1        # the demo itself could not run: set-up, build, a tool, a fault
EXIT_NOT_ACCEPTED = 2
EXIT_USAGE = 3         # a usage error or a file given on the command line that cannot be used

EXIT_HELP = """exit status:
  0  accepted: every proposal the run decides is accepted (scripts/demo
     without a gate option: the two bundled proposals accepted and the wrong
     clocked gate refused)
  2  not accepted: a proposal was refused, rejected or left inconclusive
  3  usage error or unusable input: an unknown option, or a file that does not
     exist, cannot be read, is empty, is not Verilog (or not a liberty library)
     or does not define the module the block expects
  1  the demo could not run: set-up or build failed, or a step stopped on an
     unexpected error"""

YOSYS_TIMEOUT = 60


class UserError(Exception):
    """A mistake in what the user gave: one line that says what to do."""


class Parser(argparse.ArgumentParser):
    """argparse with the demo's exit status for a usage error."""

    def __init__(self, **kw):
        kw.setdefault("formatter_class", argparse.RawDescriptionHelpFormatter)
        kw.setdefault("epilog", EXIT_HELP)
        super().__init__(**kw)

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, "%s: error: %s\n" % (self.prog, message))


def fail(prog, message, status):
    sys.stdout.flush()
    sys.stderr.write("%s: %s\n" % (prog, message))
    return status


# ---- figures ----------------------------------------------------------------

def plural(n, word, words=None):
    return "%d %s" % (n, word if n == 1 else (words or word + "s"))


def seconds(x):
    """Seconds to the millisecond, without trailing zeros: 0.113 s, 3.65 s, 12 s."""
    text = ("%.3f" % x).rstrip("0").rstrip(".")
    return text + " s"


def duration(x):
    """A longer time: to the millisecond below 10 s, whole seconds above."""
    if x < 10:
        return seconds(x)
    x = round(x)
    return "%d s" % x if x < 60 else "%d min %d s" % (x // 60, x % 60)


def percent(x):
    return "%+.2f%%" % x


def delta_pct(gold, gate):
    """(gate - gold) / gold in percent, two decimals, as the layer rounds it; None, as there,
    unless both counts are measured and not zero."""
    if not gold or not gate:
        return None
    return round((gate - gold) / gold * 100, 2)


# ---- a user's files ---------------------------------------------------------

def read_user_file(path, option, expected):
    """The bytes of a file named on the command line; UserError when it cannot be used."""
    where = "%s %s" % (option, path)
    p = pathlib.Path(path)
    if not p.exists():
        raise UserError("%s: no such file (expected %s)" % (where, expected))
    if p.is_dir():
        raise UserError("%s: is a directory (expected %s)" % (where, expected))
    if not p.is_file():
        raise UserError("%s: is not a regular file (expected %s)" % (where, expected))
    try:
        data = p.read_bytes()
    except OSError as e:
        raise UserError("%s: cannot be read: %s (expected %s)" % (where, e.strerror or e, expected)) from None
    if not data.strip():
        raise UserError("%s: the file is empty (expected %s)" % (where, expected))
    if b"\0" in data:
        raise UserError("%s: is a binary file (expected %s)" % (where, expected))
    return data


def gate_expectation(module):
    return "a Verilog file that defines module %s" % module


def check_gate_file(path, module, option):
    """Before any long step: the file can be read, is not empty and is UTF-8 text (no yosys needed)."""
    data = read_user_file(path, option, gate_expectation(module))
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise UserError("%s %s: is not UTF-8 text (byte 0x%02x at offset %d): save it as UTF-8"
                        % (option, path, data[e.start], e.start)) from None


def _yosys():
    exe = shutil.which("yosys")
    if exe is None:
        raise RuntimeError("yosys is not on PATH (scripts/setup installs it)")
    return exe


def _first_error(text):
    for line in text.splitlines():
        if "ERROR" in line:
            return line.strip()
    return None


def check_gate_verilog(path, module, option, block):
    """yosys reads the gate and finds the module the block expects; UserError otherwise."""
    where = "%s %s" % (option, path)
    with tempfile.TemporaryDirectory(prefix="orvane-demo-check-") as d:
        proc = subprocess.run([_yosys(), "-q", "-f", "verilog -sv", os.path.abspath(path), "-p",
                               "tee -q -o modules.txt select -list =*"], cwd=d, capture_output=True, text=True,
                              errors="replace", stdin=subprocess.DEVNULL, timeout=YOSYS_TIMEOUT)
        listing = pathlib.Path(d, "modules.txt")
        text = listing.read_text(errors="replace") if listing.is_file() else None
    if proc.returncode != 0 or text is None:
        error = _first_error(proc.stdout + proc.stderr) or "yosys exited with status %d" % proc.returncode
        raise UserError("%s: yosys cannot read it as Verilog: %s (fix the error and try again)" % (where, error))
    # The listing names each module, then each of its objects as module/object.
    names = [line.strip().lstrip("\\") for line in text.splitlines() if line.strip() and "/" not in line]
    if module not in names:
        found = ("defines module %s" % ", ".join(names)) if names else "defines no module"
        raise UserError("%s: %s, but block %s expects its gate module to be named %s (rename the module)"
                        % (where, found, block, module))


LIBERTY_EXPECTED = "a liberty library (.lib) such as examples/liberty/demo_cells.lib"


def check_liberty_file(path):
    read_user_file(path, "--liberty", LIBERTY_EXPECTED)


def check_liberty_cells(path):
    """yosys reads the library and finds cells in it; UserError otherwise."""
    where = "--liberty %s" % path
    with tempfile.TemporaryDirectory(prefix="orvane-demo-check-") as d:
        proc = subprocess.run([_yosys(), "-f", "liberty -lib", os.path.abspath(path)], cwd=d, capture_output=True,
                              text=True, errors="replace", stdin=subprocess.DEVNULL, timeout=YOSYS_TIMEOUT)
    out = proc.stdout + proc.stderr
    if proc.returncode != 0:
        error = _first_error(out) or "yosys exited with status %d" % proc.returncode
        raise UserError("%s: yosys cannot read it as a liberty library: %s (expected %s)"
                        % (where, error, LIBERTY_EXPECTED))
    m = re.search(r"Imported (\d+) cell types from liberty file", out)
    if not m or int(m.group(1)) == 0:
        raise UserError("%s: yosys finds no cell in it, so it is no liberty library (expected %s)"
                        % (where, LIBERTY_EXPECTED))


# ---- set-up and build ---------------------------------------------------------

_PROGRESS = re.compile(r"^\[(\d+)/(\d+)\] ")


def build_with_progress(out, setup=REPO / "scripts" / "setup", build_dir=BUILD):
    """Run the set-up (which builds) with the build's progress on `out`, and
    the tail of its output when it fails; True when it succeeds."""
    first = not (build_dir / "CMakeCache.txt").is_file()
    if first:
        out.write("First run: the set-up installs what is missing and builds the native modules into %s.\n"
                  "This takes a few minutes; later runs only rebuild what changed.\n" % build_dir)
    out.flush()
    tty = out.isatty()
    tail = collections.deque(maxlen=80)
    t0 = time.monotonic()
    shown, steps, configuring = -1, 0, False
    proc = subprocess.Popen([str(setup)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, text=True, errors="replace", bufsize=1,
                            env=dict(os.environ, ORVANE_BUILD_DIR=str(build_dir)))
    for line in proc.stdout:
        line = line.rstrip("\n")
        tail.append(line)
        m = _PROGRESS.match(line)
        if m and int(m.group(1)) > 0:  # step 0 is ninja's look at the sources, also when nothing is built
            done, steps = int(m.group(1)), int(m.group(2))
            if tty:
                out.write("\r\033[K  building: step %d of %d, %s" % (done, steps, duration(time.monotonic() - t0)))
            elif done * 10 // steps > shown:
                shown = done * 10 // steps
                out.write("  building: step %d of %d (%d%%), %s\n" % (done, steps, done * 100 // steps,
                                                                    duration(time.monotonic() - t0)))
            out.flush()
        elif line.startswith("setup:"):
            out.write(line + "\n")
        elif line.startswith("-- ") and not configuring:
            configuring = True
            out.write("  configuring the build (cmake)\n")
            out.flush()
    rc = proc.wait()
    if tty and steps:
        out.write("\n")
    if rc != 0:
        out.write("\n".join(tail) + "\n")
        return False
    if steps:
        out.write("  build done: %s in %s\n" % (plural(steps, "step"), duration(time.monotonic() - t0)))
    return True


def prepare(build=True, prog="demo"):
    """Install what is missing and build incrementally, showing the build's
    progress on standard error; then make the built modules, the host
    stand-in and the tools reachable. Exits EXIT_FAILED when that fails."""
    if build and not build_with_progress(sys.stderr):
        sys.exit(fail(prog, "the set-up or the build failed (its last lines are above)", EXIT_FAILED))
    if not (BUILD / "python" / "orvane").is_dir():
        sys.exit(fail(prog, "no build in %s (run scripts/build, or leave out --no-build)" % BUILD, EXIT_FAILED))
    sys.path.insert(0, str(BUILD / "python"))
    os.environ.setdefault("ORVANE_BIN_DIR", str(BUILD / "bin"))
