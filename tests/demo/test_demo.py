"""The main job as a user meets it: the bundled proposals end to end, every
user mistake with its exit status and its one line, the outcome in plain
words, the refusal display, the figures, the work folder, paths that no tool
script could hold, and the build's progress."""
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
SCRIPTS = REPO / "scripts"
WRONG_COMB = REPO / "examples" / "road" / "eq8_drops_msb_gate.v"
WRONG_CLOCKED = REPO / "examples" / "clocked" / "gray8_bit2_gate.v"
CLOCKED_GATE = REPO / "examples" / "clocked" / "gate.v"

sys.path.insert(0, str(SCRIPTS))
import demo_support  # noqa: E402


def build_dir():
    return str(pathlib.Path(os.environ["PYTHONPATH"].split(os.pathsep)[0]).parent)


def run(script, tmp, *args, build=None):
    """One run of a demo script on the build as it is, its work folders under `tmp`."""
    env = dict(os.environ, TMPDIR=str(tmp), ORVANE_BUILD_DIR=build or build_dir())
    return subprocess.run([sys.executable, str(SCRIPTS / script), "--no-build", *map(str, args)],
                          capture_output=True, text=True, env=env, timeout=600)


def case_id(script, args):
    return ("%s %s" % (script, " ".join(map(str, args)))).replace(str(REPO) + "/", "")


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
        "  gray8, gate examples/clocked/gate.v: accepted, bounded at 12 (the unbounded check closed too)",
        "  gray8, gate examples/clocked/gray8_bit2_gate.v: not accepted: the engines refuted it (gray differs from "
        "the gold in cycle 9), as expected of this wrong gate"]
    assert "Traceback" not in r.stdout + r.stderr
    assert r.stderr == ""  # no raw log line of the layer or a tool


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
    assert "(0 files there so far)" in r.stdout
    assert "2 hunks at gold lines 1, 5" in r.stdout and "8 lines, byte for byte" in r.stdout
    # counts read in the singular where they are one, and the equivalence step's count is said for what it is
    assert "reason:  yosys combo equiv proved (1 cell, comb_prover_induct) + EBMC PROVED\n" \
           '         ("1 cell" counts the equivalence cells yosys proved, one per compared signal bit, not the ' \
           "design's cells)\n" in r.stdout
    assert not re.search(r"\b1 (cells|properties)\b|None cells|: True\b|: False\b", r.stdout)


def test_the_gate_comes_from_the_diff_mode_reply(tmp_path):
    r = run("demo_road.py", tmp_path)
    assert r.returncode == 0, r.stderr
    step0 = r.stdout.split("0. proposal: system prompt and diff-mode reply\n")[1].split("1. iteration bundle")[0]
    assert "    block class combo (the FIFO analysis is for FIFOs only)\n" in step0
    assert re.search(r"system prompt: \d+ characters, \d+ lines; its memory section was read from the learning "
                     r"store \(0 files there so far\)", step0)
    heads = [line.strip() for line in step0.splitlines() if line.strip().startswith("## ")]
    assert heads == ["## MANDATORY PORT INTERFACE (copy verbatim)", "## Synthesis baseline (yosys synth_stat on gold)",
                     "## Block-class optimization guidance"]
    assert "diff-mode reply diff_reply.md: 2 hunks at gold lines 1, 5; module named eq8_opt" in step0
    assert "gate: 8 lines, byte for byte examples/demo/gate.v; the reply claims an area delta of -20.00%" in step0
    assert "\noutcome: accepted\n" in r.stdout


def test_the_clocked_proposal_is_accepted_at_its_bound(tmp_path):
    r = run("demo_road.py", tmp_path, "--clocked")
    assert r.returncode == 0, r.stderr
    assert "\noutcome: accepted, bounded at 12 (cycles 0 to 12 checked); the unbounded check (k-induction) closed " \
           "too\n" in r.stdout
    assert "reason:  EBMC BMC verifier proved equivalence at bound k (k=12:" in r.stdout
    assert "cells:   gold 44, gate 30 (generic cells, measured by yosys)" in r.stdout
    assert "delta:   -31.82% measured; a gate file states no claim: the demo claimed the measured one" in r.stdout
    assert "why it was not accepted" not in r.stdout


# The bundled wrong gate's counter with another wrong Gray code: bit 4 reads 0, so
# it is wrong from count 16 on and equal to the gold in cycles 0 to 16.
BIT2 = "  assign gray = {g[7:3], bin[2] ^ bin[4], g[1:0]};\n"
LATE16 = WRONG_CLOCKED.read_text().replace(BIT2, "  assign gray = {g[7:5], 1'b0, g[3:0]};\n")


def test_a_gate_wrong_past_the_bound_is_accepted_only_as_bounded_and_a_longer_bound_refutes_it(tmp_path):
    assert BIT2 in WRONG_CLOCKED.read_text()
    gate = tmp_path / "late16.v"
    gate.write_text(LATE16)
    # independently of the layer: the first count at which gate and gold differ is 16 (cycle 17 after the reset)
    gray = lambda n: n ^ (n >> 1)
    assert next(n for n in range(256) if gray(n) != gray(n) & ~0b10000) == 16
    r = run("demo_road.py", tmp_path, "--clocked", "--gate", gate)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "\noutcome: accepted, bounded at 12 (cycles 0 to 12 checked); the unbounded check (k-induction) did not " \
           "close (the induction step did not close within 13 steps), so nothing past cycle 12 is proved: --bound N " \
           "checks more cycles\n" in r.stdout
    r = run("demo_road.py", tmp_path, "--clocked", "--gate", gate, "--bound", "18")
    assert r.returncode == 2, r.stdout + r.stderr
    assert "\noutcome: inconclusive; in plain words, refuted by the engines: gray differs from the gold in cycle 17 " \
           "(the counterexample replays in simulation)\n" in r.stdout
    # The inputs of the failing cycle are free: the outputs are compared before they act.
    last = re.search(r"^    cycle 17: +rst_n = [01], en = [01](?: \(reset\))?; differs: gray: gold (\d+) \(8'h..\), "
                     r"gate (\d+)", r.stdout, re.M)
    assert (int(last.group(1)), int(last.group(2))) == (gray(16), gray(16) & ~0b10000)
    assert left_in(tmp_path, made={gate.name}) == []


# ---- a refused gate shows why ------------------------------------------------

def counterexample_numbers(line):
    return {k: int(v) for k, v in re.findall(r"(\w+) = (\d+)", line)}


@pytest.fixture(scope="module")
def refused(tmp_path_factory):
    """The two wrong bundled gates, each through its road alone by scripts/demo."""
    runs = {}
    for key, args in (("comb", ["--gate", WRONG_COMB]), ("clocked", ["--clocked-gate", WRONG_CLOCKED])):
        tmp = tmp_path_factory.mktemp(key)
        runs[key] = (run("demo", tmp, *args), tmp)
    return runs


def test_a_wrong_gate_is_measured_refused_and_shown_with_its_counterexample(refused):
    r, tmp = refused["comb"]
    assert r.returncode == 2, r.stdout + r.stderr
    # one report, one gate: the measurement reads the gate the road takes, and no other road runs
    assert "== measurement: gold eq8 (eq8.sv), gate eq8_opt (eq8_drops_msb_gate.v)" in r.stdout
    assert "    gate  eq8_opt    13 cells\n    delta -71.74% measured" in r.stdout
    assert "cells:   gold 46, gate 13 (generic cells, measured by yosys)" in r.stdout
    assert "delta:   -71.74% measured; a gate file states no claim" in r.stdout
    assert "clocked road" not in r.stdout
    # step 0 shows the gate file, not the bundled diff-mode reply and its claim
    step0 = r.stdout.split("0. proposal: system prompt and the gate file\n")[1].split("1. iteration bundle")[0]
    assert "    gate: examples/road/eq8_drops_msb_gate.v, %d lines; a gate file states no claimed area delta\n" \
           % len(WRONG_COMB.read_text().splitlines()) in step0
    assert "diff" not in step0 and "claims" not in step0
    why = r.stdout.split("\nwhy it was not accepted:\n")[1].split("\nevidence:")[0]
    assert re.search(r"^  engine run \d \(ebmc, [^)]*\): sec_miter.full_match REFUTED$", why, re.M)
    assert "  refuted by ebmc (" in why and "): eq differs from the gold\n" in why
    inputs = re.search(r"^    inputs:  (.*)$", why, re.M).group(1)
    values = counterexample_numbers(inputs)
    # a real counterexample of this gate: the inputs differ in bit 7 only
    assert set(values) == {"a", "b"} and values["a"] != values["b"] and values["a"] % 128 == values["b"] % 128
    assert re.search(r"^    differs: eq: gold 0, gate 1$", why, re.M)
    assert "Traceback" not in r.stdout + r.stderr
    assert left_in(tmp) == []


def test_a_wrong_clocked_gate_is_refuted_with_its_failing_cycle(refused):
    r, _ = refused["clocked"]
    assert r.returncode == 2, r.stdout + r.stderr
    assert "== measurement: gold gray8 (gray8.sv), gate gray8_opt (gray8_bit2_gate.v)" in r.stdout
    assert "the road: a combinational block" not in r.stdout
    why = r.stdout.split("\nwhy it was not accepted:\n")[1].split("\nevidence:")[0]
    assert "  verdicts of the run: sec_miter.full_match REFUTED" in why
    assert "refuted by ebmc (bounded model checking to bound 12): gray differs from the gold in cycle 9" in why
    assert "(inputs, the clock clk left out, then the outputs that differ)" in why
    assert re.search(r"^    cycle 0: +rst_n = 0, en = \d \(reset\)$", why, re.M)
    # The reset and the enable are free in the failing cycle: the output is
    # computed from the registers alone, compared there either way.
    last = re.search(r"^    cycle 9: +rst_n = [01], en = [01](?: \(reset\))?; differs: gray: gold (\d+) \(8'h..\), "
                     r"gate (\d+) \(8'h..\)$", why, re.M)
    gold, gate = int(last.group(1)), int(last.group(2))
    assert gold ^ gate == 0b100  # the gate's bit 2 is the wrong one
    assert "clk =" not in why


# A refuted gate keeps the layer's outcome word and reason ("inconclusive"), and
# the outcome line and the summary say in plain words that the engines refuted
# it, with the failing cycle (clocked) or the inputs (combinational).
REFUTED = [
    ("comb", "inconclusive; in plain words, refuted by the engines: eq differs from the gold for a = {a}, b = {b} "
             "(the counterexample replays in simulation)",
     "yosys inconclusive, EBMC refuted (1 property). Optimization may be unsound.",
     "  eq8, gate %s: not accepted: the engines refuted it (eq differs from the gold for a = {a}, b = {b})"
     % WRONG_COMB),
    ("clocked", "inconclusive; in plain words, refuted by the engines: gray differs from the gold in cycle 9 (the "
                "counterexample replays in simulation)",
     "BMC FAIL/INCONCLUSIVE; escalation pending",
     "  gray8, gate %s: not accepted: the engines refuted it (gray differs from the gold in cycle 9)"
     % WRONG_CLOCKED),
]


@pytest.mark.parametrize("key,outcome,reason,summary", REFUTED, ids=[row[0] for row in REFUTED])
def test_a_refuted_gate_reads_refuted(refused, key, outcome, reason, summary):
    r, _ = refused[key]
    assert r.returncode == 2, r.stdout + r.stderr
    numbers = counterexample_numbers(re.search(r"^    inputs:  (.*)$", r.stdout, re.M).group(1)) if key == "comb" \
        else {}
    assert re.search(r"^outcome: (.*)$", r.stdout, re.M).group(1) == outcome.format(**numbers)
    assert re.search(r"^reason:  (.*)$", r.stdout, re.M).group(1) == reason
    assert r.stdout.split("\n== summary\n")[1].splitlines()[0] == summary.format(**numbers)


# Evidence: its paths only when the work folder is kept, else what there was and how to keep it.
EVIDENCE = [
    ("demo", ["--clocked-gate", WRONG_CLOCKED], False),
    ("demo", ["--clocked-gate", WRONG_CLOCKED, "--keep"], True),
    ("demo_road.py", ["--gate", WRONG_COMB, "--keep"], True),
]


@pytest.mark.parametrize("script,args,kept", EVIDENCE, ids=[case_id(e[0], e[1]) for e in EVIDENCE])
def test_evidence_paths_are_printed_only_when_kept(refused, tmp_path, script, args, kept):
    r = refused["clocked"][0] if not kept else run(script, tmp_path, *args)
    assert r.returncode == 2, r.stdout + r.stderr
    evidence = re.search(r"^evidence: (.*)$", r.stdout, re.M).group(1)
    memory = re.search(r"^memory: +(.*)$", r.stdout, re.M).group(1)
    if not kept:
        assert re.fullmatch(r"\d+ files in _sec_work \(the miter, the engine's logs, the audit captures\), removed "
                            r"with the work folder: --keep keeps them", evidence), evidence
        assert memory == "2 learning-store files for the block, in the work folder's private HOME (--keep keeps them)"
        assert "_sec_work/" not in r.stdout
        return
    root = pathlib.Path(re.search(r"^work folder: (\S+) \(kept\)$", r.stdout, re.M).group(1))
    try:
        assert r.stdout.rstrip().endswith("work folder kept: %s" % root)
        m = re.fullmatch(r"in (\S+): (.*)", evidence)
        sec_work = root / m.group(1)
        names = m.group(2).split(", ")
        assert "miter.sv" in names and all((sec_work / n).is_file() for n in names)
        logs = [n for n in names if re.fullmatch(r"ebmc_run\d_\w+\.log", n)]
        assert logs, names
        text = (sec_work / logs[0]).read_text()
        assert "## standard output" in text and "[sec_miter.full_match]" in text and "REFUTED" in text
        assert (root / memory / "refutations.json").is_file()
    finally:
        shutil.rmtree(root, ignore_errors=True)


def test_a_gate_that_renames_a_register_is_told_what_it_may_not_do(tmp_path):
    gate = tmp_path / "renamed.v"
    gate.write_text(CLOCKED_GATE.read_text().replace("bin", "cnt"))  # the same circuit, its count renamed
    r = run("demo_road.py", tmp_path, "--clocked", "--gate", gate)
    assert r.returncode == 2, r.stdout + r.stderr
    assert re.search(r"^reason:  register_swap_detected: ", r.stdout, re.M)
    assert "\nhint:    the gate may not rename the gold's registers (gold bin, gray; gate cnt): a register it keeps " \
           "keeps the gold's name" in r.stdout
    assert "why: the register-width gate pairs the gold's registers with the gate's by name" in r.stdout


# ---- paths that no tool's script could hold -------------------------------------

PATHS = [
    ("demo", ["--gate", "{d}/my gate$1.v", "--clocked-gate", "{d}/clocked $HOME.v", "--liberty",
              "{d}/lib with space.lib"],
     ["  eq8, gate {d}/my gate$1.v: accepted",
      "  gray8, gate {d}/clocked $HOME.v: accepted, bounded at 12 (the unbounded check closed too)",
      "  (--liberty {d}/lib with space.lib is read as its copy lib_with_space.lib)",
      "  yosys + abc (liberty: lib_with_space.lib):\n    gold  eq8        60 cells\n    gate  eq8_opt    15 cells"]),
    ("demo_road.py", ["--gate", "{d}/my gate$1.v"],
     ["Block eq8 (gold eq8.sv, gate {s}/my gate$1.v) from %s" % (REPO / "examples" / "demo"),
      "    gold 46 cells, gate 15 cells: passes", "outcome: accepted"]),
]


@pytest.mark.parametrize("script,args,shown", PATHS, ids=[p[0] for p in PATHS])
def test_a_path_with_a_space_or_a_dollar_sign_is_taken_as_it_is(tmp_path, script, args, shown):
    d = tmp_path / "my files $x"
    d.mkdir()
    shutil.copy(REPO / "examples" / "demo" / "gate.v", d / "my gate$1.v")
    shutil.copy(REPO / "examples" / "clocked" / "gate.v", d / "clocked $HOME.v")
    shutil.copy(REPO / "examples" / "liberty" / "demo_cells.lib", d / "lib with space.lib")
    r = run(script, tmp_path, *[a.format(d=d) for a in args])
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stderr == ""  # no raw log lines
    # the road names a file inside the checkout by its path from the checkout's top
    s = d.relative_to(REPO) if d.is_relative_to(REPO) else d
    for line in shown:
        assert line.format(d=d, s=s) in r.stdout, line
    assert left_in(tmp_path, made={d.name}) == []


# ---- user mistakes ------------------------------------------------------------

LIBERTY = (REPO / "examples" / "liberty" / "demo_cells.lib").read_text()


def without_cell(text, name):
    start = text.index("  cell (%s)" % name)
    return text[:start] + text[text.index("\n  }\n", start) + 5:]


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
    (d / "nowhere.v").write_text("module eq8_opt(input [7:0] a, b, output eq);\n"
                                 "  cmp8 u_cmp(.a(a), .b(b), .eq(eq));\nendmodule\n")
    (d / "garbage.lib").write_text("garbage\n")
    (d / "nobuffer.lib").write_text(
        'library (nobuf) {\n  cell (NAND2_X1) { area : 1; pin (A) { direction : input; }\n'
        '    pin (B) { direction : input; } pin (Y) { direction : output; function : "!(A&B)"; } }\n}\n')
    (d / "no_buf.lib").write_text(without_cell(LIBERTY, "BUF_X1"))
    (d / "no_inv.lib").write_text(without_cell(LIBERTY, "INV_X1"))
    (d / "no_buf_inv.lib").write_text(without_cell(without_cell(LIBERTY, "INV_X1"), "BUF_X1"))
    (d / "cut.lib").write_text(LIBERTY[:500])    # yosys reads it; ABC's reader stops on it
    (d / "cut_mid.lib").write_text(LIBERTY[:900])  # yosys stops on it
    return d


MAPS = "yosys + abc cannot map a 2-bit adder with it: "
ABC_NEEDS = ('(ABC maps only with a buffer, output function "A", and an inverter, "!A", such as BUF_X1 and INV_X1 in '
             'examples/liberty/demo_cells.lib)')
MISTAKES = [
    # (script, arguments, the line's beginning, what it says); a "{d}" is the folder of the user's files
    ("demo", ["--gate", "{d}/missing.v"], "demo: --gate {d}/missing.v: no such file",
     "(expected a Verilog file that defines module eq8_opt)"),
    ("demo", ["--gate", "{d}/folder"], "demo: --gate {d}/folder: is a directory", "defines module eq8_opt"),
    ("demo", ["--gate", "{d}/empty.v"], "demo: --gate {d}/empty.v: the file is empty", "defines module eq8_opt"),
    ("demo", ["--gate", "{d}/blank.v"], "demo: --gate {d}/blank.v: the file is empty", "defines module eq8_opt"),
    ("demo", ["--gate", "{d}/binary.v"], "demo: --gate {d}/binary.v: is a binary file", "defines module eq8_opt"),
    ("demo", ["--gate", "{d}/latin1.v"], "demo: --gate {d}/latin1.v: is not UTF-8 text (byte 0xe9 at offset 6)",
     "save it as UTF-8"),
    ("demo", ["--gate", "{d}/prose.v"], "demo: --gate {d}/prose.v: yosys cannot read it as Verilog: {d}/prose.v:1: "
     "ERROR: ", "(fix the error and try again)"),
    ("demo", ["--gate", "{d}/syntax.v"], "demo: --gate {d}/syntax.v: yosys cannot read it as Verilog: "
     "{d}/syntax.v:3: ERROR: syntax error", "(fix the error and try again)"),
    ("demo", ["--gate", "{d}/other.v"], "demo: --gate {d}/other.v: defines module cmp, but block eq8 expects its gate "
     "module to be named eq8_opt", "(rename the module)"),
    ("demo", ["--gate", "{d}/comment.v"], "demo: --gate {d}/comment.v: defines no module, but block eq8 expects",
     "eq8_opt"),
    # a module defined nowhere is named before anything long runs
    ("demo", ["--gate", "{d}/nowhere.v"], "demo: --gate {d}/nowhere.v: module eq8_opt instantiates module cmp8 "
     "(instance u_cmp), which the file does not define", "(define it in the file; yosys: ERROR: Module `\\cmp8'"),
    ("demo", ["--clocked-gate", "{d}/nowhere.v"], "demo: --clocked-gate {d}/nowhere.v: defines module eq8_opt",
     "give the file with --gate"),
    # a gate of the other road points to the other option
    ("demo", ["--gate", CLOCKED_GATE], "demo: --gate %s: defines module gray8_opt, but block eq8 expects its gate "
     "module to be named eq8_opt" % CLOCKED_GATE,
     "(gray8_opt is the gate module of the clocked road: give the file with --clocked-gate)"),
    ("demo", ["--clocked-gate", "{d}/missing.v"], "demo: --clocked-gate {d}/missing.v: no such file",
     "(expected a Verilog file that defines module gray8_opt)"),
    ("demo", ["--clocked-gate", WRONG_COMB], "demo: --clocked-gate %s: defines module eq8_opt, but block gray8 "
     "expects its gate module to be named gray8_opt" % WRONG_COMB,
     "(eq8_opt is the gate module of the combinational road: give the file with --gate)"),
    ("demo", ["--liberty", "{d}/missing.lib"], "demo: --liberty {d}/missing.lib: no such file",
     "(expected a liberty library (.lib) such as examples/liberty/demo_cells.lib)"),
    ("demo", ["--liberty", "{d}/folder"], "demo: --liberty {d}/folder: is a directory", "liberty library"),
    ("demo", ["--liberty", "{d}/empty.v"], "demo: --liberty {d}/empty.v: the file is empty", "liberty library"),
    ("demo", ["--liberty", "{d}/garbage.lib"], "demo: --liberty {d}/garbage.lib: yosys finds no cell in it",
     "liberty library"),
    ("demo", ["--liberty", REPO / "examples" / "demo" / "eq8.sv"], "demo: --liberty %s: yosys cannot read it as a "
     "liberty library: ERROR: Syntax error in liberty file on line 2." % (REPO / "examples" / "demo" / "eq8.sv"),
     "liberty library"),
    # a library is tried on a small design before anything long runs, and what is missing is named
    ("demo", ["--liberty", "{d}/nobuffer.lib"], "demo: --liberty {d}/nobuffer.lib: " + MAPS + "the library has only "
     "1 kind of cell, too few for ABC to map with", "(it needs a buffer"),
    ("demo", ["--liberty", "{d}/no_buf_inv.lib"], "demo: --liberty {d}/no_buf_inv.lib: " + MAPS + "the library has no "
     "buffer and no inverter cell", ABC_NEEDS),
    ("demo", ["--liberty", "{d}/no_buf.lib"], "demo: --liberty {d}/no_buf.lib: " + MAPS + "the library has no buffer "
     "cell", ABC_NEEDS),
    ("demo", ["--liberty", "{d}/no_inv.lib"], "demo: --liberty {d}/no_inv.lib: " + MAPS + "the library has no "
     "inverter cell", ABC_NEEDS),
    ("demo", ["--liberty", "{d}/cut.lib"], "demo: --liberty {d}/cut.lib: " + MAPS + "the file ends with 2 groups "
     "still open", "it looks truncated"),
    ("demo", ["--liberty", "{d}/cut_mid.lib"], "demo: --liberty {d}/cut_mid.lib: yosys cannot read it as a liberty "
     "library: ERROR: Syntax error in liberty file on line 30.", "it looks truncated"),
    ("demo", ["--bogus"], "demo: error: unrecognized arguments: --bogus", ""),
    ("demo", ["--gate"], "demo: error: argument --gate: expected one argument", ""),
    # an option given twice is refused, not replaced
    ("demo", ["--gate", WRONG_COMB, "--gate", "{d}/other.v"], "demo: error: --gate given twice (%s, then "
     "{d}/other.v): give it once" % WRONG_COMB, ""),
    ("demo", ["--liberty", "{d}/a.lib", "--liberty", "{d}/b.lib"], "demo: error: --liberty given twice", ""),
    ("demo", ["--bound", "0"], "demo: error: argument --bound: 0: the bound is at least 1", ""),
    ("demo", ["--gate", WRONG_COMB, "--bound", "20"], "demo: error: --bound 20: the bound is the clocked road's",
     "--gate alone takes the combinational road only"),
    # the road alone: its own options, and a hint for the demo's
    ("demo_road.py", ["--clocked-gate", CLOCKED_GATE], "demo_road.py: error: unrecognized arguments: --clocked-gate "
     "%s" % CLOCKED_GATE, "(--clocked-gate: this script takes a clocked gate as --clocked --gate FILE)"),
    ("demo_road.py", ["--gate", CLOCKED_GATE], "demo_road: --gate %s: defines module gray8_opt, but block eq8 expects "
     "its gate module to be named eq8_opt" % CLOCKED_GATE, "(gray8_opt is the gate module of block gray8: add "
     "--clocked)"),
    ("demo_road.py", ["--clocked", "--gate", WRONG_COMB], "demo_road: --gate %s: defines module eq8_opt" % WRONG_COMB,
     "(eq8_opt is the gate module of block eq8: leave out --clocked)"),
    ("demo_road.py", ["--gate", "{d}/nowhere.v"], "demo_road: --gate {d}/nowhere.v: module eq8_opt instantiates "
     "module cmp8", "which the file does not define"),
    ("demo_road.py", ["--gate", "{d}/a.v", "--gate", "{d}/b.v"], "demo_road.py: error: --gate given twice", ""),
    ("demo_road.py", ["--bound", "5"], "demo_road.py: error: --bound 5: the bound is the clocked road's; add "
     "--clocked", ""),
    ("demo_road.py", ["--liberty", "{d}/a.lib"], "demo_road.py: error: unrecognized arguments: --liberty",
     "scripts/demo --liberty FILE"),
]


@pytest.mark.parametrize("script,args,line,says", MISTAKES, ids=[case_id(m[0], m[1]) for m in MISTAKES])
def test_a_user_mistake_gets_one_line_and_status_3_before_any_step(files, tmp_path, script, args, line, says):
    d = str(files)
    r = run(script, tmp_path, *[str(a).format(d=d) for a in args])
    assert r.returncode == 3, r.stdout + r.stderr
    assert r.stdout == ""  # nothing ran: no measurement, no road
    lines = [l for l in r.stderr.splitlines() if not l.startswith(("usage:", "      "))]
    assert len(lines) == 1, r.stderr
    assert lines[0].startswith(line.format(d=d)) and says in lines[0], lines[0]
    assert "Traceback" not in r.stderr
    assert left_in(tmp_path, made={"given"}) == []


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


@pytest.mark.parametrize("script,own,foreign", [
    ("demo", ["scripts/demo\n     without a gate option", "--liberty"], []),
    ("demo_road.py", ["--bound N"], ["--liberty", "scripts/demo", "wrong clocked gate", "bundled proposals"]),
])
def test_help_gives_the_exit_statuses(script, own, foreign):
    r = subprocess.run([sys.executable, str(SCRIPTS / script), "--help"], capture_output=True, text=True)
    assert r.returncode == 0
    statuses = re.findall(r"^  (\d)  (\w[\w ]*):", r.stdout, re.M)
    assert [s[0] for s in statuses] == ["0", "2", "3", "1"], r.stdout
    assert statuses[1][1] == "not accepted" and statuses[2][1] == "usage error or unusable input"
    for text in own:
        assert text in r.stdout, text
    epilog = r.stdout[r.stdout.index("exit status:"):]
    for text in foreign:
        assert text not in epilog, text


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
