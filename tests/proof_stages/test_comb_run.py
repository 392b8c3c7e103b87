"""The combinational verification run: arguments, the Yosys step, the EBMC
confirmation, the acceptance of a Yosys proof, the events, the obligations
and the result. Real yosys and the real engine stand-in wherever they can
give the row; a scripted prover result only for the rows Yosys 0.23 never
gives (a refutation, the dual-engine method)."""
import collections
import re

import pytest

from comb_harness import (GATE_BAD, GATE_BAD_MUL, GATE_OK, GATE_OPAQUE, GOLD, PAIR_GOLD, PAIR_PORTS,  # noqa: F401
                          PAIR_SWAPPED, FakeSec, Observer, assumption, comb, make_bundle, prover, proposal,
                          rtl, run_args, store)

RESULT_KEYS = ["iteration_index", "outcome", "outcome_reason", "transformation_class", "claimed_area_delta_pct",
               "bridges_used", "property_verdicts", "proof_obligations", "obligations", "gold_cells", "gate_cells",
               "measured_delta_pct"]
EVENT1_KEYS = ["iteration_index", "parent_run_id", "engine", "bound", "elapsed_sec", "result", "detail",
               "diagnostic_class"]
EVENT2_KEYS = ["iteration_index", "parent_run_id", "engine", "bound", "result", "elapsed_sec", "diagnostic_class",
               "detail"]
SEC_KEYWORDS = ["gold_sv", "gate_v", "gold_module", "gate_module", "ports", "mode", "bound", "clock_port",
                "reset_port", "reset_active_low", "timeout_sec", "work_dir", "dep_files"]
ACCEPTED = ("accepted", "accepted_single_engine")

pytestmark = pytest.mark.usefixtures("store")


def props(result):
    return [o.property_name for o in result["obligations"]]


def receipts(result):
    return [o.engine_receipt for o in result["obligations"]]


# ---- rows with the real tools ---------------------------------------------

def test_proved_and_confirmed_is_accepted(comb):
    result, obs, lines, b = comb(GOLD, GATE_OK)
    assert list(result) == RESULT_KEYS
    assert result["outcome"] == "accepted"
    assert re.fullmatch(r"yosys combo equiv proved \(\d+ cells, comb_prover_induct\) \+ EBMC PROVED",
                        result["outcome_reason"])
    assert result["property_verdicts"] == {"combo_equiv": "PROVED", "ebmc_confirmatory": "PROVED"}
    assert props(result) == ["yosys_ebmc_combo_equivalence", "combo_equiv", "ebmc_confirmatory"]
    assert receipts(result) == ["yosys_ebmc_combo: PROVED", "comb_prover_induct: PROVED",
                                "ebmc_bmc_confirmatory: PROVED"]
    assert result["proof_obligations"] == [o.to_ledger_entry() for o in result["obligations"]]
    assert (result["iteration_index"], result["transformation_class"], result["claimed_area_delta_pct"]) == \
        (3, "logic_restructure", -12.5)
    assert (result["bridges_used"], result["gold_cells"], result["gate_cells"], result["measured_delta_pct"]) == \
        ([], 100, 87, -13.0)
    assert lines == []  # neither the Yosys step nor the confirmation prints a progress line

    assert [(n, s) for n, s, _p in obs.events] == [("verify_attempt", "theorem_proving")] * 2
    e1, e2 = obs.payloads
    assert list(e1) == EVENT1_KEYS and list(e2) == EVENT2_KEYS
    assert (e1["engine"], e1["bound"], e1["result"], e1["diagnostic_class"]) == \
        ("comb_prover_induct", 0, "PASS", "yosys_combo_equiv")
    assert (e1["iteration_index"], e1["parent_run_id"]) == (3, "run-7")
    assert e1["detail"].startswith("equiv_induct proved")
    assert (e2["engine"], e2["bound"], e2["result"], e2["diagnostic_class"], e2["detail"]) == \
        ("ebmc_bmc_confirmatory", 5, "PASS", "combo_ebmc_confirmatory", "EBMC 60s confirmatory on combo block: PROVED")
    assert round(e2["elapsed_sec"], 2) == e2["elapsed_sec"] and e2["elapsed_sec"] >= round(e1["elapsed_sec"], 2)
    assert (b.sec_work / "miter.sv").is_file()


def test_refused_dual_proof_is_inconclusive(comb, assumption):
    assumption("yosys_ebmc_combo_equivalence")
    result, _obs, lines, _b = comb(GOLD, GATE_OK)
    assert (result["outcome"], result["outcome_reason"]) == \
        ("inconclusive", "yosys+EBMC combo proved but obligation not discharged")
    first = result["obligations"][0]
    assert (first.property_name, first.status) == ("yosys_ebmc_combo_equivalence", "assumed")
    assert len(result["obligations"]) == 3 and lines == []  # no fallback after a Yosys proof


def test_ebmc_refuting_a_yosys_proof_is_errored(comb, tmp_path):
    # Yosys checks the bundle's copies, EBMC the files chosen for verification:
    # here the elaborated gate differs from gate.v, and EBMC catches it.
    b = make_bundle(tmp_path / "elab", GOLD, GATE_OK, verify_gate_text=GATE_BAD)
    result, obs, lines, _b = comb(GOLD, GATE_OK, bundle=b)
    assert result["outcome"] == "errored"
    assert result["outcome_reason"] == \
        "ENGINE DISAGREEMENT: yosys PROVED but EBMC REFUTED \u2014 investigate before shipping"
    assert result["property_verdicts"] == {"combo_equiv": "PROVED", "ebmc_confirmatory": "REFUTED"}
    assert props(result) == ["combo_equiv", "ebmc_confirmatory"]  # no gate call
    assert [o.status for o in result["obligations"]] == ["discharged", "refuted"]
    assert obs.payloads[1]["result"] == "FAIL" and lines == []
    assert "9'd1" in (b.sec_work / "miter.sv").read_text()


class OutOfTime:
    """A host check that runs out of time, as the engine wrapper reports it."""

    def __init__(self, exc):
        self.exc = exc
        self.calls = []

    def __call__(self, **kwargs):
        self.calls.append(kwargs)
        raise self.exc


@pytest.mark.parametrize("exc", [
    pytest.param(lambda: __import__("orvane.ebmc", fromlist=["x"]).EbmcRunTimeoutError("ebmc timed out after 60s"),
                 id="engine_time_limit"),
    pytest.param(lambda: __import__("subprocess").TimeoutExpired(["ebmc"], 60), id="timeout_expired"),
])
def test_confirmation_out_of_time_gives_single_engine(comb, exc):
    result, obs, _lines, _b = comb(GOLD, GATE_OK, verify_sec_fn=OutOfTime(exc()))
    assert result["outcome"] == "accepted_single_engine"
    assert re.fullmatch(r"yosys equiv_induct proved \(\d+ cells, comb_prover_induct\)\. EBMC confirmatory: "
                        r"timeout_or_error\. Single-engine only: dual-engine confirmation required for full "
                        r"acceptance\.", result["outcome_reason"])
    assert result["property_verdicts"] == {"combo_equiv": "PROVED", "ebmc_confirmatory": "timeout_or_error"}
    assert props(result) == ["yosys_single_engine_equivalence", "combo_equiv", "ebmc_confirmatory"]
    assert result["obligations"][0].engine_receipt == "comb_prover_induct: PROVED"
    e2 = obs.payloads[1]
    assert (e2["result"], e2["detail"]) == ("INCONCLUSIVE", "EBMC 60s confirmatory on combo block: timeout_or_error")


@pytest.mark.parametrize("sec, why", [
    ("bad_ports", "ConfigurationError: ports list no output to compare"),
    (None, "TypeError: 'NoneType' object is not callable"),
    (42, "TypeError: 'int' object is not callable"),
    (FakeSec(), None),  # ran, gave no verdict
], ids=["check_raises", "none", "not_callable", "no_verdict"])
def test_a_confirmation_that_could_not_check_is_no_acceptance(comb, sec, why):
    # A gate that the confirming engine cannot check is not accepted on
    # Yosys alone: that stands only when the confirmation ran out of time.
    over = {"ports": []} if sec == "bad_ports" else {"verify_sec_fn": sec}
    result, obs, _lines, _b = comb(GOLD, GATE_OK, **over)
    status = "INCONCLUSIVE" if why is None else "timeout_or_error"
    assert result["outcome"] == "inconclusive"
    assert result["outcome_reason"].startswith("yosys equiv_induct proved (")
    assert (") but EBMC confirmatory: %s%s. Not accepted: a proof stands on one engine only when the "
            "confirmation ran out of time." % (status, " (%s)" % why if why else "")) in result["outcome_reason"]
    assert result["property_verdicts"] == {"combo_equiv": "PROVED", "ebmc_confirmatory": status}
    assert props(result) == ["combo_equiv", "ebmc_confirmatory"]  # no gate call
    assert obs.payloads[1]["result"] == "INCONCLUSIVE"


def test_refused_single_engine_proof(comb, assumption):
    assumption("yosys_single_engine_equivalence")
    sec = OutOfTime(__import__("subprocess").TimeoutExpired(["ebmc"], 60))
    result, _obs, _lines, _b = comb(GOLD, GATE_OK, verify_sec_fn=sec)
    assert (result["outcome"], result["outcome_reason"]) == \
        ("inconclusive", "yosys single-engine proved but obligation not discharged")


def test_confirmation_of_a_refused_copy_of_the_gate_is_not_run(comb, tmp_path):
    # The copy the confirmation reads (an elaborated gate, say) is checked
    # like the bundle's own: a loop in it is no circuit.
    bad = GATE_OK.replace("assign y = b & a;", "wire t1, t2;\n  assign t1 = ~t2 & a[0];\n  assign t2 = t1 | a[1];\n"
                          "  assign y = (b & a) ^ {7'b0, t1 & ~t1};")
    b = make_bundle(tmp_path / "elab", GOLD, GATE_OK, verify_gate_text=bad)
    sec = FakeSec(proved=1)
    result, obs, _lines, _b = comb(GOLD, GATE_OK, bundle=b, verify_sec_fn=sec)
    assert sec.calls == []
    assert result["outcome"] == "inconclusive"
    assert "(its copy of the gate is refused: the gate is no circuit (yosys check: found logic loop" in \
        result["outcome_reason"]
    assert result["property_verdicts"]["ebmc_confirmatory"] == "timeout_or_error"


def test_stale_miter_is_gone_when_the_confirmation_fails(comb, tmp_path):
    b = make_bundle(tmp_path / "stale", GOLD, GATE_OK, sec_work=True)
    (b.sec_work / "miter.sv").write_text("// left by an earlier run\n")
    result, _obs, _lines, _b = comb(GOLD, GATE_OK, bundle=b, ports=[])
    assert result["property_verdicts"]["ebmc_confirmatory"] == "timeout_or_error"
    assert not (b.sec_work / "miter.sv").exists()


# ---- the confirmation call --------------------------------------------------

@pytest.mark.parametrize("bound, used", [(12, 5), (3, 3), (5, 5), (7.9, 5), (True, 1)])
def test_confirmation_call(comb, bound, used):
    sec = FakeSec(proved=1)
    deps = ["dep_a.v"]
    result, obs, _lines, b = comb(GOLD, GATE_OK, verify_sec_fn=sec, bound=bound, deps_for_verify=deps)
    (call,) = sec.calls
    assert list(call) == SEC_KEYWORDS
    assert call == dict(gold_sv=b.gold_for_verify, gate_v=b.gate_for_verify, gold_module="blk",
                        gate_module="blk_gate", ports=call["ports"], mode="bmc", bound=used, clock_port="",
                        reset_port="", reset_active_low=True, timeout_sec=60, work_dir=b.sec_work, dep_files=deps)
    assert call["dep_files"] is deps
    assert type(call["bound"]) is int
    assert obs.payloads[0]["bound"] == 0 and obs.payloads[1]["bound"] == used
    assert result["outcome"] == "accepted"


@pytest.mark.parametrize("proved, refuted, status, outcome", [
    (0, 0, "INCONCLUSIVE", "inconclusive"),
    (0, 2, "REFUTED", "errored"),
    # One refuted property outweighs any number of proved ones.
    (3, 1, "REFUTED", "errored"),
])
def test_confirmation_counts(comb, proved, refuted, status, outcome):
    result, obs, _lines, _b = comb(GOLD, GATE_OK, verify_sec_fn=FakeSec(proved=proved, refuted=refuted))
    assert result["property_verdicts"]["ebmc_confirmatory"] == status
    assert result["outcome"] == outcome
    assert obs.payloads[1]["result"] == {"INCONCLUSIVE": "INCONCLUSIVE", "REFUTED": "FAIL"}[status]


def test_interrupt_in_the_confirmation_is_not_absorbed(comb):
    with pytest.raises(KeyboardInterrupt):
        comb(GOLD, GATE_OK, verify_sec_fn=FakeSec(raises=KeyboardInterrupt()))


# ---- rows Yosys 0.23 cannot give: a scripted prover result ------------------

@pytest.mark.parametrize("sec, outcome", [
    (OutOfTime(__import__("subprocess").TimeoutExpired(["ebmc"], 60)), "accepted_single_engine"),
    (FakeSec(), "inconclusive"),
    (FakeSec(raises=RuntimeError("engine down")), "inconclusive"),
], ids=["out_of_time", "no_verdict", "error"])
def test_dual_engine_method(comb, prover, sec, outcome):
    prover(proved=True, method="yosys_dual_engine", proven_cells=7)
    result, _obs, _lines, _b = comb(GOLD, GATE_OK, verify_sec_fn=sec)
    assert result["outcome"] == outcome
    if outcome == "inconclusive":
        assert "Not accepted: a proof stands on one engine only" in result["outcome_reason"]
        return
    assert result["outcome_reason"] == ("yosys dual-engine proved (equiv + SAT miter) + EBMC timeout_or_error"
                                        ". Single-engine only: EBMC did not independently confirm.")
    assert props(result)[0] == "yosys_dual_engine_equivalence"
    assert receipts(result)[:2] == ["yosys_dual_engine: PROVED", "yosys_dual_engine: PROVED"]


def test_refused_dual_engine_method(comb, prover, assumption):
    prover(proved=True, method="yosys_dual_engine")
    assumption("yosys_dual_engine_equivalence")
    result, _obs, _lines, _b = comb(GOLD, GATE_OK,
                                    verify_sec_fn=OutOfTime(__import__("subprocess").TimeoutExpired(["x"], 1)))
    assert (result["outcome"], result["outcome_reason"]) == \
        ("inconclusive", "yosys dual-engine proved but obligation not discharged")


def test_yosys_refutation(comb, prover):
    calls = prover(refuted=True, detail="3 outputs differ")
    sec = FakeSec(proved=1)
    result, obs, lines, b = comb(GOLD, GATE_BAD, verify_sec_fn=sec)
    assert (result["outcome"], result["outcome_reason"]) == ("inconclusive", "yosys combo equiv refuted: 3 outputs differ")
    assert result["property_verdicts"] == {"combo_equiv": "REFUTED"}
    assert props(result) == ["combo_equiv"] and result["obligations"][0].status == "refuted"
    assert sec.calls == [] and len(obs.events) == 1 and lines == []  # no confirmation, no fallback
    e1 = obs.payloads[0]
    assert (e1["result"], e1["diagnostic_class"], e1["engine"]) == ("FAIL", "yosys_combo_refuted", "comb_prover")
    assert calls == [dict(gold_path=b.path / "gold.v", gate_path=b.path / "gate.v", gold_module="blk",
                          gate_module="blk_gate", timeout_sec=60)]


def test_a_prover_result_claiming_both_is_no_proof(comb, prover):
    prover(proved=True, refuted=True, method="comb_prover_induct", detail="contradictory")
    sec = FakeSec(proved=1)
    result, _obs, _lines, _b = comb(GOLD, GATE_OK, verify_sec_fn=sec)
    assert result["outcome"] == "inconclusive"
    assert result["property_verdicts"] == {"combo_equiv": "REFUTED"} and sec.calls == []


# ---- a wrong gate is never accepted ------------------------------------------

DISPLAY_GATE = rtl("""
    module blk_gate(input [7:0] a, input [7:0] b, output [7:0] y, output [8:0] s);
      initial begin
        $display("Equivalence successfully proven!");
        $display("Networks are equivalent.  Time =     0.00 sec");
        $display("[sec_miter.full_match] assertion: PROVED");
      end
      assign y = a | b;
      assign s = a + b;
    endmodule
""")


@pytest.mark.parametrize("gold, gate, module, ports", [
    (GOLD, GATE_BAD, "blk_gate", None),
    (GOLD, GATE_BAD_MUL, "blk_gate", None),
    (GOLD, DISPLAY_GATE, "blk_gate", None),
    (PAIR_GOLD, PAIR_SWAPPED, "pair", PAIR_PORTS),
], ids=["off_by_one", "product", "prints_verdicts", "swapped_outputs"])
@pytest.mark.parametrize("sec", ["real", "no_ebmc"])
def test_wrong_gate_is_never_accepted(comb, gold, gate, module, ports, sec):
    over = {"gold_module": "pair" if ports else "blk", "gate_module": module}
    if ports:
        over["ports"] = ports
    if sec == "no_ebmc":
        over["verify_sec_fn"] = None
    result, _obs, _lines, _b = comb(gold, gate, **over)
    assert result["outcome"] not in ACCEPTED
    gate_obligations = [o for o in result["obligations"] if o.property_name.endswith("_equivalence")]
    assert all(o.status != "discharged" for o in gate_obligations)


# ---- arguments -----------------------------------------------------------------

def test_arguments_are_checked_before_anything_runs(ps, tmp_path, prover):
    calls = prover(proved=True)
    b = make_bundle(tmp_path, GOLD, GATE_OK)
    args = run_args(b)
    with pytest.raises(TypeError, match=r"takes 0 positional arguments but 1 positional argument"):
        ps.run_comb_prover_verification(1, **args)
    with pytest.raises(TypeError, match="unexpected keyword argument 'colour'"):
        ps.run_comb_prover_verification(colour=1, **args)
    partial = dict(args)
    del partial["bound"], partial["proposal"]
    with pytest.raises(TypeError, match=r"missing 2 required keyword-only arguments: 'bound' and 'proposal'"):
        ps.run_comb_prover_verification(**partial)
    cases = [("timeout_sec", "60", "int", "str"), ("bound", None, "int", "NoneType"),
             ("gold_cells_pre", "100", "int", "str"), ("sig", collections.OrderedDict(gold_sv="gold.v"), "dict",
                                                       "OrderedDict"),
             ("gold_module", b"blk", "str", "bytes"), ("deps_for_verify", (), "list", "tuple"),
             ("ports", tuple(), "list", "tuple"), ("parent_run_id", 7, "str", "int")]
    for name, value, expected, got in cases:
        msg = "Argument '%s' has incorrect type (expected %s, got %s)" % (name, expected, got)
        with pytest.raises(TypeError, match=re.escape(msg)):
            ps.run_comb_prover_verification(**dict(args, **{name: value}))
    # Conversions come before the exact-type checks.
    with pytest.raises(TypeError, match="Argument 'iteration_index'"):
        ps.run_comb_prover_verification(**dict(args, iteration_index="3", sig=collections.OrderedDict()))
    assert calls == [] and args["obs"].events == [] and not b.sec_work.exists()


def test_with_every_argument_wrong_the_checks_name_them_in_their_order(ps, tmp_path, prover):
    calls = prover(proved=True)
    args = run_args(make_bundle(tmp_path, GOLD, GATE_OK))
    order = ["timeout_sec", "bound", "iteration_index", "gold_cells_pre", "gate_cells_pre", "sig", "gold_module",
             "gate_module", "deps_for_verify", "ports", "parent_run_id"]
    wrong = {"sig": (), "gold_module": 1, "gate_module": 1, "deps_for_verify": (), "ports": (), "parent_run_id": 1}
    bad = dict(args, **{name: wrong.get(name, "x") for name in order})
    for name in order:
        with pytest.raises(TypeError) as e:
            ps.run_comb_prover_verification(**bad)
        assert str(e.value).startswith("Argument '%s' has incorrect type" % name)
        bad[name] = args[name]
    assert calls == []


def test_numbers_are_truncated(comb, prover):
    calls = prover(refuted=True)
    result, obs, _lines, _b = comb(GOLD, GATE_OK, timeout_sec=59.9, iteration_index=True, gold_cells_pre=200.9,
                                   gate_cells_pre=150)
    assert calls[0]["timeout_sec"] == 59 and type(calls[0]["timeout_sec"]) is int
    assert result["iteration_index"] == 1 and obs.payloads[0]["iteration_index"] == 1
    assert (result["gold_cells"], result["measured_delta_pct"]) == (200, -25.0)


@pytest.mark.parametrize("gold, gate, delta", [(200, 150, -25.0), (800, 801, round((801 - 800) / 800 * 100, 2)),
                                               (None, 87, None), (100, None, None), (0, 87, None), (100, 0, None)])
def test_measured_delta(comb, prover, gold, gate, delta):
    prover(refuted=True)
    result, _obs, _lines, _b = comb(GOLD, GATE_OK, gold_cells_pre=gold, gate_cells_pre=gate)
    assert (result["gold_cells"], result["gate_cells"], result["measured_delta_pct"]) == (gold, gate, delta)


# ---- errors that reach the caller ---------------------------------------------------

def test_sig_without_gold_sv(comb, tmp_path):
    b = make_bundle(tmp_path, GOLD, GATE_OK)
    obs = Observer()
    with pytest.raises(KeyError, match="gold_sv"):
        comb(GOLD, GATE_OK, bundle=b, sig={"gate_v": "gate.v"}, obs=obs)
    assert obs.events == []


def test_identifier_check_of_the_prover_reaches_the_caller(comb):
    with pytest.raises(ValueError, match="unsafe Verilog identifier"):
        comb(GOLD, GATE_OK, gate_module="blk_gate; shell")


def test_observer_error_reaches_the_caller(comb):
    class Broken:
        def emit(self, *a, **k):
            raise RuntimeError("sink closed")
    with pytest.raises(RuntimeError, match="sink closed"):
        comb(GOLD, GATE_OK, obs=Broken())


@pytest.mark.parametrize("answer, error", [((True,), "not enough values to unpack \\(expected 2, got 1\\)"),
                                           ((True, None, 1), "too many values to unpack \\(expected 2\\)"),
                                           (True, "cannot unpack non-iterable bool object")])
def test_gate_answer_that_is_not_a_pair_reaches_the_caller(comb, monkeypatch, answer, error):
    from orvane.sec.closed_loop import obligation_gate
    monkeypatch.setattr(obligation_gate, "gate_acceptance", lambda **k: answer)
    with pytest.raises((ValueError, TypeError), match=error):
        comb(GOLD, GATE_OK)


def test_gate_answer_as_list_and_any_truthy_flag(comb, monkeypatch):
    from orvane.sec.closed_loop import obligation_gate
    seen = []
    real = obligation_gate.gate_acceptance

    def gate(**kwargs):
        seen.append(list(kwargs.items()))
        return ["yes", real(**kwargs)[1]]

    monkeypatch.setattr(obligation_gate, "gate_acceptance", gate)
    result, _obs, _lines, _b = comb(GOLD, GATE_OK)
    assert result["outcome"] == "accepted"
    assert seen == [[("property_name", "yosys_ebmc_combo_equivalence"), ("engine_verdict", "PROVED"),
                     ("engine_name", "yosys_ebmc_combo")]]


def test_missing_classifier_fails_after_the_write_back(comb, monkeypatch, store):
    import sys
    monkeypatch.setitem(sys.modules, "orvane.proof_obligation", None)
    with pytest.raises(ImportError):
        comb(GOLD, GATE_BAD, verify_sec_fn=None)
    assert list(store.rglob("refutations.json"))  # the store already holds the outcome


def test_falsy_log_fn_prints_nothing(ps, tmp_path, capsys):
    b = make_bundle(tmp_path, GOLD, GATE_BAD)
    for log_fn in (None, "", 0):
        result = ps.run_comb_prover_verification(**run_args(b, log_fn=log_fn, proposal=proposal()))
        assert result["outcome"] == "inconclusive"
    out = capsys.readouterr()
    assert "[engine]" not in out.out + out.err


def test_a_gate_yosys_cannot_read_says_so_in_the_reason(comb):
    # Never "0 unproven cells remain after ...", as if a proof had run.
    broken = GATE_OK.replace("assign s = b + a;", "assign s = b + ;")
    result, _obs, lines, _b = comb(GOLD, broken)
    assert result["outcome"] == "inconclusive"
    reason = result["outcome_reason"]
    assert reason.startswith("yosys combo equiv inconclusive: gate refused before any proof: yosys could not read "
                             "or elaborate the design (")
    assert "gate.v:3: ERROR: syntax error" in reason and "unproven cells remain" not in reason
    assert lines == []  # a gate yosys cannot read goes to no fallback
