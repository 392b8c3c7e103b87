"""build_cert_payload: shape, verdict rows, assumptions, obligations, metric
entries, evidence chain, coverage closure and the errors that reach the host."""
import sys

import pytest

from orvane import assumption_surface, coverage_closure, ppa_objective
from orvane.proof_obligation import ProofObligation
from orvane.sec.closed_loop import _metric_lineage
from orvane.sec.closed_loop import measurement as M

from measure_designs import LIBERTY

FIXED_KEYS = ["block_name", "verdict_summary", "measurement_conditions", "per_property_verdicts",
              "assumption_stack", "lean_proves_obligations", "obligation_surface", "n_proved", "n_refuted",
              "n_inconclusive", "total_properties", "discharge_engine", "bundle_path", "evidence_chain"]
ENGINE = "EBMC BMC + k-induction with LLM-driven bridge invariants"
TAIL = " [UNPROVEN -- assumed; v2.7 D-spike]"
BUNDLE = "bundles/run-7/blk.tar"


def build(summaries, **kw):
    args = dict(parent_run_id="run-7", block_name="blk", iteration_summaries=summaries, bundle_path=BUNDLE)
    args.update(kw)
    return M.build_cert_payload(**args)


def evidence(label):
    return [
        {"stage": "source_bundle", "artifact": BUNDLE, "evidence_type": "customer RTL bundle reference",
         "status": "referenced"},
        {"stage": "measurement_conditions", "artifact": "measurement_conditions",
         "evidence_type": "measurement provenance", "status": "included", "engine": label},
        {"stage": "verdict_payload", "artifact": "per_property_verdicts",
         "evidence_type": "per-property outcome table", "status": "included"},
    ]


@pytest.fixture
def closure_calls(monkeypatch):
    calls = []
    real = coverage_closure.build_coverage_closure

    def spy(**kw):
        calls.append(kw)
        return real(**kw)
    monkeypatch.setattr(coverage_closure, "build_coverage_closure", spy)
    return calls


def test_empty_trace(closure_calls):
    p = build([])
    assert list(p) == FIXED_KEYS + ["ppa_objective"]
    label = "yosys (generic cells)"
    assert p["verdict_summary"] == ("0 transformation(s) proposed -> 0 accepted, 0 refuted, 0 rejected, "
                                    "0 inconclusive, 0 errored. Final area delta: +0.0%% (measured with %s)." % label)
    assert p["measurement_conditions"] == M.measurement_conditions()
    assert (p["per_property_verdicts"], p["assumption_stack"], p["lean_proves_obligations"]) == ([], [], [])
    assert p["obligation_surface"] is None
    assert (p["n_proved"], p["n_refuted"], p["n_inconclusive"], p["total_properties"]) == (0, 0, 0, 0)
    assert p["discharge_engine"] == ENGINE and p["block_name"] == "blk" and p["bundle_path"] == BUNDLE
    assert p["evidence_chain"] == evidence(label)
    assert p["ppa_objective"] == ppa_objective.load_objective().as_dict()
    assert closure_calls == []


def mixed_trace():
    return [
        {"outcome": "accepted", "iteration_index": 4, "transformation_class": "xor_sharing",
         "bridges_used": ["b1", "b2"], "gold_cells": 100, "gate_cells": 80,
         "timing": {"gold_delay": 1.5, "gate_delay": 1.2, "delay_delta_pct": -20.0},
         "toggle_activity": {"gold_toggles": 500, "gate_toggles": 450, "toggle_delta_pct": -10.0},
         "proof_obligations": [{"property": "sec_miter.full_match", "status": "discharged",
                                "evidence_type": "engine_proof", "engine_receipt": "ebmc: PROVED"}]},
        {"outcome": "accepted_single_engine", "iteration_index": 5, "transformation_class": "mux_merge",
         "bridges_used": ["inv_a"], "gold_cells": 40, "gate_cells": 38,
         "timing": {"gold_delay": 2.0, "gate_delay": 2.0, "delay_delta_pct": 0.0, "gold_wns": 0.0,
                    "gold_tns": None, "timing_met": None, "tool": "opensta"}},
        {"outcome": "refuted", "iteration_index": 6, "transformation_class": "retime", "bridges_used": ["r1"],
         "gold_cells": 100, "gate_cells": 10, "toggle_activity": {"gold_toggles": 1},
         "proof_obligations": [{"property": "p_ref"}, "not an obligation", None]},
        {"outcome": "rejected", "iteration_index": 7, "transformation_class": "retime",
         "timing": {"gold_delay": 1.0}},
        {"outcome": "rejected", "transformation_class": "retime"},
        {"outcome": "errored", "iteration_index": 9},
    ]


def test_mixed_trace(closure_calls, monkeypatch):
    monkeypatch.setenv("ORVANE_PPA_PROFILE", "balanced")
    trace = mixed_trace()
    before = repr(trace)
    p = build(trace, liberty_file=LIBERTY)
    assert repr(trace) == before  # the summaries are never changed
    label = "yosys + abc (liberty: demo_cells.lib)"
    assert list(p) == FIXED_KEYS + ["area", "timing", "toggle_activity", "ppa_objective", "coverage_closure"]
    assert p["verdict_summary"] == (
        "6 transformation(s) proposed -> 2 accepted, 1 refuted, 2 rejected, 0 inconclusive, 1 errored. "
        "Final area delta: -20.0%% (measured with %s)." % label)
    assert p["measurement_conditions"] == M.measurement_conditions(LIBERTY)
    assert p["per_property_verdicts"] == [
        {"property": "iter_4_xor_sharing", "verdict": "PROVED-with-assume", "bridge_invariant": "bridges: b1, b2",
         "bridge_label": "b1", "diagnostic_class": None},
        {"property": "iter_5_mux_merge", "verdict": "PROVED-single-engine", "bridge_invariant": "bridges: inv_a",
         "bridge_label": "inv_a", "diagnostic_class": None},
        {"property": "iter_6_retime", "verdict": "REFUTED", "bridge_invariant": "bridges: r1",
         "bridge_label": "r1", "diagnostic_class": "bmc_counterexample"},
        {"property": "iter_7_retime", "verdict": "REJECTED", "bridge_invariant": None, "bridge_label": None,
         "diagnostic_class": None},
        {"property": "iter_4_retime", "verdict": "REJECTED", "bridge_invariant": None, "bridge_label": None,
         "diagnostic_class": None},
        {"property": "iter_9_unknown", "verdict": "ERRORED", "bridge_invariant": None, "bridge_label": None,
         "diagnostic_class": None},
    ]
    assert p["assumption_stack"] == ["b1 (iter_4)" + TAIL, "b2 (iter_4)" + TAIL, "inv_a (iter_5)" + TAIL,
                                     "r1 (iter_6)" + TAIL]
    assert (p["n_proved"], p["n_refuted"], p["n_inconclusive"], p["total_properties"]) == (2, 1, 0, 6)
    assert p["evidence_chain"] == evidence(label)
    common = {"input_artifact": BUNDLE, "policy_objective": "balanced"}
    assert p["area"] == [
        dict(iteration_index=4, metric_kind="cell_count", source=label, units="cells", **common, gold_cells=100,
             gate_cells=80, area_delta_pct=-20.0, unavailable_reason=None),
        dict(iteration_index=5, metric_kind="cell_count", source=label, units="cells", **common, gold_cells=40,
             gate_cells=38, area_delta_pct=-5.0, unavailable_reason=None),
    ]
    assert p["timing"] == [
        dict(iteration_index=4, metric_kind="timing", source="yosys_sta", units="ns", **common, gold_delay=1.5,
             gate_delay=1.2, delay_delta_pct=-20.0, unavailable_reason="WNS/TNS unavailable; delay proxy only"),
        dict(iteration_index=5, metric_kind="timing", source="opensta", units="ns", **common, gold_delay=2.0,
             gate_delay=2.0, delay_delta_pct=0.0, unavailable_reason=None, gold_wns=0.0, timing_met=None,
             tool="opensta"),
    ]
    assert list(p["timing"][1]) == ["iteration_index", "metric_kind", "source", "units", "input_artifact",
                                    "policy_objective", "gold_delay", "gate_delay", "delay_delta_pct",
                                    "unavailable_reason", "gold_wns", "timing_met", "tool"]
    assert p["toggle_activity"] == [
        dict(iteration_index=4, metric_kind="toggle_count", source="verilator_vcd_simulation", units="transitions",
             **common, gold_toggles=500, gate_toggles=450, toggle_delta_pct=-10.0, leakage_watts=None,
             dynamic_watts=None, unavailable_reason="requires liberty power tables for absolute power"),
    ]
    assert p["ppa_objective"]["profile"] == "balanced"
    obligations = [ProofObligation(property_name="sec_miter.full_match", status="discharged",
                                   evidence_type="engine_proof", lean_artifact=None, engine_receipt="ebmc: PROVED",
                                   accepted_invariant_count=0, assumption_detail=None),
                   ProofObligation(property_name="p_ref", status="assumed", evidence_type="none",
                                   lean_artifact=None, engine_receipt=None, accepted_invariant_count=0,
                                   assumption_detail=None)]
    assert p["obligation_surface"] == assumption_surface.classify_verification_output(obligations).as_dict()
    (kw,) = closure_calls
    assert list(kw) == ["property_verdicts", "obligations", "engine_name"]
    assert kw["obligations"] == obligations and kw["engine_name"] == "closed_loop_orchestrator"
    assert kw["property_verdicts"] == {r["property"]: r["verdict"] for r in p["per_property_verdicts"]}
    assert p["coverage_closure"] == coverage_closure.build_coverage_closure(**kw).as_dict()


@pytest.mark.parametrize("summary, row, lines", [
    ({"outcome": "accepted", "bridges_used": []}, ("iter_2_unknown", "PROVED", None, None, None), []),
    ({"outcome": "accepted", "bridges_used": None}, None, TypeError),
    ({"outcome": "accepted_single_engine", "iteration_index": 1, "transformation_class": "c",
      "bridges_used": ["only"]}, ("iter_1_c", "PROVED-single-engine", "bridges: only", "only", None),
     ["only (iter_1)" + TAIL]),
    ({"outcome": "inconclusive", "iteration_index": None, "transformation_class": 3},
     ("iter_None_3", "INCONCLUSIVE", None, None, None), []),
    ({"outcome": "refuted", "bridges_used": ["x"]}, ("iter_2_unknown", "REFUTED", "bridges: x", "x",
                                                      "bmc_counterexample"), ["x (iter_?)" + TAIL]),
    ({"outcome": "rejected", "bridges_used": [7]}, None, TypeError),
])
def test_verdict_rows(summary, row, lines):
    trace = [{"outcome": "rejected", "iteration_index": 0}, {"outcome": "rejected", "iteration_index": 1}, summary]
    if lines is TypeError:
        with pytest.raises(TypeError):
            build(trace)
        return
    p = build(trace)
    got = p["per_property_verdicts"][2]
    assert list(got) == ["property", "verdict", "bridge_invariant", "bridge_label", "diagnostic_class"]
    assert tuple(got.values()) == row
    assert p["assumption_stack"] == lines


@pytest.mark.parametrize("cells, final", [
    ([(100, 80), (40, 38)], "-20.0%"),
    ([(3, 2)], "-33.3%"),
    ([(10, 12)], "+20.0%"),
    ([(10, 0)], "-100.0%"),
    ([(0, 5), (None, 5), (-5, 1), (10, None)], "+0.0%"),
    ([("absent", 5), (10, "absent")], "+0.0%"),
    ([(32, 35), (32, 33)], "+3.1%"),
])
def test_final_area_delta(cells, final):
    trace = []
    for gold, gate in cells:
        s = {"outcome": "accepted"}
        if gold != "absent":
            s["gold_cells"] = gold
        if gate != "absent":
            s["gate_cells"] = gate
        trace.append(s)
    trace.append({"outcome": "refuted", "gold_cells": 100, "gate_cells": 1})
    assert "Final area delta: %s (" % final in build(trace)["verdict_summary"]


def test_three_decimal_deltas_round_half_even():
    p = build([{"outcome": "accepted", "gold_cells": 3, "gate_cells": 2}])
    assert p["area"][0]["area_delta_pct"] == -33.33


def test_timing_and_toggle_only_from_accepted_mappings():
    trace = [{"outcome": "accepted", "timing": None, "toggle_activity": None},
             {"outcome": "accepted_single_engine", "timing": "fast", "toggle_activity": [1, 2]},
             {"outcome": "refuted", "timing": {"gold_delay": 1.0}, "toggle_activity": {"gold_toggles": 3}},
             {"outcome": "rejected", "timing": {"gold_delay": 1.0}, "toggle_activity": {"gold_toggles": 3}}]
    p = build(trace)
    assert "timing" not in p and "toggle_activity" not in p


@pytest.mark.parametrize("timing, extra, reason, source", [
    ({"gold_wns": None, "gate_tns": -0.5}, {"gate_tns": -0.5}, None, "yosys_sta"),
    ({"gate_wns": 0.1, "tool": ""}, {"gate_wns": 0.1}, None, "yosys_sta"),
    ({"timing_met": True}, {"timing_met": True}, "WNS/TNS unavailable; delay proxy only", "yosys_sta"),
    ({"other": 1}, {}, "WNS/TNS unavailable; delay proxy only", "yosys_sta"),
])
def test_timing_entry_optional_keys(timing, extra, reason, source):
    (entry,) = build([{"outcome": "accepted", "iteration_index": 2, "timing": timing}])["timing"]
    fixed = {"iteration_index": 2, "metric_kind": "timing", "source": source, "units": "ns",
             "input_artifact": BUNDLE, "policy_objective": "area", "gold_delay": None, "gate_delay": None,
             "delay_delta_pct": None, "unavailable_reason": reason}
    assert entry == dict(fixed, **extra)
    assert list(entry)[:10] == list(fixed)


def test_obligations(closure_calls):
    ready = ProofObligation(property_name="ready")
    trace = [{"outcome": "rejected", "proof_obligations": [{"property": "p"}]},
             {"outcome": "refuted", "proof_obligations": [ready, "text", 3]}]
    p = build(trace)
    obligations = closure_calls[0]["obligations"]
    assert obligations[0] == ProofObligation(property_name="p", status="assumed", evidence_type="none",
                                             lean_artifact=None, engine_receipt=None, accepted_invariant_count=0,
                                             assumption_detail=None)
    assert obligations[1] is ready and len(obligations) == 2
    assert p["obligation_surface"]["total"] == 2


def test_text_obligations_give_no_surface(closure_calls, monkeypatch):
    def refuse(obs):
        raise AssertionError("classifier called")
    monkeypatch.setattr(assumption_surface, "classify_verification_output", refuse)
    p = build([{"outcome": "accepted", "proof_obligations": ["a", "b"]}])
    assert p["obligation_surface"] is None
    assert closure_calls[0]["obligations"] is None


def test_a_false_surface_gives_null(monkeypatch):
    class Empty:
        def __bool__(self):
            return False

        def as_dict(self):
            raise AssertionError("as_dict of an empty surface")
    monkeypatch.setattr(assumption_surface, "classify_verification_output", lambda obs: Empty())
    assert build([{"outcome": "accepted", "proof_obligations": [{"property": "p"}]}])["obligation_surface"] is None


def test_duplicate_labels_keep_the_last_verdict(closure_calls):
    trace = [{"outcome": "refuted", "iteration_index": 1, "transformation_class": "c"},
             {"outcome": "inconclusive", "iteration_index": 0, "transformation_class": "c"},
             {"outcome": "accepted", "iteration_index": 1, "transformation_class": "c"}]
    p = build(trace)
    assert len(p["per_property_verdicts"]) == 3
    assert closure_calls[0]["property_verdicts"] == {"iter_1_c": "PROVED", "iter_0_c": "INCONCLUSIVE"}
    assert list(closure_calls[0]["property_verdicts"]) == ["iter_1_c", "iter_0_c"]


def test_conditions_measured_once(monkeypatch):
    calls = []
    real = M.measurement_conditions

    def spy(*a, **kw):
        calls.append((a, kw))
        return real(*a, **kw)
    monkeypatch.setattr(M, "measurement_conditions", spy)
    build([{"outcome": "accepted", "gold_cells": 2, "gate_cells": 1}], liberty_file="cells.lib")
    assert calls == [(("cells.lib",), {})]


@pytest.mark.parametrize("trace, error, arg", [
    ([{"iteration_index": 0}], KeyError, "outcome"),
    ([{"outcome": "pending"}], KeyError, "pending"),
    ([{"outcome": "Accepted"}], KeyError, "Accepted"),
    ([{"outcome": "accepted", "proof_obligations": None}], TypeError, None),
    ([{"outcome": "accepted", "gold_cells": "10", "gate_cells": 5}], TypeError, None),
    ([{"outcome": "refuted", "gold_cells": "10", "gate_cells": 5}, {"outcome": "x"}], KeyError, "x"),
])
def test_errors_reach_the_caller(trace, error, arg):
    with pytest.raises(error) as e:
        build(trace)
    if arg is not None:
        assert e.value.args == (arg,)


@pytest.mark.parametrize("result, error", [
    (("only one",), ValueError),
    ((1, 2, 3), ValueError),
    (None, TypeError),
])
def test_objective_pair_must_have_two_items(monkeypatch, result, error):
    monkeypatch.setattr(_metric_lineage, "load_cert_ppa_objective", lambda: result)
    with pytest.raises(error):
        build([])


def test_missing_lineage_module(monkeypatch):
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop._metric_lineage", None)
    with pytest.raises(ImportError):
        build([])


def test_missing_closure_module_only_matters_with_rows(monkeypatch):
    monkeypatch.setitem(sys.modules, "orvane.coverage_closure", None)
    assert "coverage_closure" not in build([])
    with pytest.raises(ImportError):
        build([{"outcome": "rejected"}])


@pytest.mark.parametrize("change, message", [
    ({"parent_run_id": None}, "parent_run_id"),
    ({"block_name": b"blk"}, "block_name"),
    ({"iteration_summaries": ()}, "iteration_summaries"),
    ({"bundle_path": None}, "bundle_path"),
    ({"extra": 1}, "unexpected keyword argument 'extra'"),
])
def test_argument_contract(change, message):
    with pytest.raises(TypeError, match=message):
        build([], **change)


def test_keywords_only():
    with pytest.raises(TypeError, match="takes 0 positional arguments"):
        M.build_cert_payload("run", "blk", [], "b")
    with pytest.raises(TypeError, match="missing 1 required keyword-only argument: 'bundle_path'"):
        M.build_cert_payload(parent_run_id="r", block_name="b", iteration_summaries=[])
