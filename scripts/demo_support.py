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
  3  usage error or unusable input: an unknown or repeated option, or a file
     that does not exist, cannot be read, is empty, is not Verilog (or not a
     liberty library that maps a small design), does not define the module
     the block expects or instantiates a module it does not define
  1  the demo could not run: set-up or build failed, or a step stopped on an
     unexpected error"""

ROAD_EXIT_HELP = """exit status:
  0  accepted: the road's proposal is accepted
  2  not accepted: the proposal was refused, rejected or left inconclusive
  3  usage error or unusable input: an unknown or repeated option, or a gate
     file that does not exist, cannot be read, is empty, is not Verilog, does
     not define the block's gate module or instantiates a module it does not
     define
  1  the road could not run: set-up or build failed, or a step stopped on an
     unexpected error"""

YOSYS_TIMEOUT = 60


class UserError(Exception):
    """A mistake in what the user gave: one line that says what to do."""


class Once(argparse.Action):
    """An option that may be given once: a second one is a usage error, not a silent replacement."""

    def __call__(self, parser, namespace, values, option_string=None):
        if getattr(namespace, self.dest, None) is not None:
            parser.error("%s given twice (%s, then %s): give it once" % (option_string, getattr(namespace, self.dest),
                                                                      values))
        setattr(namespace, self.dest, values)


class Parser(argparse.ArgumentParser):
    """argparse with the demo's exit status for a usage error; `hints` maps an
    option this program does not take to what to write instead."""

    def __init__(self, hints=None, **kw):
        kw.setdefault("formatter_class", argparse.RawDescriptionHelpFormatter)
        kw.setdefault("epilog", EXIT_HELP)
        self.hints = hints or {}
        super().__init__(**kw)

    def error(self, message):
        if message.startswith("unrecognized arguments: "):
            given = message.split(": ", 1)[1].split()
            said = ["%s: %s" % (o, self.hints[o]) for o in self.hints if o in given]
            if said:
                message += " (%s)" % "; ".join(said)
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, "%s: error: %s\n" % (self.prog, message))


def bound_arg(text):
    """--bound N: a whole number of cycles, at least 1."""
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a whole number of cycles" % text) from None
    if n < 1:
        raise argparse.ArgumentTypeError("%d: the bound is at least 1 (cycles 0 to N are checked)" % n)
    return n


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


def safe_name(path, fallback):
    """The file's own name with every character but letters, digits, '.', '_'
    and '-' made '_', so that it stands as one operand in a tool's script."""
    name = re.sub(r"[^A-Za-z0-9._-]", "_", pathlib.Path(path).name).lstrip(".-")
    return name[-100:] if name else fallback


def copy_given(path, folder, fallback):
    """A copy of a file the user named, under a safe name in `folder` (made
    here). The tools read the copy: no character of the user's path reaches a
    tool's command or script, and every step reads the same bytes."""
    folder.mkdir(parents=True, exist_ok=True)
    dest = folder / safe_name(path, fallback)
    shutil.copyfile(path, dest)
    return dest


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


def _yosys_in(folder, *args):
    """yosys run in `folder`, its temporary files (ABC's among them, which a failed run leaves) and its
    history file (which yosys writes into HOME) there too."""
    return subprocess.run([_yosys(), *args], cwd=folder, capture_output=True, text=True, errors="replace",
                          stdin=subprocess.DEVNULL, timeout=YOSYS_TIMEOUT,
                          env=dict(os.environ, TMPDIR=folder, HOME=folder))


_MISSING_MODULE = re.compile(r"Module `\\?(\S+?)' referenced in module `\\?(\S+?)' in cell `\\?(\S+?)' "
                             r"is not part of the design")


def check_gate_verilog(path, module, option, block, shown=None, others=None):
    """yosys reads the gate, finds the module the block expects and elaborates
    its hierarchy (every module it instantiates is defined); UserError
    otherwise. `shown` is the path the user gave (`path` may be a copy of it);
    `others` maps another block's gate module to what the user should write
    instead."""
    shown = str(shown or path)
    where = "%s %s" % (option, shown)
    source = os.path.abspath(path)
    with tempfile.TemporaryDirectory(prefix="orvane-demo-check-") as d:
        proc = _yosys_in(d, "-q", "-f", "verilog -sv", source, "-p",
                         "tee -q -o modules.txt select -list =*; hierarchy -check -top %s" % module)
        listing = pathlib.Path(d, "modules.txt")
        text = listing.read_text(errors="replace") if listing.is_file() else None
    said = (proc.stdout + proc.stderr).replace(source, shown)
    if text is None:
        error = _first_error(said) or "yosys exited with status %d" % proc.returncode
        raise UserError("%s: yosys cannot read it as Verilog: %s (fix the error and try again)" % (where, error))
    # The listing names each module, then each of its objects as module/object.
    names = [line.strip().lstrip("\\") for line in text.splitlines() if line.strip() and "/" not in line]
    if module not in names:
        found = ("defines module %s" % ", ".join(names)) if names else "defines no module"
        other = next((m for m in names if m in (others or {})), None)
        raise UserError("%s: %s, but block %s expects its gate module to be named %s (%s)"
                        % (where, found, block, module, others[other] if other else "rename the module"))
    if proc.returncode != 0:
        error = _first_error(said) or "yosys exited with status %d" % proc.returncode
        m = _MISSING_MODULE.search(error)
        if m:
            raise UserError("%s: module %s instantiates module %s (instance %s), which the file does not define "
                            "(define it in the file; yosys: %s)" % (where, m.group(2), m.group(1), m.group(3), error))
        raise UserError("%s: yosys cannot elaborate module %s: %s (fix the error and try again)"
                        % (where, module, error))


LIBERTY_EXPECTED = "a liberty library (.lib) such as examples/liberty/demo_cells.lib"
# A design small enough to map at once, through the recipe the measurement uses.
LIBERTY_PROBE = ("module orvane_probe_add2(input [1:0] a, input [1:0] b, output [2:0] s);\n"
                 "  assign s = a + b;\nendmodule\n")


def check_liberty_file(path):
    read_user_file(path, "--liberty", LIBERTY_EXPECTED)


def open_groups(text):
    """How many of a liberty text's groups are still open at its end ('{'
    without its '}'), outside comments and strings."""
    text = re.sub(r'/\*.*?(\*/|$)|"(\\.|[^"\\])*("|$)', "", text, flags=re.S)
    return text.count("{") - text.count("}")


def _abc():
    return shutil.which("yosys-abc") or shutil.which("berkeley-abc")


def _liberty_gaps(folder, lib):
    """Why ABC cannot map with a library that yosys reads: the cells its
    reader misses, or its own last line; None when it says nothing."""
    abc = _abc()
    if abc is None:
        return None
    proc = subprocess.run([abc, "-c", "read_lib -w %s" % lib.name], cwd=folder, capture_output=True, text=True,
                          errors="replace", stdin=subprocess.DEVNULL, timeout=YOSYS_TIMEOUT,
                          env=dict(os.environ, TMPDIR=str(folder)))
    out = proc.stdout + proc.stderr
    missing = [cell for cell, word in (("buffer", "buffer"), ("inverter", "invertor"))
               if "cannot detect the %s gate" % word in out]
    if missing:
        return ("the library has no %s cell (ABC maps only with a buffer, output function \"A\", and an inverter, "
                "\"!A\", such as BUF_X1 and INV_X1 in examples/liberty/demo_cells.lib)" % " and no ".join(missing))
    m = re.search(r"Library with only (\d+) cell classes cannot be used", out)
    if m:
        return ("the library has only %s, too few for ABC to map with (it needs a buffer, output function \"A\", an "
                "inverter, \"!A\", and gates, such as the cells of examples/liberty/demo_cells.lib)"
                % plural(int(m.group(1)), "kind of cell", "kinds of cell"))
    if proc.returncode != 0:
        last = [line for line in out.splitlines() if line.strip()]
        status = ("exit status %d" % proc.returncode if proc.returncode > 0
                  else "stopped by signal %d" % -proc.returncode)
        return "ABC's liberty reader stops on it (%s%s)" % (status, ": " + last[-1].strip() if last else "")
    return None


def check_liberty_cells(path, shown=None):
    """yosys reads the library, finds cells in it, and maps a 2-bit adder with
    it through the measurement's recipe (synth, then abc -liberty); UserError
    otherwise, saying what is missing. `path` may be a copy of the user's
    `shown` file."""
    where = "--liberty %s" % (shown or path)
    left_open = open_groups(pathlib.Path(path).read_bytes().decode("utf-8", "replace"))
    truncated = ("the file ends with %s still open ('{' without its '}'): it looks truncated"
                 % plural(left_open, "group")) if left_open > 0 else None
    with tempfile.TemporaryDirectory(prefix="orvane-demo-check-") as d:
        lib = pathlib.Path(d, "liberty.lib")
        shutil.copyfile(path, lib)
        proc = _yosys_in(d, "-f", "liberty -lib", lib.name)
        out = proc.stdout + proc.stderr
        if proc.returncode != 0:
            error = _first_error(out) or "yosys exited with status %d" % proc.returncode
            raise UserError("%s: yosys cannot read it as a liberty library: %s (%s)"
                            % (where, error, truncated or "expected %s" % LIBERTY_EXPECTED))
        m = re.search(r"Imported (\d+) cell types from liberty file", out)
        if not m or int(m.group(1)) == 0:
            raise UserError("%s: yosys finds no cell in it, so it is no liberty library (expected %s)"
                            % (where, LIBERTY_EXPECTED))
        pathlib.Path(d, "probe.v").write_text(LIBERTY_PROBE)
        proc = _yosys_in(d, "-p", 'read_verilog -sv -DFORMAL=0 "probe.v"; synth -flatten -top orvane_probe_add2; '
                                  'abc -liberty "%s"; stat' % lib.name)
        out = proc.stdout + proc.stderr
        if proc.returncode == 0 and re.search(r"Number of cells:\s+\d+", out):
            return
        why = truncated or _liberty_gaps(d, lib) or _first_error(out) or (
            "yosys exited with status %d" % proc.returncode)
    raise UserError("%s: yosys + abc cannot map a 2-bit adder with it: %s" % (where, why))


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
