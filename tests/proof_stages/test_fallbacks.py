"""The fallback provers after an inconclusive Yosys run: the Lean hint, EBMC
k-induction on a freshly written miter, and ABC on AIGER conversions that
keep their port names. Real yosys, yosys-abc and the engine stand-in; a small
fake only for Lean (absent here) and for ABC outputs the real one cannot be
made to give."""
import os
import pathlib
import shutil
import subprocess
import sys
import types

import pytest

from comb_harness import (GATE_BAD, GATE_BAD_MUL, GATE_OK, GATE_OPAQUE, GATE_OPAQUE_SHIFT, GOLD, PORTS,  # noqa: F401
                          PAIR_GOLD, PAIR_PORTS, PAIR_REORDERED, PAIR_SWAPPED, assumption, comb, make_bundle,
                          prover, store)

pytestmark = pytest.mark.usefixtures("store")

TRY_EBMC = "  [engine] yosys inconclusive, trying EBMC k-induction on miter"
TRY_ABC = "  [engine] trying ABC dsec (unbounded sequential equiv)"
ABC_ACCEPTED = ("yosys+EBMC inconclusive but ABC dsec proved sequential equivalence (unbounded). "
                "Dual-engine: ABC dsec.")
NO_PORTS = "  [engine] EBMC fallback error: ports list no output to compare"


def props(result):
    return [(o.property_name, o.status) for o in result["obligations"]]


@pytest.fixture
def pair(comb, prover, tmp_path):
    """A run of the port-order pair with the Yosys step scripted inconclusive
    (yosys itself proves the right ones) and the k-induction step unable to
    write its miter (the host check refuses an empty port list), so ABC has
    the last word."""
    prover(detail="2 unproven cells remain after equiv_simple + equiv_induct")

    def run(gate_text, **over):
        b = over.pop("bundle", None) or make_bundle(tmp_path / "pair", PAIR_GOLD, gate_text, sec_work=True)
        over.setdefault("ports", [])
        return comb(PAIR_GOLD, gate_text, bundle=b, gold_module="pair", gate_module="pair", **over)
    return run


@pytest.fixture
def tool_path(tmp_path, monkeypatch):
    """tool_path(*names): PATH holds only these real tools (plus the shell)."""
    def make(*names):
        d = tmp_path / "toolbin"
        d.mkdir(exist_ok=True)
        for name in ("sh",) + names:
            (d / name).symlink_to(shutil.which(name))
        monkeypatch.setenv("PATH", str(d))
        return d
    return make


# ---- step 1: the Lean hint ----------------------------------------------------------

def test_no_arithmetic_no_lean_line(comb):
    _result, _obs, lines, _b = comb(GOLD, GATE_OPAQUE)
    assert not any("Lean" in line for line in lines)


def test_lean_absent_falls_through(comb, monkeypatch):
    monkeypatch.setenv("PATH", os.pathsep.join(p for p in os.environ["PATH"].split(os.pathsep)
                                                if not (pathlib.Path(p) / "lean").exists()))
    result, _obs, lines, _b = comb(GOLD, GATE_OPAQUE_SHIFT)
    assert lines[:3] == ["  [engine] arithmetic detected, trying Lean tiebreaker",
                         "  [engine] Lean tiebreaker: inconclusive, falling through", TRY_EBMC]
    assert result["outcome"] == "accepted_single_engine"  # k-induction, not Lean


def test_lean_proof_is_a_hint_only(comb, fake_tool):
    fake_tool("lean", "exit 0\n")
    fake_tool("yosys-abc", "echo 'ABC: nothing to say'\n")
    result, _obs, lines, b = comb(GOLD, GATE_OPAQUE_SHIFT, ports=[])
    assert lines == ["  [engine] arithmetic detected, trying Lean tiebreaker",
                     "  [engine] Lean tiebreaker: PROVED (hint only, not accepting)", NO_PORTS, TRY_ABC,
                     "  [engine] ABC dsec inconclusive"]
    assert result["outcome"] == "inconclusive"
    assert result["outcome_reason"].startswith("yosys inconclusive; Lean auto_theorem suggests arithmetic "
                                               "equivalence (HINT ONLY \u2014 not acceptance evidence;")
    assert "bv_decide" in (b.sec_work / "lean_proof.lean").read_text()
    assert props(result) == [("combo_equiv", "undischarged")]


def test_lean_proof_then_kinduction_decides(comb, fake_tool):
    fake_tool("lean", "exit 0\n")
    result, _obs, lines, _b = comb(GOLD, GATE_OPAQUE_SHIFT)
    assert lines[1] == "  [engine] Lean tiebreaker: PROVED (hint only, not accepting)"
    assert result["outcome"] == "accepted_single_engine"
    assert result["outcome_reason"].startswith("yosys inconclusive but EBMC k-induction proved")


def test_lean_proof_without_theorem_writes_no_file(comb, monkeypatch):
    import orvane.lean_tiebreak as lt
    monkeypatch.setattr(lt, "auto_theorem", lambda g, t, w: types.SimpleNamespace(
        proved=True, refuted=False, theorem_source="", counterexample=None))
    result, _obs, lines, b = comb(GOLD, GATE_BAD_MUL, ports=[], verify_sec_fn=None)
    assert lines[1] == "  [engine] Lean tiebreaker: PROVED (hint only, not accepting)"
    assert not b.sec_work.exists()  # nothing made the evidence directory
    assert result["outcome"] == "inconclusive" and "HINT ONLY" in result["outcome_reason"]


def test_a_stale_lean_hint_file_is_removed_before_the_hint_step(comb, monkeypatch, tmp_path):
    import orvane.lean_tiebreak as lt
    monkeypatch.setattr(lt, "auto_theorem", lambda g, t, w: types.SimpleNamespace(
        proved=False, refuted=False, theorem_source="", counterexample=None))
    b = make_bundle(tmp_path / "stale", GOLD, GATE_BAD_MUL, sec_work=True)
    (b.sec_work / "lean_proof.lean").write_text("theorem old : True := trivial\n")
    comb(GOLD, GATE_BAD_MUL, bundle=b, ports=[], verify_sec_fn=None)
    assert not (b.sec_work / "lean_proof.lean").exists()


def test_lean_refutation(pair, tmp_path):
    gate = PAIR_GOLD.replace("a + b", "a * b")
    b = make_bundle(tmp_path / "lean", PAIR_GOLD, gate, sec_work=True)
    result, _obs, lines, _b = pair(gate, bundle=b)
    assert lines == ["  [engine] arithmetic detected, trying Lean tiebreaker", "  [engine] Lean tiebreaker: REFUTED",
                     NO_PORTS, TRY_ABC, "  [engine] ABC dsec: NOT equivalent"]
    # The hint's refutation is no verdict (its translation is lossy); ABC's is,
    # and the reason carries it.
    assert (result["outcome"], result["outcome_reason"]) == (
        "inconclusive", "yosys inconclusive, ABC refuted (networks are NOT equivalent). Optimization may be unsound.")


def test_lean_errors_end_only_their_step(comb, prover, monkeypatch):
    prover(detail="no verdict")
    monkeypatch.setitem(sys.modules, "orvane.lean_tiebreak", None)
    _result, _obs, lines, _b = comb(GOLD, GATE_BAD_MUL)
    assert lines[0].startswith("  [engine] Lean tiebreaker error: import of orvane.lean_tiebreak halted")
    assert lines[1] == TRY_EBMC


def test_missing_gate_file_ends_the_lean_step(comb, prover, tmp_path):
    prover(detail="no verdict")
    b = make_bundle(tmp_path / "nogate", GOLD, GATE_BAD)
    (b.path / "gate.v").unlink()
    _result, _obs, lines, _b = comb(GOLD, GATE_BAD, bundle=b, verify_sec_fn=None)
    assert lines[0] == "  [engine] Lean tiebreaker error: [Errno 2] No such file or directory: '%s'" % (
        b.path / "gate.v")


# ---- step 2: EBMC k-induction ------------------------------------------------------------

def test_kinduction_closes_the_gap(comb):
    result, _obs, lines, b = comb(GOLD, GATE_OPAQUE)
    assert result["outcome"] == "accepted_single_engine"
    assert result["outcome_reason"] == ("yosys inconclusive but EBMC k-induction proved (1 properties, k=20). "
                                        "Single-engine (EBMC only).")
    assert lines == [TRY_EBMC, "  [engine] EBMC k-induction closed the gap"]  # ABC is not tried
    assert props(result) == [("kinduction_equivalence", "discharged"), ("combo_equiv", "undischarged")]
    assert result["property_verdicts"] == {"combo_equiv": "INCONCLUSIVE"}
    assert "~(a & b)" in (b.sec_work / "miter.sv").read_text()


def test_refused_kinduction_lets_abc_decide(comb, assumption):
    assumption("kinduction_equivalence", "reset_assumed", "reset held for 3 cycles")
    result, _obs, lines, _b = comb(GOLD, GATE_OPAQUE)
    assert lines == [TRY_EBMC, "  [engine] EBMC k-induction closed the gap", TRY_ABC,
                     "  [engine] ABC dsec proved equivalence"]
    assert (result["outcome"], result["outcome_reason"]) == ("accepted", ABC_ACCEPTED)
    assert props(result) == [("kinduction_equivalence", "assumed"), ("abc_dsec_equivalence", "discharged"),
                             ("combo_equiv", "undischarged")]


def test_refused_kinduction_reason(comb, assumption, tool_path):
    assumption("kinduction_equivalence", "reset_assumed", "reset held for 3 cycles")
    tool_path("yosys")  # no ABC
    result, _obs, lines, _b = comb(GOLD, GATE_OPAQUE)
    assert lines == [TRY_EBMC, "  [engine] EBMC k-induction closed the gap"]
    assert (result["outcome"], result["outcome_reason"]) == (
        "inconclusive", "yosys inconclusive; EBMC k-induction proved but obligation gate rejected: proof rests on "
                        "unproven assumption(s): reset_assumed (reset held for 3 cycles)")


def test_kinduction_refutation_is_final(comb):
    # No engine after a refutation may accept: ABC is not asked.
    result, _obs, lines, _b = comb(GOLD, GATE_BAD)
    assert lines == [TRY_EBMC, "  [engine] EBMC k-induction refuted"]
    assert (result["outcome"], result["outcome_reason"]) == (
        "inconclusive", "yosys inconclusive, EBMC refuted (1 properties). Optimization may be unsound.")
    assert props(result) == [("combo_equiv", "undischarged")]


@pytest.mark.parametrize("timeout, used", [(120, 120), (900, 300)])
def test_kinduction_call_and_inconclusive_line(comb, monkeypatch, timeout, used):
    import orvane.sv.ebmc as sv_ebmc
    calls = []

    def run_ebmc(*args, **kwargs):
        calls.append((args, kwargs))
        return types.SimpleNamespace(property_verdicts={}, proved=0, refuted=0, unknown=0)

    monkeypatch.setattr(sv_ebmc, "run_ebmc", run_ebmc)
    result, _obs, lines, b = comb(GOLD, GATE_BAD, timeout_sec=timeout)
    assert calls == [((b.sec_work / "miter.sv",), dict(top_module="sec_miter", bound=20, mode="k_induction",
                                                      timeout_sec=used))]
    assert list(calls[0][1]) == ["top_module", "bound", "mode", "timeout_sec"]
    assert lines == [TRY_EBMC, "  [engine] EBMC k-induction also inconclusive (empty_verdicts)", TRY_ABC,
                     "  [engine] ABC dsec: NOT equivalent"]
    assert result["outcome_reason"] == ("yosys inconclusive, ABC refuted (networks are NOT equivalent). "
                                        "Optimization may be unsound.")


def test_kinduction_writes_its_miter_through_the_host_check(comb):
    from orvane.sec.sec_verify import verify_sec_fn
    calls = []

    def recording(**kwargs):
        calls.append(kwargs)
        return verify_sec_fn(**kwargs)

    result, _obs, _lines, b = comb(GOLD, GATE_OPAQUE, verify_sec_fn=recording, bound=3)
    (call,) = calls  # Yosys was inconclusive: no confirmation, one miter for the fallback
    # Only the miter counts: the host check is asked for cycle 0 alone, briefly.
    assert (call["mode"], call["bound"], call["timeout_sec"], call["work_dir"]) == ("bmc", 0, 30, b.sec_work)
    assert (call["gold_sv"], call["gate_v"]) == (b.gold_for_verify, b.gate_for_verify)
    assert result["outcome"] == "accepted_single_engine"


def test_stale_miter_never_supports_a_verdict(comb, tmp_path):
    # An earlier run of this iteration left the miter of a good gate.
    from orvane.sec.sec_verify import verify_sec_fn
    from orvane.sv.ebmc import run_ebmc
    b = make_bundle(tmp_path / "reused", GOLD, GATE_OK, sec_work=True)
    verify_sec_fn(b.gold_for_verify, b.gate_for_verify, "blk", "blk_gate", PORTS, work_dir=b.sec_work, bound=1)
    stale = b.sec_work / "miter.sv"
    assert run_ebmc(stale, top_module="sec_miter", bound=20, mode="k_induction", timeout_sec=60).proved == 1
    # Now the proposal is a wrong gate, and the host check cannot write a new miter.
    (b.path / "gate.v").write_text(GATE_BAD)
    result, _obs, lines, _b = comb(GOLD, GATE_BAD, bundle=b, ports=[])
    assert result["outcome"] not in ("accepted", "accepted_single_engine")
    assert lines[0] == NO_PORTS and TRY_EBMC not in lines
    assert not stale.exists()


def test_missing_ebmc_module_ends_only_its_step(comb, monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "orvane.sv.ebmc", None)
    b = make_bundle(tmp_path / "noebmc", GOLD, GATE_OPAQUE, sec_work=True)
    result, _obs, lines, _b = comb(GOLD, GATE_OPAQUE, bundle=b)
    assert lines[0].startswith("  [engine] EBMC fallback error: import of orvane.sv.ebmc halted")
    assert lines[1:] == [TRY_ABC, "  [engine] ABC dsec proved equivalence"]
    assert result["outcome"] == "accepted"


# ---- step 3: ABC ---------------------------------------------------------------------------

def test_abc_compares_ports_by_name(pair):
    result, _obs, lines, b = pair(PAIR_SWAPPED)
    assert lines == [NO_PORTS, TRY_ABC, "  [engine] ABC dsec: NOT equivalent"]
    assert result["outcome"] == "inconclusive"
    # The hazard this guards against: the same two designs compared by
    # position (AIGER without names) come out "equivalent".
    for name in ("gold", "gate"):
        src = b.gold_for_verify if name == "gold" else b.gate_for_verify
        subprocess.run(["yosys", "-q", "-p", "read_verilog %s; hierarchy -top pair; proc; flatten; opt; techmap; "
                        "opt; aigmap; opt_clean; write_aiger %s" % (src, b.root / (name + "_pos.aig"))], check=True)
    out = subprocess.run(["yosys-abc", "-c", "read %s; cec %s" % (b.root / "gold_pos.aig", b.root / "gate_pos.aig")],
                         capture_output=True, text=True, cwd=b.root).stdout
    assert "Networks are equivalent" in out


def test_abc_proof_with_ports_in_another_order(pair):
    result, _obs, lines, b = pair(PAIR_REORDERED)
    assert lines == [NO_PORTS, TRY_ABC, "  [engine] ABC dsec proved equivalence"]
    assert (result["outcome"], result["outcome_reason"]) == ("accepted", ABC_ACCEPTED)
    assert props(result) == [("abc_dsec_equivalence", "discharged"), ("combo_equiv", "undischarged")]
    assert (b.sec_work / "gold.aig").is_file() and (b.sec_work / "gate.aig").is_file()


def test_abc_proof_refused(pair, assumption):
    assumption("abc_dsec_equivalence", "inputs_constrained", "b != 0 assumed")
    result, _obs, lines, _b = pair(PAIR_REORDERED)
    assert lines[-1] == "  [engine] ABC dsec proved equivalence"
    assert (result["outcome"], result["outcome_reason"]) == (
        "inconclusive", "ABC dsec proved but obligation gate rejected: proof rests on unproven assumption(s): "
                        "inputs_constrained (b != 0 assumed)")


@pytest.mark.parametrize("detail", [None, ""])
def test_abc_refusal_without_detail(pair, monkeypatch, detail):
    from orvane.sec.closed_loop import obligation_gate
    monkeypatch.setattr(obligation_gate, "gate_acceptance",
                        lambda **k: (False, types.SimpleNamespace(assumption_detail=detail,
                                                                  to_ledger_entry=lambda: {"p": k["property_name"]})))
    result, _obs, _lines, _b = pair(PAIR_REORDERED)
    assert result["outcome_reason"] == "ABC dsec proved but obligation gate rejected: undischarged"
    assert result["proof_obligations"][0] == {"p": "abc_dsec_equivalence"}


def test_stale_aiger_files_never_support_a_verdict(pair, tmp_path):
    b = make_bundle(tmp_path / "reused", PAIR_GOLD, PAIR_REORDERED, sec_work=True)
    first, _obs, _lines, _b = pair(PAIR_REORDERED, bundle=b)
    assert first["outcome"] == "accepted" and (b.sec_work / "gate.aig").is_file()
    # The next proposal in the same bundle is a gate with an undefined value,
    # which AIGER cannot hold: its conversion is refused, and the earlier
    # gate.aig must not stand in for it.
    with_x = PAIR_REORDERED.replace("assign y = b & a;", "assign y = (a == 4'd15) ? 4'bx : (b & a);")
    b.gate_for_verify.write_text(with_x)
    result, _obs, lines, _b = pair(with_x, bundle=b)
    assert lines[-1] == TRY_ABC
    assert result["outcome"] == "inconclusive"
    assert not (b.sec_work / "gate.aig").exists()
    # ... and so, after a gate the later engines' checks refuse, is every
    # earlier work file.
    (b.sec_work / "gate.aig").write_text("stale")
    broken = PAIR_SWAPPED.replace("endmodule", "assign x = ;\nendmodule")
    b.gate_for_verify.write_text(broken)
    result, _obs, lines, _b = pair(broken, bundle=b)
    assert lines[-1].startswith("  [engine] fallback provers skipped: their copy of the gate is refused: yosys could "
                                "not read or elaborate the design (")
    assert result["outcome"] == "inconclusive"
    assert list(b.sec_work.iterdir()) == []


def test_unsafe_path_ends_the_step_before_any_child(pair, tmp_path):
    b = make_bundle(tmp_path / "unsafe", PAIR_GOLD, PAIR_REORDERED, sec_work=True)
    odd = b.path / "gold;echo.v"
    shutil.copy(b.gold_for_verify, odd)
    result, _obs, lines, _b = pair(PAIR_REORDERED, bundle=b, gold_for_verify=odd)
    assert lines == ["  [engine] fallback provers skipped: their copy of the gate is refused: it cannot be checked: "
                     "UnsafePathError: unsafe characters ';' in path '%s'" % odd]
    assert result["outcome"] == "inconclusive"
    assert list(b.sec_work.iterdir()) == []


def test_unsafe_working_directory_reaches_no_command(pair, prover, tmp_path, monkeypatch):
    # Paths enter the tools' command texts as absolute paths: a working
    # directory with a ';' in its name must not reach that text. (The Yosys
    # step refuses such a bundle too; here it is scripted, to go on.)
    prover(detail="scripted")
    odd = tmp_path / "odd;dir"
    odd.mkdir()
    monkeypatch.chdir(odd)
    b = make_bundle(pathlib.Path("rel"), PAIR_GOLD, PAIR_REORDERED, sec_work=True)
    result, _obs, lines, _b = pair(PAIR_REORDERED, bundle=b)
    assert lines[-1].startswith("  [engine] fallback provers skipped: their copy of the gate is refused: it cannot be "
                                "checked: UnsafePathError: unsafe characters ';' in path '%s" % odd)
    assert result["outcome"] == "inconclusive" and list(b.sec_work.iterdir()) == []


def test_abc_rc_in_the_working_directory_changes_nothing(pair, tmp_path, monkeypatch):
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    (cwd / "abc.rc").write_text('alias cec "echo Networks are equivalent."\nalias read "echo"\n')
    monkeypatch.chdir(cwd)
    result, _obs, lines, _b = pair(PAIR_SWAPPED)
    assert lines[-1] == "  [engine] ABC dsec: NOT equivalent"
    assert result["outcome"] == "inconclusive"


def test_yosys_abc_is_preferred_over_abc(pair, fake_tool):
    fake_tool("abc", "echo 'Networks are equivalent.'\n")
    result, _obs, lines, _b = pair(PAIR_SWAPPED)
    assert lines[-1] == "  [engine] ABC dsec: NOT equivalent"


def test_abc_alone_is_used_with_its_command_and_environment(pair, fake_tool, tool_path, monkeypatch, tmp_path):
    tool_path("yosys")
    record = tmp_path / "abc_call"
    fake_tool("abc", 'printf "%%s\\n" "$@" > %s; env > %s.env; pwd > %s.cwd\necho "Networks are equivalent."\n'
              % (record, record, record))
    monkeypatch.setenv("SUPABASE_SERVICE_TOKEN", "secret-value")
    result, _obs, lines, b = pair(PAIR_SWAPPED, timeout_sec=45)
    assert lines[-1] == "  [engine] ABC dsec proved equivalence"  # what a fake ABC says is taken
    assert result["outcome"] == "accepted"
    argv = record.read_text().splitlines()
    assert argv == ["-c", "read %s; cec -T 45 %s" % (b.sec_work / "gold.aig", b.sec_work / "gate.aig")]
    assert "secret-value" not in (tmp_path / "abc_call.env").read_text()
    scratch = (tmp_path / "abc_call.cwd").read_text().strip()
    assert scratch != os.getcwd() and not os.path.exists(scratch)


@pytest.mark.parametrize("body", [
    "echo 'Networks are equivalent.'; echo 'Networks are NOT EQUIVALENT.'\n",
    "echo '  Networks are equivalent.'\n",
    "echo 'design says: Networks are equivalent.'\n",
    "echo 'Networks are equivalent.'; exit 1\n",
    "kill -SEGV $$\n",
    "",
], ids=["both_lines", "indented", "not_at_line_start", "bad_exit", "crash", "silent"])
def test_abc_verdict_only_from_its_own_result_line(pair, fake_tool, body):
    fake_tool("yosys-abc", body)
    result, _obs, lines, _b = pair(PAIR_REORDERED)
    assert lines[-1] == "  [engine] ABC dsec inconclusive"
    assert result["outcome"] == "inconclusive"


# What ABC prints for the swapped pair: x[0] is a[0] ^ b[0] in the gold and a[0] & b[0] in the gate.
ABC_CEX = ("Networks are NOT EQUIVALENT.  Time = 0.01 sec\n"
           "Verification failed for at least 1 outputs:  x[0]\n"
           "Output x[0]: Value in Network1 = 1. Value in Network2 = 0.\n"
           "Input pattern:  a[0]=1 b[0]=0\n")


@pytest.mark.parametrize("gate, said, line", [
    (PAIR_SWAPPED, ABC_CEX, "  [engine] ABC dsec: NOT equivalent"),
    # The same words about a pair that is equivalent: the counterexample does not replay.
    (PAIR_REORDERED, ABC_CEX, "  [engine] ABC dsec: NOT equivalent, but its counterexample does not replay in "
                              "simulation (x[0] = 1 in the gold and 0 in the gate: yosys exit status 1): no refutation"),
    (PAIR_SWAPPED, ABC_CEX.replace("Network2 = 0", "Network2 = 1"),
     "  [engine] ABC dsec: NOT equivalent, without a counterexample to replay: no refutation"),
    (PAIR_SWAPPED, "Networks are NOT EQUIVALENT.  Time = 0.01 sec\n",
     "  [engine] ABC dsec: NOT equivalent, without a counterexample to replay: no refutation"),
    (PAIR_SWAPPED, ABC_CEX.replace("a[0]=1", "a[0];touch /tmp/x=1"),
     "  [engine] ABC dsec: NOT equivalent, without a counterexample to replay: no refutation"),
], ids=["replays", "does_not_replay", "same_values", "no_counterexample", "not_a_port_name"])
def test_abc_refutes_only_with_a_counterexample_that_replays(pair, fake_tool, tmp_path, gate, said, line):
    (tmp_path / "said.txt").write_text(said)
    fake_tool("yosys-abc", "cat '%s'\n" % (tmp_path / "said.txt"))
    result, _obs, lines, _b = pair(gate)
    assert lines[-1] == line
    refuted = line == "  [engine] ABC dsec: NOT equivalent"
    assert ("ABC refuted" in result["outcome_reason"]) == refuted
    assert result["outcome"] == "inconclusive"


def test_abc_time_limit(pair, fake_tool):
    fake_tool("yosys-abc", "exec sleep 30\n")
    result, _obs, lines, b = pair(PAIR_REORDERED, timeout_sec=1)
    # ABC is told 1 s and given a margin over it, so that it can stop on its own.
    assert lines[-1] == ("  [engine] ABC dsec error: Command '['%s', '-c', 'read %s; cec -T 1 %s']' timed out "
                         "after 3.0 seconds" % (shutil.which("yosys-abc"), b.sec_work / "gold.aig",
                                                b.sec_work / "gate.aig"))
    assert result["outcome"] == "inconclusive"


def test_no_abc_program_ends_the_step_silently(pair, tool_path):
    tool_path("yosys")
    _result, _obs, lines, _b = pair(PAIR_REORDERED)
    assert lines == [NO_PORTS]


def test_without_yosys_no_fallback_engine_runs(pair, fake_tool, tool_path):
    # Their copy of the gate cannot be checked, so neither EBMC nor ABC runs.
    tool_path()
    fake_tool("abc", "echo 'Networks are equivalent.'\n")
    result, _obs, lines, _b = pair(PAIR_REORDERED)
    assert lines == ["  [engine] fallback provers skipped: their copy of the gate is refused: yosys not found on PATH"]
    assert result["outcome"] == "inconclusive"
    assert result["outcome_reason"].endswith("; the fallback provers did not run: their copy of the gate is refused: "
                                             "yosys not found on PATH")


@pytest.mark.parametrize("which", ["gold_for_verify", "gate_for_verify"])
@pytest.mark.parametrize("value", [None, ""])
def test_no_design_ends_the_step_silently(pair, which, value):
    _result, _obs, lines, _b = pair(PAIR_REORDERED, **{which: value})
    assert TRY_ABC not in lines


def test_without_sec_work_abc_finds_no_files(comb, prover, tmp_path):
    prover(detail="2 unproven cells remain after equiv_simple + equiv_induct")
    b = make_bundle(tmp_path / "bare", PAIR_GOLD, PAIR_REORDERED)
    result, _obs, lines, _b = comb(PAIR_GOLD, PAIR_REORDERED, bundle=b, gold_module="pair", gate_module="pair",
                                   verify_sec_fn=None)
    assert lines[-1] == TRY_ABC and not b.sec_work.exists()
    assert result["outcome"] == "inconclusive"


def test_gate_error_in_abc_step_is_absorbed(pair, monkeypatch):
    from orvane.sec.closed_loop import obligation_gate
    monkeypatch.setattr(obligation_gate, "gate_acceptance", lambda **k: (True,))
    result, _obs, lines, _b = pair(PAIR_REORDERED)
    assert lines[-1] == "  [engine] ABC dsec error: not enough values to unpack (expected 2, got 1)"
    assert result["outcome"] == "inconclusive"


def test_log_fn_error_inside_a_step_is_absorbed_but_not_in_its_error_line(comb, tmp_path):
    seen = []

    def log_fn(msg):
        seen.append(msg)
        if "trying EBMC" in msg or "error" in msg:
            raise RuntimeError("log sink full")

    b = make_bundle(tmp_path / "log", GOLD, GATE_OPAQUE)
    with pytest.raises(RuntimeError, match="log sink full"):
        comb(GOLD, GATE_OPAQUE, bundle=b, log_fn=log_fn)
    assert seen == [TRY_EBMC, "  [engine] EBMC fallback error: log sink full"]


# ---- the faults of the fallbacks on a real corpus ---------------------------------------

def test_kinduction_runs_when_the_miter_check_runs_out_of_time(comb):
    # The host check writes the miter and then runs out of time: only the
    # miter counts, and the k-induction step still runs on it.
    from orvane.sec.sec_verify import verify_sec_fn

    def slow(**kwargs):
        verify_sec_fn(**kwargs)
        raise subprocess.TimeoutExpired(["ebmc"], kwargs["timeout_sec"])

    result, _obs, lines, _b = comb(GOLD, GATE_OPAQUE, verify_sec_fn=slow)
    assert lines == [TRY_EBMC, "  [engine] EBMC k-induction closed the gap"]
    assert result["outcome"] == "accepted_single_engine"


def test_abc_stops_on_its_own_limit(pair, fake_tool):
    # ABC told 1 s that answers a little later is not killed for it.
    fake_tool("yosys-abc", "sleep 1.5\nprintf '%s'\n" % ABC_CEX.replace("\n", "\\n"))
    result, _obs, lines, _b = pair(PAIR_SWAPPED, timeout_sec=1)
    assert lines[-1] == "  [engine] ABC dsec: NOT equivalent"


def test_a_refutation_after_a_yosys_time_out_is_in_the_reason_and_the_store(pair, prover, store):
    # The Yosys step ran out of time; ABC refutes: both the reason and the
    # learning store carry the refutation, not only the time-out.
    import json
    prover(detail="yosys timed out after 60s")
    result, _obs, lines, _b = pair(PAIR_SWAPPED)
    assert lines[-1] == "  [engine] ABC dsec: NOT equivalent"
    reason = "yosys inconclusive, ABC refuted (networks are NOT equivalent). Optimization may be unsound."
    assert result["outcome_reason"] == reason
    (refutations,) = store.rglob("refutations.json")
    assert [r["refutation_reason"] for r in json.loads(refutations.read_text())] == [reason]
