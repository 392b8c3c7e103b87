"""The main job as a user meets it: the bundled proposals end to end, every
user mistake with its exit status and its one line, the refusal display, the
figures, the work folder and the build's progress."""
import io
import os
import pathlib
import re
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
SCRIPTS = REPO / "scripts"
WRONG_COMB = REPO / "examples" / "road" / "eq8_drops_msb_gate.v"
WRONG_CLOCKED = REPO / "examples" / "clocked" / "gray8_bit2_gate.v"

sys.path.insert(0, str(SCRIPTS))
import demo_support  # noqa: E402


def build_dir():
    return str(pathlib.Path(os.environ["PYTHONPATH"].split(os.pathsep)[0]).parent)


def run(script, tmp, *args, build=None):
    """One run of a demo script on the build as it is, its work folders under `tmp`."""
    env = dict(os.environ, TMPDIR=str(tmp), ORVANE_BUILD_DIR=build or build_dir())
    return subprocess.run([sys.executable, str(SCRIPTS / script), "--no-build", *map(str, args)],
                          capture_output=True, text=True, env=env, timeout=600)


def left_in(tmp, made=()):
    """What a run left under `tmp`, besides what the test made."""
    return sorted(p.name for p in tmp.iterdir() if p.name not in made)


# ---- the bundled proposals ---------------------------------------------------

@pytest.fixture(scope="module")
def tour(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("tour")
    return run("demo", tmp), tmp


def test_the_tour_decides_the_three_proposals_as_documented(tour):
    r, tmp = tour
    assert r.returncode == 0, r.stdout + r.stderr
    summary = r.stdout.split("\n== summary\n")[1]
    assert summary.splitlines()[:3] == [
        "  eq8, gate from the diff-mode reply: accepted",
        "  gray8, gate examples/clocked/gate.v: accepted",
        "  gray8, gate examples/clocked/gray8_bit2_gate.v: not accepted, as expected of this wrong gate"]
    assert "Traceback" not in r.stdout + r.stderr


def test_the_tour_measures_each_gate_that_a_road_takes(tour):
    r, _ = tour
    heads = re.findall(r"^== measurement: .*$", r.stdout, re.M)
    assert heads == ["== measurement: gold eq8 (eq8.sv), gate eq8_opt (gate.v)",
                     "== measurement: gold gray8 (gray8.sv), gate gray8_opt (gate.v)",
                     "== measurement: gold gray8 (gray8.sv), gate gray8_opt (gray8_bit2_gate.v)"]
    first = r.stdout.split("== measurement: gold eq8")[1].split("== the road")[0]
    assert "    gold  eq8        46 cells\n    gate  eq8_opt    15 cells\n    delta -67.39% measured" in first
    # The road's figures are the measurement's generic ones, each delta labelled.
    assert "cells:   gold 46, gate 15 (generic cells, measured by yosys)" in r.stdout
    assert "delta:   -67.39% measured; the proposal claimed -20.00%" in r.stdout
    assert r.stdout.count("    measurement conditions:") == 2  # generic and liberty, printed once each


def test_the_tour_removes_its_work_folder_and_says_so(tour):
    r, tmp = tour
    folder = re.search(r"^work folder: (\S+) \(removed at the end; --keep keeps it\)$", r.stdout, re.M).group(1)
    assert r.stdout.rstrip().endswith("work folder %s removed (--keep keeps it, with the miters and the engine logs)"
                                      % folder)
    assert left_in(tmp) == []


def test_figures_read_as_people_read_them(tour):
    r, _ = tour
    # seconds to the millisecond; no long fractions anywhere in our lines
    assert re.findall(r"\d\.\d{4,}", r.stdout) == []
    assert re.search(r"^time: +\d+(\.\d{1,3})? s$", r.stdout, re.M)
    assert re.search(r"event verify_attempt \(theorem_proving\): \S+ PASS, \d+(\.\d{1,3})? s$", r.stdout, re.M)
    assert "0 learning-store files so far" in r.stdout
    assert "2 hunks at gold lines 1, 5" in r.stdout and "8 lines, byte for byte" in r.stdout


def test_the_gate_comes_from_the_diff_mode_reply(tmp_path):
    r = run("demo_road.py", tmp_path)
    assert r.returncode == 0, r.stderr
    step0 = r.stdout.split("0. proposal: system prompt and diff-mode reply\n")[1].split("1. iteration bundle")[0]
    assert "block class combo (the FIFO analysis is for FIFOs only); 0 learning-store files so far" in step0
    assert "memory step reached: True" in step0
    heads = [line.strip() for line in step0.splitlines() if line.strip().startswith("## ")]
    assert heads == ["## MANDATORY PORT INTERFACE (copy verbatim)", "## Synthesis baseline (yosys synth_stat on gold)",
                     "## Block-class optimization guidance"]
    assert "diff-mode reply diff_reply.md: 2 hunks at gold lines 1, 5; module named eq8_opt" in step0
    assert "gate: 8 lines, byte for byte examples/demo/gate.v; the reply claims an area delta of -20.00%" in step0
    assert "\noutcome: accepted\n" in r.stdout


def test_the_clocked_proposal_is_accepted_at_its_bound(tmp_path):
    r = run("demo_road.py", tmp_path, "--clocked")
    assert r.returncode == 0, r.stderr
    out = r.stdout.split("\noutcome:")[1]
    assert out.startswith(" accepted\n")
    assert "reason:  EBMC BMC verifier proved equivalence at bound k (k=12:" in r.stdout
    assert "bound:   12 " in r.stdout
    assert "cells:   gold 44, gate 30 (generic cells, measured by yosys)" in r.stdout
    assert "delta:   -31.82% measured; a gate file states no claim: the demo claimed the measured one" in r.stdout
    assert "why it was not accepted" not in r.stdout


# ---- a refused gate shows why ------------------------------------------------

def counterexample_numbers(line):
    return {k: int(v) for k, v in re.findall(r"(\w+) = (\d+)", line)}


def test_a_wrong_gate_is_measured_refused_and_shown_with_its_counterexample(tmp_path):
    r = run("demo", tmp_path, "--gate", WRONG_COMB)
    assert r.returncode == 2, r.stdout + r.stderr
    # one report, one gate: the measurement reads the gate the road takes, and no other road runs
    assert "== measurement: gold eq8 (eq8.sv), gate eq8_opt (eq8_drops_msb_gate.v)" in r.stdout
    assert "    gate  eq8_opt    13 cells\n    delta -71.74% measured" in r.stdout
    assert "cells:   gold 46, gate 13 (generic cells, measured by yosys)" in r.stdout
    assert "delta:   -71.74% measured; a gate file states no claim" in r.stdout
    assert "clocked road" not in r.stdout
    assert r.stdout.split("\n== summary\n")[1].splitlines()[0] == \
        "  eq8, gate %s: not accepted" % WRONG_COMB
    why = r.stdout.split("\nwhy it was not accepted:\n")[1].split("\nevidence:")[0]
    assert re.search(r"^  engine run \d \(ebmc, [^)]*\): sec_miter.full_match REFUTED$", why, re.M)
    assert "  refuted by ebmc (" in why and "): eq differs from the gold\n" in why
    inputs = re.search(r"^    inputs:  (.*)$", why, re.M).group(1)
    values = counterexample_numbers(inputs)
    # a real counterexample of this gate: the inputs differ in bit 7 only
    assert set(values) == {"a", "b"} and values["a"] != values["b"] and values["a"] % 128 == values["b"] % 128
    assert re.search(r"^    differs: eq: gold 0, gate 1$", why, re.M)
    assert "Traceback" not in r.stdout + r.stderr
    assert left_in(tmp_path) == []


def test_a_wrong_clocked_gate_is_refuted_with_its_failing_cycle(tmp_path):
    r = run("demo", tmp_path, "--clocked-gate", WRONG_CLOCKED)
    assert r.returncode == 2, r.stdout + r.stderr
    assert "== measurement: gold gray8 (gray8.sv), gate gray8_opt (gray8_bit2_gate.v)" in r.stdout
    assert "the road: a combinational block" not in r.stdout
    why = r.stdout.split("\nwhy it was not accepted:\n")[1].split("\nevidence:")[0]
    assert "  verdicts of the run: sec_miter.full_match REFUTED" in why
    assert "refuted by ebmc (bounded model checking to bound 12): gray differs from the gold in cycle 9" in why
    assert "(inputs, the clock clk left out, then the outputs that differ)" in why
    assert re.search(r"^    cycle 0: +rst_n = 0, en = \d \(reset\)$", why, re.M)
    # The reset is free in the failing cycle: compared there either way.
    last = re.search(r"^    cycle 9: +rst_n = [01], en = 1(?: \(reset\))?; differs: gray: gold (\d+) \(8'h..\), "
                     r"gate (\d+) \(8'h..\)$", why, re.M)
    gold, gate = int(last.group(1)), int(last.group(2))
    assert gold ^ gate == 0b100  # the gate's bit 2 is the wrong one
    assert "clk =" not in why


def test_with_keep_the_printed_paths_and_the_engine_logs_exist(tmp_path):
    r = run("demo_road.py", tmp_path, "--gate", WRONG_COMB, "--keep")
    assert r.returncode == 2, r.stderr
    root = pathlib.Path(re.search(r"^work folder: (\S+) \(kept\)$", r.stdout, re.M).group(1))
    assert r.stdout.rstrip().endswith("work folder kept: %s" % root)
    m = re.search(r"^evidence: in (\S+): (.*)$", r.stdout, re.M)
    sec_work = root / m.group(1)
    names = m.group(2).split(", ")
    assert "miter.sv" in names and all((sec_work / n).is_file() for n in names)
    logs = [n for n in names if re.fullmatch(r"ebmc_run\d_\w+\.log", n)]
    assert logs, names
    text = (sec_work / logs[0]).read_text()
    assert "## standard output" in text and "[sec_miter.full_match]" in text and "REFUTED" in text
    memory = re.search(r"^memory: +(\S+)$", r.stdout, re.M).group(1)
    assert (root / memory / "refutations.json").is_file()


# ---- user mistakes ------------------------------------------------------------

@pytest.fixture
def files(tmp_path):
    """The user's mistaken files, in their own folder under the test's."""
    d = tmp_path / "given"
    d.mkdir()
    (d / "folder").mkdir()
    (d / "empty.v").write_text("")
    (d / "blank.v").write_text("\n  \n")
    (d / "binary.v").write_bytes(b"\x7fELF\x02\x01\x00\x00")
    (d / "latin1.v").write_bytes(b"// caf\xe9\nmodule eq8_opt(input [7:0] a, b, output eq); endmodule\n")
    (d / "prose.v").write_text("This is a note, not Verilog.\n")
    (d / "syntax.v").write_text("module eq8_opt(input [7:0] a, b, output eq);\n  assign eq = a == b\nendmodule\n")
    (d / "other.v").write_text("module cmp(input [7:0] a, b, output eq);\n  assign eq = a == b;\nendmodule\n")
    (d / "comment.v").write_text("// nothing here\n")
    (d / "garbage.lib").write_text("garbage\n")
    (d / "nobuffer.lib").write_text(
        'library (nobuf) {\n  cell (NAND2_X1) { area : 1; pin (A) { direction : input; }\n'
        '    pin (B) { direction : input; } pin (Y) { direction : output; function : "!(A&B)"; } }\n}\n')
    return d


MISTAKES = [
    # (arguments, the line's beginning, what it says); a "{d}" is the folder of the user's files
    (["--gate", "{d}/missing.v"], "demo: --gate {d}/missing.v: no such file",
     "(expected a Verilog file that defines module eq8_opt)"),
    (["--gate", "{d}/folder"], "demo: --gate {d}/folder: is a directory", "defines module eq8_opt"),
    (["--gate", "{d}/empty.v"], "demo: --gate {d}/empty.v: the file is empty", "defines module eq8_opt"),
    (["--gate", "{d}/blank.v"], "demo: --gate {d}/blank.v: the file is empty", "defines module eq8_opt"),
    (["--gate", "{d}/binary.v"], "demo: --gate {d}/binary.v: is a binary file", "defines module eq8_opt"),
    (["--gate", "{d}/latin1.v"], "demo: --gate {d}/latin1.v: is not UTF-8 text (byte 0xe9 at offset 6)",
     "save it as UTF-8"),
    (["--gate", "{d}/prose.v"], "demo: --gate {d}/prose.v: yosys cannot read it as Verilog: {d}/prose.v:1: ERROR: ",
     "(fix the error and try again)"),
    (["--gate", "{d}/syntax.v"], "demo: --gate {d}/syntax.v: yosys cannot read it as Verilog: {d}/syntax.v:3: ERROR: "
     "syntax error", "(fix the error and try again)"),
    (["--gate", "{d}/other.v"], "demo: --gate {d}/other.v: defines module cmp, but block eq8 expects its gate module "
     "to be named eq8_opt", "(rename the module)"),
    (["--gate", "{d}/comment.v"], "demo: --gate {d}/comment.v: defines no module, but block eq8 expects", "eq8_opt"),
    (["--gate", str(REPO / "examples" / "clocked" / "gate.v")], "demo: --gate %s: defines module gray8_opt, but block "
     "eq8 expects its gate module to be named eq8_opt" % (REPO / "examples" / "clocked" / "gate.v"), "rename"),
    (["--clocked-gate", "{d}/missing.v"], "demo: --clocked-gate {d}/missing.v: no such file",
     "(expected a Verilog file that defines module gray8_opt)"),
    (["--clocked-gate", str(WRONG_COMB)], "demo: --clocked-gate %s: defines module eq8_opt, but block gray8 expects "
     "its gate module to be named gray8_opt" % WRONG_COMB, "rename"),
    (["--liberty", "{d}/missing.lib"], "demo: --liberty {d}/missing.lib: no such file",
     "(expected a liberty library (.lib) such as examples/liberty/demo_cells.lib)"),
    (["--liberty", "{d}/folder"], "demo: --liberty {d}/folder: is a directory", "liberty library"),
    (["--liberty", "{d}/empty.v"], "demo: --liberty {d}/empty.v: the file is empty", "liberty library"),
    (["--liberty", "{d}/garbage.lib"], "demo: --liberty {d}/garbage.lib: yosys finds no cell in it", "liberty library"),
    (["--liberty", str(REPO / "examples" / "demo" / "eq8.sv")], "demo: --liberty %s: yosys cannot read it as a "
     "liberty library: ERROR: Syntax error in liberty file on line 2." % (REPO / "examples" / "demo" / "eq8.sv"),
     "liberty library"),
    (["--bogus"], "demo: error: unrecognized arguments: --bogus", ""),
    (["--gate"], "demo: error: argument --gate: expected one argument", ""),
]


@pytest.mark.parametrize("args,line,says", MISTAKES, ids=[" ".join(m[0]).replace(str(REPO), "") for m in MISTAKES])
def test_a_user_mistake_gets_one_line_and_status_3_before_any_step(files, tmp_path, args, line, says):
    d = str(files)
    r = run("demo", tmp_path, *[a.format(d=d) for a in args])
    assert r.returncode == 3, r.stdout + r.stderr
    assert r.stdout == ""  # nothing ran: no measurement, no road
    lines = [l for l in r.stderr.splitlines() if not l.startswith(("usage:", "      "))]
    assert len(lines) == 1, r.stderr
    assert lines[0].startswith(line.format(d=d)) and says in lines[0], lines[0]
    assert "Traceback" not in r.stderr
    assert left_in(tmp_path, made={"given"}) == []


def test_a_library_that_cannot_map_the_gold_stops_before_the_road(files, tmp_path):
    r = run("demo", tmp_path, "--liberty", files / "nobuffer.lib")
    assert r.returncode == 3, r.stdout + r.stderr
    assert "== the road" not in r.stdout
    assert r.stderr.splitlines() == [r.stderr.splitlines()[0]]
    assert r.stderr.startswith("demo: --liberty %s: yosys + abc cannot map the gold eq8 with it: ERROR: "
                               % (files / "nobuffer.lib"))
    assert "Traceback" not in r.stderr
    assert left_in(tmp_path, made={"given"}) == []  # the tools' temporary folders went with the work folder


def test_the_files_are_checked_before_the_build(files, tmp_path):
    # No build at all: the user's mistake is still the one reported.
    r = run("demo", tmp_path, "--gate", files / "missing.v", build=str(tmp_path / "no-build"))
    assert r.returncode == 3 and r.stderr.startswith("demo: --gate %s: no such file" % (files / "missing.v"))
    r = run("demo", tmp_path, "--gate", WRONG_COMB, build=str(tmp_path / "no-build"))
    assert r.returncode == 1
    assert r.stderr == "demo: no build in %s (run scripts/build, or leave out --no-build)\n" % (tmp_path / "no-build")


@pytest.mark.parametrize("args", [["--gate", "{d}/missing.v"], ["--clocked", "--gate", "{d}/other.v"]])
def test_the_road_script_checks_its_gate_alike(files, tmp_path, args):
    r = run("demo_road.py", tmp_path, *[a.format(d=files) for a in args])
    assert r.returncode == 3 and r.stdout == "" and len(r.stderr.splitlines()) == 1, r.stderr
    assert r.stderr.startswith("demo_road: --gate %s: " % args[-1].format(d=files))


def test_help_gives_the_exit_statuses():
    r = subprocess.run([sys.executable, str(SCRIPTS / "demo"), "--help"], capture_output=True, text=True)
    assert r.returncode == 0
    statuses = re.findall(r"^  (\d)  (\w[\w ]*):", r.stdout, re.M)
    assert statuses == [("0", "accepted"), ("2", "not accepted"), ("3", "usage error or unusable input"),
                        ("1", "the demo could not run")]


# ---- the build's progress -------------------------------------------------------

def fake_setup(tmp_path, body):
    p = tmp_path / "setup"
    p.write_text("#!/bin/sh\n" + body)
    p.chmod(0o755)
    return p


class Pipe(io.StringIO):
    def isatty(self):
        return False


@pytest.mark.parametrize("configured,body,ok,shown", [
    (False, "echo '-- The CXX compiler identification is GNU'\necho '[0/3] Re-checking globbed directories...'\n"
            "for i in 1 2 3; do echo \"[$i/3] Building CXX object m$i.o\"; done\n", True,
     ["First run: the set-up installs what is missing and builds the native modules into {b}.",
      "This takes a few minutes; later runs only rebuild what changed.", "  configuring the build (cmake)",
      "  building: step 1 of 3 (33%), *", "  building: step 2 of 3 (66%), *", "  building: step 3 of 3 (100%), *",
      "  build done: 3 steps in *"]),
    (True, "echo '[0/2] Re-checking globbed directories...'\necho 'ninja: no work to do.'\n", True, []),
    (True, "echo 'setup: installing 1 Debian packages: yosys'\necho 'E: Unable to locate package'\nexit 100\n", False,
     ["setup: installing 1 Debian packages: yosys", "setup: installing 1 Debian packages: yosys",
      "E: Unable to locate package"]),
])
def test_the_build_shows_its_progress(tmp_path, configured, body, ok, shown):
    build = tmp_path / "build"
    build.mkdir()
    if configured:
        (build / "CMakeCache.txt").write_text("")
    out = Pipe()
    assert demo_support.build_with_progress(out, setup=fake_setup(tmp_path, body), build_dir=build) is ok
    lines = out.getvalue().splitlines()
    assert len(lines) == len(shown), lines
    for got, want in zip(lines, shown):
        want = want.format(b=build)
        assert got.startswith(want.rstrip("*")) if want.endswith("*") else got == want, (got, want)


@pytest.mark.parametrize("text,want", [
    (demo_support.seconds(0.11302900314331055), "0.113 s"), (demo_support.seconds(3.65), "3.65 s"),
    (demo_support.seconds(12.0), "12 s"), (demo_support.duration(4.2101), "4.21 s"),
    (demo_support.duration(25.081), "25 s"), (demo_support.duration(59.6), "1 min 0 s"),
    (demo_support.duration(327.4), "5 min 27 s"), (demo_support.plural(1, "hunk"), "1 hunk"),
    (demo_support.plural(0, "learning-store file"), "0 learning-store files"),
    (demo_support.plural(2, "child", "children"), "2 children"),
])
def test_figures_for_people(text, want):
    assert text == want
