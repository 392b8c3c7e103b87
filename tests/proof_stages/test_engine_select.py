"""Engine selection and the verdict classifiers."""
import types

import pytest

import orvane.verdict_invariants as vi


@pytest.mark.parametrize("sig, engine", [
    ({"clock_port": "clk"}, "sequential"),
    ({"clock_port": "0"}, "sequential"),
    ({"clock_port": ""}, "combo"),
    ({"clock_port": None}, "combo"),
    ({"clock_port": False}, "combo"),
    ({}, "combo"),
])
def test_select_engine(ps, sig, engine):
    assert ps.select_engine(sig) == engine
    assert ps.select_engine(sig=sig) == engine


@pytest.mark.parametrize("bad", [None, [("clock_port", "clk")], "clk"])
def test_select_engine_needs_a_mapping(ps, bad):
    with pytest.raises(TypeError):
        ps.select_engine(bad)


@pytest.mark.parametrize("verdicts, pair", [
    ({}, ("INCONCLUSIVE", "empty_verdicts")),
    ({"a": "proved", "b": "PROVED"}, ("PASS", "bmc_proved")),
    ({"a": "INCONCLUSIVE", "b": "refuted"}, ("FAIL", "bmc_counterexample")),
    ({"combo_equiv": "PROVED", "ebmc_confirmatory": "not_run"}, ("INCONCLUSIVE", "bmc_inconclusive")),
    ({"a": None}, ("INCONCLUSIVE", "bmc_inconclusive")),
    ({"a": " PROVED"}, ("INCONCLUSIVE", "bmc_inconclusive")),
    ({"a": "timeout_or_error", "b": "Refuted"}, ("FAIL", "bmc_counterexample")),
    ({1: "PROVED"}, ("PASS", "bmc_proved")),
])
def test_classify_bmc_outcome(ps, verdicts, pair):
    assert ps.classify_bmc_outcome(verdicts) == pair


def test_pairs_are_shared_constants(ps):
    assert ps.classify_bmc_outcome({}) is ps.classify_bmc_outcome(property_verdicts={})
    assert ps.diagnose_ebmc_outcome(1, 0, 0) is ps.diagnose_ebmc_outcome(True, None, "")


def test_classify_converts_every_value_first(ps):
    class Bad:
        def __str__(self):
            raise RuntimeError("no text")
    with pytest.raises(RuntimeError):
        ps.classify_bmc_outcome({"a": "REFUTED", "b": Bad()})


def test_classify_mapping_changed_while_collecting(ps):
    d = {"a": "PROVED"}

    class Grow:
        def __str__(self):
            d["late"] = "PROVED"
            return "PROVED"
    d["b"] = Grow()
    with pytest.raises(RuntimeError, match="changed size"):
        ps.classify_bmc_outcome(d)


@pytest.mark.parametrize("bad", [None, [], "PROVED"])
def test_classify_needs_a_mapping(ps, bad):
    with pytest.raises(TypeError):
        ps.classify_bmc_outcome(bad)


@pytest.mark.parametrize("flags, pair", [
    ((True, True, True), ("FAIL", "bmc_counterexample")),
    ((True, False, True), ("INCONCLUSIVE", "missing_inductive_invariant")),
    ((True, False, False), ("PASS", None)),
    ((False, False, False), ("INCONCLUSIVE", "kinduction_inconclusive")),
    ((0, "", None), ("INCONCLUSIVE", "kinduction_inconclusive")),
    ((False, 2, False), ("FAIL", "bmc_counterexample")),
])
def test_diagnose_ebmc_outcome(ps, flags, pair):
    assert ps.diagnose_ebmc_outcome(*flags) == pair


def test_diagnose_argument_errors(ps):
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'has_inconclusive_props'"):
        ps.diagnose_ebmc_outcome(True, False)
    with pytest.raises(TypeError, match="takes 3 positional arguments but 4 were given"):
        ps.diagnose_ebmc_outcome(1, 2, 3, 4)
    with pytest.raises(TypeError, match="unexpected keyword argument 'proven'"):
        ps.diagnose_ebmc_outcome(proven=1, refuted=0, has_inconclusive_props=0)


def test_diagnose_truth_errors_reach_the_caller(ps):
    class NoTruth:
        def __bool__(self):
            raise ValueError("ambiguous")
    with pytest.raises(ValueError, match="ambiguous"):
        ps.diagnose_ebmc_outcome(NoTruth(), False, False)


@pytest.fixture
def spy(monkeypatch):
    calls = []
    answer = {}
    real = vi.classify_property_verdicts

    def classify(verdicts, **kw):
        calls.append((verdicts, kw))
        if "status" in answer:
            return types.SimpleNamespace(**answer)
        return real(verdicts, **kw)
    monkeypatch.setattr(vi, "classify_property_verdicts", classify)
    return calls, answer


def test_iteration_outcome_reads_missing_attributes_as_defaults(ps, spy):
    calls, _ = spy
    assert ps.iteration_outcome_from_bmc_result(object()) == ("INCONCLUSIVE", "empty_verdicts")
    assert calls == [(None, {"aggregate_proved": 0, "aggregate_refuted": 0, "aggregate_unknown": 0})]
    assert all(type(v) is int for v in calls[0][1].values())


def test_iteration_outcome_passes_truthy_counts_unchanged(ps, spy):
    calls, _ = spy
    r = types.SimpleNamespace(property_verdicts={"p": "REFUTED"}, proved=False, refuted=2, unknown=True)
    assert ps.iteration_outcome_from_bmc_result(r) == ("FAIL", "bmc_counterexample")
    kw = calls[0][1]
    assert kw == {"aggregate_proved": 0, "aggregate_refuted": 2, "aggregate_unknown": True}
    assert type(kw["aggregate_proved"]) is int and kw["aggregate_unknown"] is True


@pytest.mark.parametrize("status, reason, pair", [
    ("refuted", "no_properties", ("FAIL", "bmc_counterexample")),
    ("proved", "anything", ("PASS", None)),
    ("inconclusive", "no_properties", ("INCONCLUSIVE", "empty_verdicts")),
    ("inconclusive", "timeout", ("INCONCLUSIVE", "missing_inductive_invariant")),
    ("Refuted", "x", ("INCONCLUSIVE", "missing_inductive_invariant")),
])
def test_iteration_outcome_maps_the_classification(ps, spy, status, reason, pair):
    _, answer = spy
    answer.update(status=status, reason=reason)
    assert ps.iteration_outcome_from_bmc_result(object()) == pair


def test_iteration_outcome_classification_without_status(ps, monkeypatch):
    monkeypatch.setattr(vi, "classify_property_verdicts", lambda v, **kw: object())
    with pytest.raises(AttributeError):
        ps.iteration_outcome_from_bmc_result(object())


def test_iteration_outcome_import_error(ps, monkeypatch):
    monkeypatch.delattr(vi, "classify_property_verdicts")
    with pytest.raises(ImportError, match="classify_property_verdicts"):
        ps.iteration_outcome_from_bmc_result(object())


def test_iteration_outcome_with_real_classifier(ps):
    ok = types.SimpleNamespace(property_verdicts={"sec_miter.full_match": "PROVED"}, proved=1, refuted=0, unknown=0)
    partial = types.SimpleNamespace(property_verdicts={"a": "PROVED", "b": "REFUTED"}, proved=1, refuted=0, unknown=0)
    open_ = types.SimpleNamespace(property_verdicts={"a": "INCONCLUSIVE"}, proved=0, refuted=0, unknown=1)
    assert ps.iteration_outcome_from_bmc_result(ok) == ("PASS", None)
    assert ps.iteration_outcome_from_bmc_result(partial) == ("FAIL", "bmc_counterexample")
    assert ps.iteration_outcome_from_bmc_result(open_) == ("INCONCLUSIVE", "missing_inductive_invariant")


def test_iteration_outcome_attribute_errors_other_than_missing(ps):
    class Broken:
        @property
        def proved(self):
            raise KeyError("boom")
    with pytest.raises(KeyError):
        ps.iteration_outcome_from_bmc_result(Broken())
