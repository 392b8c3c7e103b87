"""The verdict: from what yosys's equiv_status printed and nothing else.

The installed yosys gives proved and unproven runs; the rows it cannot print
(a refutation line, a crash, odd summaries) come from a fake yosys whose log
is shaped like the real one."""
import pytest

from comb_helpers import example, yosys_log

EQUIV = "Found 12 $equiv cells in equiv:"
PROVED = ("proved", "comb_prover_induct")
REFUTED = ("refuted", "comb_prover_induct")
OPEN = ("inconclusive", "comb_prover")


def outcome(r):
    assert not (r.proved and r.refuted)
    return ("proved" if r.proved else "refuted" if r.refuted else "inconclusive"), r.method


def run_fake(cp, fake_yosys, gold_file, **log):
    fake_yosys(**log)
    g = gold_file(1)
    return cp.verify_combo_equiv(gold_path=g, gate_path=g, gold_module="gold", gate_module="gate")


@pytest.mark.parametrize("lines, expected, proven, unproven, detail", [
    # yosys's own report of a proof
    ([EQUIV, "  Of those cells 12 are proven and 0 are unproven.", "  Equivalence successfully proven!"],
     PROVED, 12, 0, "equiv_induct proved 12 cells, 0 unproven"),
    # a refutation line (FAIL, also inside a longer word)
    ([EQUIV, "  Of those cells 10 are proven and 2 are unproven.", "  FAIL: 2 $equiv cells differ"],
     REFUTED, 10, 2, "REFUTED: 2 cells not equivalent"),
    ([EQUIV, "  Of those cells 10 are proven and 2 are unproven.", "EQUIV_FAILED"],
     REFUTED, 10, 2, "REFUTED: 2 cells not equivalent"),
    # what yosys 0.23 prints for a wrong gate: unproven, no FAIL
    ([EQUIV, "  Of those cells 10 are proven and 2 are unproven.",
      "  Unproven $equiv $auto$equiv_make.cc:242:find_same_wires$10: \\y_gold [0] \\y_gate [0]",
      "Found a total of 2 unproven $equiv cells."],
     OPEN, 10, 2, "2 unproven cells remain after equiv_simple + equiv_induct"),
    # a proof needs at least one proven cell
    ([EQUIV, "  Of those cells 0 are proven and 0 are unproven."],
     OPEN, 0, 0, "0 unproven cells remain after equiv_simple + equiv_induct"),
    # the older summary form
    (["0 unproven cells remain"], PROVED, 1, 0, "equiv_induct proved 1 cells, 0 unproven"),
    (["3 unproven cells remain", "FAIL"], OPEN, 0, 0, "0 unproven cells remain after equiv_simple + equiv_induct"),
    (["1 unproven cell remains"], OPEN, 0, 0, "0 unproven cells remain after equiv_simple + equiv_induct"),
    # the success line alone, and together with unproven cells
    (["Equivalence successfully proven!"], PROVED, 0, 0, "equiv_induct proved 0 cells, 0 unproven"),
    ([EQUIV, "  Of those cells 10 are proven and 2 are unproven.", "  Equivalence successfully proven!"],
     PROVED, 10, 0, "equiv_induct proved 10 cells, 0 unproven"),
    # the first summary wins
    ([EQUIV, "  Of those cells 3 are proven and 1 are unproven.", "  Of those cells 4 are proven and 0 are unproven."],
     OPEN, 3, 1, "1 unproven cells remain after equiv_simple + equiv_induct"),
    # "No $equiv cells": nothing proved
    (["No $equiv cells found in equiv."], OPEN, 0, 0, "0 unproven cells remain after equiv_simple + equiv_induct"),
])
def test_rows_of_the_verdict_table(cp, fake_yosys, gold_file, lines, expected, proven, unproven, detail):
    r = run_fake(cp, fake_yosys, gold_file, out=yosys_log(*lines))
    assert outcome(r) == expected
    assert (r.proven_cells, r.unproven_cells, r.detail) == (proven, unproven, detail)
    assert type(r.proven_cells) is int and type(r.elapsed_seconds) is float


@pytest.mark.parametrize("code, detail", [
    (0, "0 unproven cells remain after equiv_simple + equiv_induct"),
    # a run that failed says so, never as if a proof had run
    (1, "yosys failed (exit status 1)"),
    (3, "yosys failed (exit status 3)"),
])
def test_empty_output_is_inconclusive_whatever_the_exit_status(cp, fake_yosys, gold_file, code, detail):
    r = run_fake(cp, fake_yosys, gold_file, code=code)
    assert outcome(r) == OPEN
    assert (r.proven_cells, r.unproven_cells) == (0, 0)
    assert r.detail == detail


def test_a_failed_run_names_its_last_error_line(cp, fake_yosys, gold_file):
    r = run_fake(cp, fake_yosys, gold_file, code=1,
                 out="1. Executing Verilog-2005 frontend: /x/gold.v\nERROR: design says so\n",
                 err="ERROR: Module `equiv' already exists.\n")
    assert r.detail == "yosys failed (exit status 1): ERROR: Module `equiv' already exists."


def test_report_on_standard_error_counts(cp, fake_yosys, gold_file):
    # The output text is standard output followed by standard error.
    r = run_fake(cp, fake_yosys, gold_file, out="1. Executing Verilog-2005 frontend: /x/g.v\n",
                 err=yosys_log(EQUIV, "  Of those cells 7 are proven and 0 are unproven."))
    assert outcome(r) == PROVED and r.proven_cells == 7


@pytest.mark.parametrize("log, code", [
    # a run that stopped with an error: its last report is not equiv_status's
    (yosys_log(EQUIV, "  Of those cells 9 are proven and 0 are unproven.", "  Equivalence successfully proven!"), 1),
    # a crash after the report
    (yosys_log(EQUIV, "  Of those cells 9 are proven and 0 are unproven.", "  Equivalence successfully proven!"), -11),
    # a report that no equiv_status header introduces
    ("Of those cells 9 are proven and 0 are unproven.\nEquivalence successfully proven!\n", 0),
    # a report before the last equiv_status header: printed earlier in the run
    (yosys_log("Of those cells 9 are proven and 0 are unproven.", "Equivalence successfully proven!",
               "", "10. Executing EQUIV_STATUS pass.", EQUIV,
               "  Of those cells 6 are proven and 3 are unproven."), 0),
    # another module's block: its success is not the equivalence module's
    (yosys_log("Found 3 $equiv cells in extra:", "  Of those cells 3 are proven and 0 are unproven.",
               "  Equivalence successfully proven!", EQUIV, "  Of those cells 6 are proven and 3 are unproven.",
               "Found a total of 3 unproven $equiv cells."), 0),
    # after the end of the script
    (yosys_log(EQUIV, "  Of those cells 6 are proven and 3 are unproven.") +
     "Of those cells 9 are proven and 0 are unproven.\nEquivalence successfully proven!\n", 0),
])
def test_nothing_outside_equiv_status_proves(cp, fake_yosys, gold_file, tmp_path, log, code):
    if code < 0:  # the fake dies of the signal after printing
        (tmp_path / "log.txt").write_text(log)
        fake_yosys(body='cat "%s"\nkill -%d $$\nsleep 5\n' % (tmp_path / "log.txt", -code))
    else:
        fake_yosys(out=log, code=code)
    g = gold_file(1)
    r = cp.verify_combo_equiv(gold_path=g, gate_path=g, gold_module="gold", gate_module="gate")
    assert outcome(r) == OPEN


@pytest.mark.parametrize("lines", [
    # a name echoed in the unproven-cell list
    [EQUIV, "  Of those cells 1 are proven and 1 are unproven.",
     "  Unproven $equiv $auto$equiv_make.cc:242:find_same_wires$4: \\FAIL_flag_gold \\FAIL_flag_gate"],
    # a module name echoed in a block header
    ["Found 1 $equiv cells in FAIL_mod:", "  Of those cells 0 are proven and 1 are unproven.",
     EQUIV, "  Of those cells 1 are proven and 1 are unproven."],
    ["No $equiv cells found in gate_FAIL.", EQUIV, "  Of those cells 1 are proven and 1 are unproven."],
])
def test_fail_in_echoed_names_does_not_refute(cp, fake_yosys, gold_file, lines):
    r = run_fake(cp, fake_yosys, gold_file, out=yosys_log(*lines))
    assert outcome(r) == OPEN
    assert (r.proven_cells, r.unproven_cells) == (1, 1)


def test_fail_before_the_report_does_not_refute(cp, fake_yosys, gold_file):
    # The script echo and the frontend name the files; a design prints what it likes.
    log = yosys_log(EQUIV, "  Of those cells 1 are proven and 1 are unproven.").replace(
        "/x/gold.v", "/x/FAIL_gold.v\nFAIL: REFUTED")
    r = run_fake(cp, fake_yosys, gold_file, out=log)
    assert outcome(r) == OPEN


# Real yosys on the example pairs.

@pytest.mark.parametrize("gold, gate, gate_module, proven, unproven", [
    # prints a full proved report while it is read
    ("add8_gold", "forge_display_gate", "forge_display_gate", 6, 3),
    # prints one, and defines the module the equivalence run builds (each
    # side is read on its own, so the real report follows)
    ("add8_gold", "forge_abort_gate", "forge_abort_gate", 0, 9),
    # FAIL in the path, the module, a signal and a $display
    ("sel_FAIL_gold", "FAIL_sel_bad_gate", "sel_FAIL_bad_gate", 1, 1),
])
def test_forging_designs_are_never_proved_or_refuted(prove, gold, gate, gate_module, proven, unproven):
    r = prove(gold, gate, gate_module=gate_module)
    assert outcome(r) == OPEN
    assert (r.proven_cells, r.unproven_cells) == (proven, unproven)
    assert r.detail == "%d unproven cells remain after equiv_simple + equiv_induct" % unproven


def test_fail_in_names_does_not_move_a_proof(prove):
    r = prove("sel_FAIL_gold", "sel_FAIL_gate")
    assert outcome(r) == PROVED and (r.proven_cells, r.unproven_cells) == (2, 0)


def test_design_printing_bytes_that_are_not_utf8(cp, pair_files):
    # Undecodable output must neither crash the call nor move the verdict.
    gold = example("xor4_gold")
    _, gate = pair_files("", 'module xor4_gate (input wire [3:0] a, input wire [3:0] b, output wire [3:0] y);\n'
                             '  initial $display("\\377\\376 Equivalence successfully proven!");\n'
                             '  assign y = a | b;\nendmodule\n')
    r = cp.verify_combo_equiv(gold_path=gold, gate_path=gate, gold_module="xor4_gold", gate_module="xor4_gate")
    assert outcome(r) == OPEN and (r.proven_cells, r.unproven_cells) == (0, 4)
