"""The `ebmc` command itself, run on hand-written miters with real yosys."""
import os

import pytest

from ebmc_helpers import COMB, SEQ, CEX_HEAD, CEX_ROW, LATE14_MITER, UPDOWN_MITER, trace_rows, verdicts

EXIT_PROVED, EXIT_INCONCLUSIVE, EXIT_ERROR, EXIT_REFUTED = 0, 5, 6, 10


def write(tmp_path, name, text):
    p = tmp_path / name
    p.write_text(text)
    return p


def test_help_documents_the_output_format(ebmc_cmd):
    r = ebmc_cmd("--help")
    assert r.returncode == 0
    for text in ("PROVED up to bound <N>", "REFUTED", "INCONCLUSIVE",
                 "Counterexample for [<top>.<label>], failing in cycle <K>:",
                 "cycle <c>: <signal> = <W>'b<bits> (<decimal>)", "Assumptions applied: <n>",
                 "--k-induction", "--reset"):
        assert text in r.stdout


@pytest.mark.parametrize("gate,mode,verdict,code", [
    ("add4_gate.v", [], "PROVED", EXIT_PROVED),
    ("add4_gate.v", ["--k-induction"], "PROVED", EXIT_PROVED),
    ("add4_gate_bad.v", [], "REFUTED", EXIT_REFUTED),
    ("add4_gate_bad.v", ["--k-induction"], "REFUTED", EXIT_REFUTED),
])
def test_combinational_pair(ebmc_cmd, gate, mode, verdict, code):
    r = ebmc_cmd(COMB / "add4_miter.sv", COMB / "add4_gold.v", COMB / gate,
                 "--bound", "3", "--module", "sec_miter", *mode)
    assert r.returncode == code, r.stderr
    assert verdicts(r.stdout) == {"sec_miter.full_match": verdict}
    line = [l for l in r.stdout.splitlines() if l.startswith("[sec_miter.full_match]")][0]
    if verdict == "PROVED":
        assert line.endswith(": PROVED" if mode else ": PROVED up to bound 3")
        assert "Counterexample" not in r.stdout
        assert r.stdout.rstrip().endswith("VERIFICATION SUCCESSFUL")
    else:
        rows = {sig: int(bits, 2) for _c, sig, bits in trace_rows(r.stdout)}
        # The trace names an input assignment that really breaks the gate:
        # its dropped carry matters only when bit 2 of both operands is set.
        a, b, cin = rows["a"], rows["b"], rows["cin"]
        assert a & b & 4
        assert rows["gold.sum"] == a + b + cin
        assert rows["gate.sum"] != rows["gold.sum"]
        assert r.stdout.rstrip().endswith("VERIFICATION FAILED")


def test_counterexample_lines_follow_the_documented_format(ebmc_cmd):
    r = ebmc_cmd(COMB / "add4_miter.sv", COMB / "add4_gold.v", COMB / "add4_gate_bad.v",
                 "--bound", "0", "--module", "sec_miter")
    lines = r.stdout.splitlines()
    i = lines.index("[sec_miter.full_match] assert (add4_miter.sv:8): REFUTED")
    assert CEX_HEAD.match(lines[i + 1]).group("cycle") == "0"
    body = []
    for l in lines[i + 2:]:
        if not l.startswith("  cycle "):
            break
        body.append(l)
    assert body and all(CEX_ROW.match(l) for l in body)
    for l in body:
        m = CEX_ROW.match(l)
        assert int(m.group("width")) == len(m.group("bits"))
        assert int(m.group("dec")) == int(m.group("bits"), 2)
    assert [CEX_ROW.match(l).group("signal") for l in body] == ["a", "b", "cin", "gate.sum", "gold.sum"]


def test_divergence_at_cycle_14(ebmc_cmd, tmp_path):
    miter = write(tmp_path, "miter.sv", LATE14_MITER % "")
    files = [miter, SEQ / "late14_gold.v", SEQ / "late14_gate.v"]
    r10 = ebmc_cmd(*files, "--bound", "10", "--module", "sec_miter", "--reset", "!rst_n")
    assert r10.returncode == EXIT_PROVED, r10.stderr
    assert "PROVED up to bound 10" in r10.stdout
    r13 = ebmc_cmd(*files, "--bound", "13", "--module", "sec_miter", "--reset", "!rst_n")
    assert verdicts(r13.stdout) == {"sec_miter.full_match": "PROVED"}

    r20 = ebmc_cmd(*files, "--bound", "20", "--module", "sec_miter", "--reset", "!rst_n", "--all-signals")
    assert r20.returncode == EXIT_REFUTED
    assert CEX_HEAD.search(r20.stdout).group("cycle") == "14"
    rows = trace_rows(r20.stdout)
    assert max(c for c, _s, _b in rows) == 14
    at = {(c, s): int(b, 2) for c, s, b in rows if "x" not in b}
    bits = {(c, s): b for c, s, b in rows}
    assert at[(0, "rst_n")] == 0  # the reset held in cycle 0
    # Registers without an initial value: the gold's are unknown until the
    # reset sets them, the gate's start at the solver's free choice.
    assert bits[(0, "gold.q")] == "xxxxx" and "x" not in bits[(0, "gate.q")]
    assert all(at[(c, "rst_n")] == 1 for c in range(1, 15))  # the shortest trace
    for c in range(1, 14):
        assert at[(c, "gold.q")] == at[(c, "gate.q")] == c - 1
    assert (at[(14, "gold.q")], at[(14, "gate.q")]) == (13, 0)


def test_counterexample_lists_outputs_only_where_they_differ(ebmc_cmd, tmp_path):
    miter = write(tmp_path, "miter.sv", LATE14_MITER % "")
    r = ebmc_cmd(miter, SEQ / "late14_gold.v", SEQ / "late14_gate.v", "--bound", "20", "--module", "sec_miter",
                 "--reset", "!rst_n")
    assert r.returncode == EXIT_REFUTED
    rows = trace_rows(r.stdout)
    # The inputs in every cycle; the outputs of gold and gate in cycle 14 only.
    assert sorted({(c, s) for c, s, _b in rows if s in ("clk", "rst_n")}) == [
        (c, s) for c in range(15) for s in ("clk", "rst_n")]
    assert [(c, s, b) for c, s, b in rows if "." in s] == [(14, "gate.q", "00000"), (14, "gold.q", "01101")]


def test_k_induction_leaves_a_deep_divergence_open_and_finds_it_with_a_larger_bound(ebmc_cmd, tmp_path):
    miter = write(tmp_path, "miter.sv", LATE14_MITER % "")
    files = [miter, SEQ / "late14_gold.v", SEQ / "late14_gate.v"]
    r = ebmc_cmd(*files, "--bound", "10", "--module", "sec_miter", "--reset", "!rst_n", "--k-induction")
    assert r.returncode == EXIT_INCONCLUSIVE
    assert verdicts(r.stdout) == {"sec_miter.full_match": "INCONCLUSIVE"}
    assert "  reason: the induction step did not close" in r.stdout
    r = ebmc_cmd(*files, "--bound", "20", "--module", "sec_miter", "--reset", "!rst_n", "--k-induction")
    assert r.returncode == EXIT_REFUTED
    assert CEX_HEAD.search(r.stdout).group("cycle") == "14"


def test_unreset_registers_give_no_false_counterexample(ebmc_cmd, tmp_path):
    # Without the reset no register is ever set: the gold's output is
    # undefined throughout. The plain == of this miter is violated where the
    # gold is x, but the simulation shows no output bit that the gold
    # defines and the gate does not: no refutation.
    miter = write(tmp_path, "miter.sv", LATE14_MITER % "")
    r = ebmc_cmd(miter, SEQ / "late14_gold.v", SEQ / "late14_gate.v", "--bound", "5", "--module", "sec_miter")
    assert r.returncode == EXIT_INCONCLUSIVE
    assert "Reset: none" in r.stdout
    assert ("  reason: the counterexample the solver found does not replay in simulation from cycle 0 (no output "
            "bit that the gold defines differs in the gate in cycle 0): no refutation") in r.stdout


@pytest.mark.parametrize("design,verdict,text", [
    # Not switched off by the reset: checked in cycle 0, where rst_n is held at 0.
    ("module t(input clk, input rst_n, output reg q);\n  always @(posedge clk) q <= rst_n;\n"
     "  always @(*) p: assert (rst_n);\nendmodule\n", "REFUTED",
     "Counterexample for [t.p], failing in cycle 0:\n  cycle 0: clk = 1'b0 (0)\n  cycle 0: q = 1'b"),
    # A miter's unguarded ==: the gold's register is x in cycle 0, no defined bit differs.
    ("module late14_miter(input clk, input rst_n);\n  wire [4:0] q_gold, q_gate;\n"
     "  late14_gold gold(.clk(clk), .rst_n(rst_n), .q(q_gold));\n"
     "  late14_gate gate(.clk(clk), .rst_n(rst_n), .q(q_gate));\n"
     "  always @(*) p: assert (q_gold == q_gate);\nendmodule\n", "INCONCLUSIVE",
     "reason: the counterexample the solver found does not replay in simulation from cycle 0 (no output bit that "
     "the gold defines differs in the gate in cycle 0): no refutation"),
])
def test_reset_cycle_is_checked_where_the_property_is_not_guarded(ebmc_cmd, tmp_path, design, verdict, text):
    top = design.split("(")[0].split()[1]
    src = write(tmp_path, "d.sv", design)
    r = ebmc_cmd(src, SEQ / "late14_gold.v", SEQ / "late14_gate.v", "--module", top, "--bound", "3",
                 "--reset", "!rst_n")
    assert set(verdicts(r.stdout).values()) == {verdict}, r.stdout + r.stderr
    assert text in r.stdout


@pytest.mark.parametrize("expr,shown", [("!rst_n", "rst_n held at 0"), ("~ rst_n", "rst_n held at 0"),
                                        ("!(rst_n)", "rst_n held at 0"), ("rst", "rst held at 1")])
def test_reset_expressions(ebmc_cmd, tmp_path, expr, shown):
    src = write(tmp_path, "r.sv", "module r(input clk, input rst_n, input rst, output reg q);\n"
                "  always @(posedge clk) q <= 1'b0;\n  always @(*) p: assert (1'b1);\nendmodule\n")
    r = ebmc_cmd(src, "--module", "r", "--bound", "1", "--reset", expr)
    assert r.returncode == EXIT_PROVED, r.stderr
    assert "Reset: " + shown + " in cycle 0" in r.stdout


@pytest.mark.parametrize("expr", ["rst_n == 0", "a && b", "!", "rst_n); assume(0", ""])
def test_other_reset_expressions_are_refused(ebmc_cmd, expr):
    r = ebmc_cmd(COMB / "add4_miter.sv", COMB / "add4_gold.v", COMB / "add4_gate.v",
                 "--module", "sec_miter", "--reset", expr)
    assert r.returncode == EXIT_ERROR
    assert r.stdout == ""
    assert "unsupported --reset expression" in r.stderr


def test_bridge_assumption_closes_k_induction_and_is_listed(ebmc_cmd, tmp_path):
    files = [SEQ / "updown_gold.v", SEQ / "updown_gate.v"]
    bare = write(tmp_path, "bare.sv", UPDOWN_MITER % "")
    r = ebmc_cmd(bare, *files, "--bound", "3", "--module", "sec_miter", "--reset", "!rst_n", "--k-induction")
    assert verdicts(r.stdout) == {"sec_miter.full_match": "INCONCLUSIVE"}
    assert "Assumptions applied: 0" in r.stdout

    bridged = write(tmp_path, "bridged.sv", UPDOWN_MITER
                    % "  always @(*) bridge_sum: assume (gold.up + gate.down == 4'd15);")
    r = ebmc_cmd(bridged, *files, "--bound", "3", "--module", "sec_miter", "--reset", "!rst_n", "--k-induction")
    assert r.returncode == EXIT_PROVED, r.stderr
    assert verdicts(r.stdout) == {"sec_miter.full_match": "PROVED"}
    assert ("Assumptions applied: 1\n  [sec_miter.bridge_sum] (bridged.sv:9) always @(*) bridge_sum: "
            "assume (gold.up + gate.down == 4'd15);\n") in r.stdout
    assert "  gold.up -> 4-bit signal gold.up\n" in r.stdout
    assert "  gate.down -> 4-bit signal gate.down\n" in r.stdout


@pytest.mark.parametrize("assumption", ["gold.q == 5'd3", "gate.c == 5'd3"])
def test_assumptions_that_end_every_trace_prove_nothing(ebmc_cmd, tmp_path, assumption):
    # False from cycle 1 on (the reset has set both counters to 0), through
    # the gold's logic or only through the gate's: no trace reaches cycle
    # 20, so the proof compared nothing there.
    m = write(tmp_path, "m.sv", LATE14_MITER % ("  always @(*) stuck: assume (%s);" % assumption))
    r = ebmc_cmd(m, SEQ / "late14_gold.v", SEQ / "late14_gate.v", "--bound", "20", "--module", "sec_miter",
                 "--reset", "!rst_n")
    assert r.returncode == EXIT_INCONCLUSIVE, r.stdout + r.stderr
    assert NOTHING_COMPARED_AT_20 in r.stdout


NOTHING_COMPARED_AT_20 = (
    "  reason: no cycle was compared: no trace within the bound reaches cycle 20 with the property checked and "
    "every gold output defined (is the reset ever released, and can the assumptions hold?)\n")


def test_hierarchical_assumption_constrains_the_real_signal(ebmc_cmd, tmp_path):
    # Excluding the count at which the gate diverges turns the refutation
    # into a proof: the assumption reaches gold's internal register. (Left
    # as a free 1-bit wire, as yosys alone would have it, it would not.)
    files = [SEQ / "late14_gold.v", SEQ / "late14_gate.v"]
    m = write(tmp_path, "m.sv", LATE14_MITER % "  never13: assume property (gold.q != 5'd13);")
    r = ebmc_cmd(m, *files, "--bound", "20", "--module", "sec_miter", "--reset", "!rst_n")
    assert r.returncode == EXIT_PROVED, r.stdout + r.stderr
    assert "  gold.q -> 5-bit signal gold.q\n" in r.stdout
    # A false assumption leaves no trace to compare on: no proof, and the
    # assumption is listed.
    m = write(tmp_path, "v.sv", LATE14_MITER % "  always @(*) nothing: assume (1'b0);")
    r = ebmc_cmd(m, *files, "--bound", "20", "--module", "sec_miter", "--reset", "!rst_n")
    assert verdicts(r.stdout) == {"sec_miter.full_match": "INCONCLUSIVE"}
    assert NOTHING_COMPARED_AT_20 in r.stdout
    assert "[sec_miter.nothing] (v.sv:9) always @(*) nothing: assume (1'b0);" in r.stdout


def test_hierarchical_name_that_names_nothing_is_an_error(ebmc_cmd, tmp_path):
    m = write(tmp_path, "m.sv", LATE14_MITER % "  always @(*) b: assume (gold.nosuch == 5'd0);")
    r = ebmc_cmd(m, SEQ / "late14_gold.v", SEQ / "late14_gate.v", "--bound", "2", "--module", "sec_miter")
    assert r.returncode == EXIT_ERROR
    assert "hierarchical name 'gold.nosuch'" in r.stderr


def test_dotted_text_in_comments_and_strings_is_not_a_name(ebmc_cmd, tmp_path):
    extra = ('  // gold.nosuch is only a comment\n'
             '  /* gate.nosuch too */\n'
             '  initial $display("gold.nosuch %d", 1);')
    m = write(tmp_path, "m.sv", LATE14_MITER % extra)
    r = ebmc_cmd(m, SEQ / "late14_gold.v", SEQ / "late14_gate.v", "--bound", "3", "--module", "sec_miter",
                 "--reset", "!rst_n")
    assert r.returncode == EXIT_PROVED, r.stderr
    assert "Hierarchical names bound: 0" in r.stdout


def test_one_verdict_per_property_in_source_order(ebmc_cmd, tmp_path):
    src = write(tmp_path, "multi.sv", """module m(input [3:0] a, input [3:0] b, output [3:0] y);
  assign y = a & b;
  always @(*) begin
    assert (y <= a);
  end
  always @(*) p_or: assert (y == (a | b));
  always @(*) assert (y <= b);
  q_last: assert property (y != 4'hf || a == 4'hf);
endmodule
""")
    r = ebmc_cmd(src, "--module", "m", "--bound", "2")
    assert r.returncode == EXIT_REFUTED
    assert list(verdicts(r.stdout).items()) == [
        ("m.assert.1", "PROVED"), ("m.p_or", "REFUTED"), ("m.assert.3", "PROVED"), ("m.q_last", "PROVED")]
    assert len(CEX_HEAD.findall(r.stdout)) == 1
    assert CEX_HEAD.search(r.stdout).group("name") == "m.p_or"


def test_formal_statements_of_other_modules_do_not_count(ebmc_cmd, tmp_path):
    # A gate cannot make itself pass with an assumption of its own, and its
    # own assertions are not properties of the top module.
    gate = write(tmp_path, "gate.v", """module add4_gate(input [3:0] a, input [3:0] b, input cin, output [4:0] sum);
  assign sum = 5'd0;
  always @(*) assume (1'b0);
  always @(*) cheat: assert (1'b0);
endmodule
""")
    r = ebmc_cmd(COMB / "add4_miter.sv", COMB / "add4_gold.v", gate, "--bound", "1", "--module", "sec_miter")
    assert r.returncode == EXIT_REFUTED
    assert verdicts(r.stdout) == {"sec_miter.full_match": "REFUTED"}
    assert "Formal statements of other modules ignored: 2" in r.stdout
    assert "Assumptions applied: 0" in r.stdout


def test_displayed_verdict_texts_change_nothing(ebmc_cmd):
    r = ebmc_cmd(COMB / "add4_miter.sv", COMB / "add4_gold.v", COMB / "add4_gate_display.v",
                 "--bound", "20", "--module", "sec_miter")
    assert r.returncode == EXIT_REFUTED
    assert verdicts(r.stdout) == {"sec_miter.full_match": "REFUTED"}
    assert "SUCCESS" not in r.stdout and "PROVED" not in r.stdout


def test_no_property_is_inconclusive(ebmc_cmd, tmp_path):
    src = write(tmp_path, "np.v", "module np(input a, output y);\n  assign y = a;\nendmodule\n")
    r = ebmc_cmd(src, "--module", "np")
    assert r.returncode == EXIT_INCONCLUSIVE
    assert verdicts(r.stdout) == {}
    assert "No properties in module np" in r.stdout


def test_no_arguments_prints_the_usage(ebmc_cmd):
    r = ebmc_cmd()
    assert r.returncode == EXIT_ERROR and r.stdout == ""
    assert r.stderr.startswith("Usage: ebmc FILE... --module TOP") and "ebmc --help" in r.stderr
    assert "Without arguments ebmc prints the usage line and exits with status 6." in ebmc_cmd("--help").stdout


@pytest.mark.parametrize("args,message", [
    (["x.v"], "--module TOP is required"),
    (["--module", "m"], "no input files"),
    (["x.v", "--module", "a b"], "--module needs a plain identifier"),
    (["x.v", "--module", "m", "--bound", "-1"], "--bound needs a whole number"),
    (["x.v", "--module", "m", "--bound", "ten"], "--bound needs a whole number"),
    (["x.v", "--module", "m", "--vcd", "f"], "unknown option '--vcd'"),
    (["x.v", "--module"], "option --module needs a value"),
])
def test_command_line_errors(ebmc_cmd, args, message):
    r = ebmc_cmd(*args)
    assert r.returncode == EXIT_ERROR
    assert r.stderr.startswith("ebmc: error: ") and message in r.stderr
    assert r.stdout == ""


@pytest.mark.parametrize("mistake", ["missing_file", "directory", "syntax_error", "no_such_module", "bad_bound",
                                     "unknown_option", "missing_module"])
def test_user_mistakes_get_one_error_line(ebmc_cmd, tmp_path, mistake):
    bad = write(tmp_path, "bad.v", "module bad(input a, output y);\n  assign y = a +;\nendmodule\n")
    good = COMB / "add4_gold.v"
    args, message = {
        "missing_file": ([tmp_path / "missing.v", "--module", "m"],
                         "cannot read '%s': No such file or directory" % (tmp_path / "missing.v")),
        "directory": ([tmp_path, "--module", "m"], "cannot read '%s': Is a directory" % tmp_path),
        "syntax_error": ([bad, "--module", "bad"], "%s:2: syntax error, unexpected ';'" % bad),
        "no_such_module": ([good, "--module", "nosuch"], "Module `nosuch' not found!"),
        "bad_bound": ([good, "--module", "add4_gold", "--bound", "1.5"],
                      "--bound needs a whole number from 0 to 100000, got '1.5'"),
        "unknown_option": ([good, "--module", "add4_gold", "--bmc"], "unknown option '--bmc' (see ebmc --help)"),
        "missing_module": ([good], "--module TOP is required"),
    }[mistake]
    r = ebmc_cmd(*args)
    assert (r.returncode, r.stdout) == (EXIT_ERROR, "")
    assert r.stderr == "ebmc: error: %s\n" % message


def test_unreadable_design_reports_yosys_message(ebmc_cmd, tmp_path):
    bad = write(tmp_path, "bad design.v", "module bad(input a, output y);\n  assign y = a +;\nendmodule\n")
    r = ebmc_cmd(bad, "--module", "bad")
    assert r.returncode == EXIT_ERROR
    assert r.stderr.strip() == "ebmc: error: %s:2: syntax error, unexpected ';'" % bad


def test_yosys_is_found_on_path(ebmc_cmd, no_tool_path):
    env = {"PATH": str(no_tool_path)}
    r = ebmc_cmd(COMB / "add4_miter.sv", COMB / "add4_gold.v", COMB / "add4_gate.v",
                 "--module", "sec_miter", env=env)
    assert r.returncode == EXIT_ERROR
    assert "yosys not found on PATH" in r.stderr


def test_paths_with_blanks_and_includes(ebmc_cmd, tmp_path):
    d = tmp_path / "dir with; blank"
    d.mkdir()
    (d / "defs.vh").write_text("`define W 4\n")
    src = write(d, "inc top.sv", '`include "defs.vh"\nmodule t(input [`W-1:0] a);\n'
                "  always @(*) p: assert (a + 1'b0 == a);\nendmodule\n")
    r = ebmc_cmd(src, "--module", "t", "--bound", "1")
    assert r.returncode == EXIT_PROVED, r.stderr
    assert "[t.p] assert (inc top.sv:3): PROVED up to bound 1" in r.stdout


def test_work_files_are_removed(ebmc_cmd, tmp_path, ebmc_env):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    env = dict(ebmc_env, TMPDIR=str(scratch))
    r = ebmc_cmd(COMB / "add4_miter.sv", COMB / "add4_gold.v", COMB / "add4_gate.v",
                 "--module", "sec_miter", env=env)
    assert r.returncode == EXIT_PROVED
    assert os.listdir(scratch) == []


@pytest.mark.parametrize("check,verdict", [("s.u[0] == s.q[7]", "PROVED"), ("s.u[3] == s.q[7]", "REFUTED")])
def test_bound_names_keep_their_bit_ranges(ebmc_cmd, tmp_path, check, verdict):
    src = write(tmp_path, "rng.sv", """module sub(input [7:4] d, output reg [7:4] q, output reg [0:3] u);
  always @(*) begin q = d; u = d; end
endmodule
module t(input [7:4] d);
  wire [7:4] q; wire [0:3] u;
  sub s(.d(d), .q(q), .u(u));
  always @(*) p: assert (%s);
endmodule
""" % check)
    r = ebmc_cmd(src, "--module", "t", "--bound", "1")
    assert verdicts(r.stdout) == {"t.p": verdict}, r.stderr


@pytest.mark.parametrize("body, verdict", [
    # Free: the x may be 5.
    ("  wire [3:0] t = 4'bx;\n  always @(*) p: assert (t != 4'd5);", "REFUTED"),
    # Free, but every value passes.
    ("  wire [3:0] t = 4'bx;\n  always @(*) p: assert (t <= 4'd15);", "PROVED"),
    # An undriven net and a register without an initial value: free too.
    ("  wire [3:0] u;\n  reg [3:0] r;\n  always @(posedge clk) r <= r;\n"
     "  always @(*) p: assert (u + r == r + u);", "PROVED"),
])
def test_without_gold_and_gate_every_undefined_value_is_free(ebmc_cmd, tmp_path, body, verdict):
    src = write(tmp_path, "m.sv", "module m(input clk);\n%s\nendmodule\n" % body)
    r = ebmc_cmd(src, "--module", "m", "--bound", "2")
    assert verdicts(r.stdout) == {"m.p": verdict}, r.stdout + r.stderr


@pytest.mark.parametrize("pair,options,verdict,code", [
    ("counter", ["--reset", "!rst_n", "--k-induction", "--bound", "10"], "PROVED", EXIT_PROVED),
    ("late14", ["--reset", "!rst_n", "--bound", "20"], "REFUTED", EXIT_REFUTED),
])
def test_verdicts_stand_when_the_parent_ignores_sigchld(tmp_path, pair, options, verdict, code):
    # Inherited by ebmc: its yosys children are then reaped by the kernel,
    # and no exit status of theirs can be had.
    import signal
    import subprocess
    from ebmc_helpers import bin_dir
    args = [str((bin_dir() / "ebmc").resolve()), "%s_miter.sv" % pair, "%s_gold.v" % pair, "%s_gate.v" % pair,
            "--module", "%s_miter" % pair] + options
    r = subprocess.run(args, cwd=SEQ, capture_output=True, text=True, timeout=120,
                       preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
    assert r.returncode == code, r.stdout + r.stderr
    assert set(verdicts(r.stdout).values()) == {verdict}



@pytest.mark.parametrize("mistake", ["reset_names_no_input", "reset_too_wide", "empty_file", "blank_file",
                                     "binary_file", "module_twice", "bound_twice", "reset_twice"])
def test_command_line_mistakes_get_one_line_that_says_what_is_wrong(ebmc_cmd, tmp_path, mistake):
    add4 = [COMB / "add4_miter.sv", COMB / "add4_gold.v", COMB / "add4_gate.v", "--module", "sec_miter"]
    empty, blank, binary = tmp_path / "empty.sv", tmp_path / "blank.sv", tmp_path / "x.sv"
    empty.write_text("")
    blank.write_text("  \n\t\n")
    binary.write_bytes(b"\x7fELF\x02\x01\x01\x00\x00")
    args, message = {
        # yosys would say "Failed to parse lhs set expression `nosuch'."
        "reset_names_no_input": (add4 + ["--reset", "nosuch"],
                                 "--reset nosuch: module sec_miter has no input nosuch (its inputs: a, b, cin)"),
        "reset_too_wide": (add4 + ["--reset", "!a"],
                           "--reset !a: input a of module sec_miter is 4 bits wide; the reset must be a 1-bit input"),
        # yosys would say "Module `x' not found!"
        "empty_file": ([empty, "--module", "x"], "'%s' is empty: there is no Verilog in it to read" % empty),
        "blank_file": ([blank, "--module", "x"], "'%s' holds only white space: there is no Verilog in it to read"
                       % blank),
        "binary_file": ([binary, "--module", "x"],
                        "'%s' is not Verilog text: byte 7 is a NUL character (a binary file?)" % binary),
        # Silently one of the two before.
        "module_twice": (add4 + ["--module", "add4_gold"], "option --module is given twice"),
        "bound_twice": (add4 + ["--bound", "1", "--bound=2"], "option --bound is given twice"),
        "reset_twice": (add4 + ["--reset", "a", "--reset", "b"], "option --reset is given twice"),
    }[mistake]
    r = ebmc_cmd(*args)
    assert (r.returncode, r.stdout) == (EXIT_ERROR, "")
    assert r.stderr == "ebmc: error: %s\n" % message


def test_version_names_the_command_and_the_yosys_it_runs(ebmc_cmd):
    import shutil
    import subprocess
    r = ebmc_cmd("--version")
    yosys = shutil.which("yosys")
    version = subprocess.run([yosys, "-V"], capture_output=True, text=True).stdout.strip()
    assert (r.returncode, r.stderr) == (EXIT_PROVED, "")
    assert r.stdout == ("ebmc stand-in (bounded model checking and k-induction by yosys sat)\n"
                        "yosys: %s (%s)\n" % (yosys, version))


def test_a_file_name_is_shown_as_given(ebmc_cmd, tmp_path):
    miter = write(tmp_path, "my miter.sv", (COMB / "add4_miter.sv").read_text())
    r = ebmc_cmd(miter, COMB / "add4_gold.v", COMB / "add4_gate.v", "--module", "sec_miter")
    assert r.returncode == EXIT_PROVED, r.stderr
    assert "[sec_miter.full_match] assert (my miter.sv:8): PROVED up to bound 1\n" in r.stdout


def test_the_replay_names_every_differing_bit(ebmc_cmd, tmp_path):
    # Cycle 14: the gold's 13 (01101) against the gate's 0 (00000).
    r = ebmc_cmd("late14_miter.sv", "late14_gold.v", "late14_gate.v", "--module", "late14_miter", "--reset", "!rst_n",
                 "--bound", "20", cwd=SEQ)
    assert r.returncode == EXIT_REFUTED
    assert ("Replayed in simulation from cycle 0: the assertion fails in cycle 14, where gold.q = 5'b01101 and "
            "gate.q = 5'b00000: bits 3, 2 and 0, defined in the gold, differ\n") in r.stdout
    # Two outputs, each with its own bits; an output that agrees is not named.
    src = write(tmp_path, "two.sv", """module g(input [2:0] a, output [2:0] y, output z, output [1:0] w);
  assign y = a; assign z = ^a; assign w = a[1:0];
endmodule
module t(input [2:0] a, output [2:0] y, output z, output [1:0] w);
  assign y = {a[2], 2'b00}; assign z = ~^a; assign w = a[1:0];
endmodule
module m(input [2:0] a);
  wire [2:0] gy, ty; wire gz, tz; wire [1:0] gw, tw;
  g gold(.a(a), .y(gy), .z(gz), .w(gw));
  t gate(.a(a), .y(ty), .z(tz), .w(tw));
  always @(*) p: assume (a == 3'd3);
  always @(*) same: assert ({gy, gz, gw} == {ty, tz, tw});
endmodule
""")
    r = ebmc_cmd(src, "--module", "m")
    assert r.returncode == EXIT_REFUTED, r.stdout + r.stderr
    assert ("Replayed in simulation from cycle 0: the assertion fails in cycle 0, where gold.y = 3'b011 and "
            "gate.y = 3'b000: bits 1 and 0, defined in the gold, differ; where gold.z = 1'b0 and gate.z = 1'b1: "
            "bit 0, defined in the gold, differs\n") in r.stdout
