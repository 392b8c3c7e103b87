"""Timing shared by the benchmark scripts: sides interleaved in one loop, the
ratio lines printed last, and the clock of the tools' child processes."""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(fn, repeat):
    """Run fn `repeat` times; (best seconds, median seconds, fn's last result)."""
    times, last = [], None
    for _ in range(repeat):
        t0 = time.perf_counter()
        last = fn()
        times.append(time.perf_counter() - t0)
    return min(times), statistics.median(times), last


def interleaved(sides, rounds, warmup=1):
    """Time several sides in one loop, one run of each per round.

    `sides` maps a label to a callable. Every round runs each side once (the
    order rotates from round to round), so a machine that slows down or speeds
    up moves every side alike. Returns {label: [seconds, ...]} without the
    warm-up rounds.
    """
    labels = list(sides)
    times = {k: [] for k in labels}
    for r in range(warmup + rounds):
        order = labels[r % len(labels):] + labels[:r % len(labels)]
        for k in order:
            t0 = time.perf_counter()
            sides[k]()
            dt = time.perf_counter() - t0
            if r >= warmup:
                times[k].append(dt)
    return times


def human(seconds):
    """A time as people read it: in microseconds, milliseconds or seconds."""
    if seconds < 1e-3:
        return "%.4g us" % (seconds * 1e6)
    return "%.4g ms" % (seconds * 1e3) if seconds < 1 else "%.3f s" % seconds


def ratio_line(name, times, num, den, width=40):
    """One printed line: medians of two sides and their ratio, the figures
    from column `width` on; a longer name stands on a line of its own above
    them, so that it never runs into the figures."""
    a, b = statistics.median(times[num]), statistics.median(times[den])
    figures = "%s %s  %s %s  ratio %.3g" % (num, human(a), den, human(b), a / b if b else float("nan"))
    if len(name) >= width:
        return "%s\n%*s %s" % (name, width, "", figures)
    return "%-*s %s" % (width, name, figures)


# ---- what the engine and yosys's sat said ------------------------------------

def engine_verdicts(stdout):
    """The verdict of each of the engine's property lines ("[<property>] ...:
    <verdict>"), in the order printed."""
    return [line.rsplit(": ", 1)[1] for line in stdout.splitlines() if line.startswith("[")]


def sat_verdict(log):
    """What yosys's sat wrote into `log`: PROVED for its SUCCESS line, REFUTED
    for its FAIL line, "?" for neither or no log."""
    text = log.read_text() if log.exists() else ""
    if "SUCCESS!" in text:
        return "PROVED"
    return "REFUTED" if "FAIL!" in text else "?"


# ---- the tools' child processes on one wall-clock timeline -------------------

def merged(intervals):
    out = []
    for s, e in sorted(intervals):
        if out and s <= out[-1][1]:
            out[-1][1] = max(out[-1][1], e)
        else:
            out.append([s, e])
    return out


def length(intervals):
    return sum(e - s for s, e in intervals)


def overlap(a, b):
    """Length of the intersection of two merged interval lists."""
    i = j = 0
    total = 0.0
    while i < len(a) and j < len(b):
        lo, hi = max(a[i][0], b[j][0]), min(a[i][1], b[j][1])
        if hi > lo:
            total += hi - lo
        if a[i][1] < b[j][1]:
            i += 1
        else:
            j += 1
    return total


class HostTimer:
    """Wraps host stand-in callables and keeps the intervals they ran."""

    def __init__(self):
        self.intervals = []

    def wrap(self, fn):
        def timed_call(*a, **k):
            s = time.time()
            try:
                return fn(*a, **k)
            finally:
                self.intervals.append((s, time.time()))
        return timed_call


_WRAPPER_C = r"""
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char **argv) {
    struct timespec a, b;
    clock_gettime(CLOCK_REALTIME, &a);
    pid_t pid = fork();
    if (pid == 0) { execv(REAL, argv); _exit(127); }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    clock_gettime(CLOCK_REALTIME, &b);
    FILE *f = fopen(LOG, "a");
    if (f) { fprintf(f, "%ld.%09ld %ld.%09ld\n", (long)a.tv_sec, a.tv_nsec, (long)b.tv_sec, b.tv_nsec); fclose(f); }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
"""


def _compile_wrapper(out, real, log):
    src = out.with_suffix(".c")
    src.write_text(_WRAPPER_C)
    subprocess.run(["cc", "-O2", "-o", str(out), str(src), '-DREAL="%s"' % real, '-DLOG="%s"' % log], check=True)


class ChildClock:
    """A thin compiled wrapper first on PATH around each tool, which notes the
    wall clock before it starts the tool and after the tool ends. The real
    tools' paths stay in `real` for sides that run them bare; `cost` is the
    wrapper's own start-up per child (calibrated on /bin/true), which lies
    outside the interval it notes."""

    def __init__(self, work, tools=("yosys", "yosys-abc", "ebmc")):
        work = pathlib.Path(work)
        self.log = work / "children.log"
        self.real = {}
        for tool in tools:
            real = shutil.which(tool)
            if real is None:
                sys.exit("%s not found (is ORVANE_BIN_DIR on PATH for ebmc?)" % tool)
            self.real[tool] = real
        self.cost = self._calibrate(work)
        bin_dir = work / "wrapbin"
        bin_dir.mkdir()
        for tool, real in self.real.items():
            _compile_wrapper(bin_dir / tool, real, self.log)
        os.environ["PATH"] = str(bin_dir) + os.pathsep + os.environ["PATH"]
        self.reset()

    @staticmethod
    def _calibrate(work):
        w = work / "true_wrapped"
        true = shutil.which("true")
        _compile_wrapper(w, true, work / "calib.log")
        times = interleaved({"wrapped": lambda: subprocess.run([str(w)]), "bare": lambda: subprocess.run([true])}, 100)
        return max(0.0, statistics.median(times["wrapped"]) - statistics.median(times["bare"]))

    def reset(self):
        self.log.write_text("")

    def children(self):
        """The (start, end) of every child since the last reset."""
        return [tuple(float(x) for x in line.split()) for line in self.log.read_text().splitlines()]


# ---- the runs of a tool that a call makes, to run again by hand -------------

_CAPTURE = """#!/usr/bin/python3
import os, pathlib, shutil, subprocess, sys, time
here = pathlib.Path(%(out)r) / ("%%020d_%%d" %% (time.time_ns(), os.getpid()))
here.mkdir()
(here / "argv").write_text("\\0".join(sys.argv[1:]))


def copy_folder():
    for f in pathlib.Path(".").iterdir():
        if f.is_symlink() and not (here / f.name).exists():
            os.symlink(os.readlink(f), here / f.name)
        elif f.is_file() and not f.is_symlink():
            shutil.copy(f, here / f.name)


copy_folder()
child = subprocess.Popen([%(real)r] + sys.argv[1:], stdin=subprocess.PIPE)
with open(here / "stdin", "w") as log:
    for line in sys.stdin:
        if line.startswith("script "):
            copy_folder()
        log.write(line)
        log.flush()
        child.stdin.write(line.encode())
        child.stdin.flush()
child.stdin.close()
sys.exit(child.wait())
"""


class Run:
    """One captured run of a tool: its arguments, what it read on standard
    input, and a copy of its working folder (the files its commands name,
    as they stood when it read each `script` command)."""

    def __init__(self, folder):
        self.folder = folder
        self.args = (folder / "argv").read_text().split("\0")
        self.stdin = (folder / "stdin").read_text()


def captured_runs(call, tool, work):
    """The runs of `tool` that call() makes, in the order they started. A
    wrapper first on PATH notes each run and copies its working folder."""
    work = pathlib.Path(tempfile.mkdtemp(prefix="capture_", dir=work))
    wrap, out = work / "bin", work / "runs"
    wrap.mkdir()
    out.mkdir()
    (wrap / tool).write_text(_CAPTURE % {"out": str(out), "real": shutil.which(tool)})
    (wrap / tool).chmod(0o755)
    saved = os.environ["PATH"]
    os.environ["PATH"] = str(wrap) + os.pathsep + saved
    try:
        call()
    finally:
        os.environ["PATH"] = saved
    return [Run(d) for d in sorted(out.iterdir())]
