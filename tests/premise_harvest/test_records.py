"""Status vocabularies, the three records, to_dict and what the module
takes from the host when it loads."""
import dataclasses
import json
import os
import subprocess
import sys

import pytest


def test_export_list_and_vocabularies(ph):
    assert ph.__all__ == ["AssumptionStatus", "InnerAttemptStatus", "InnerRetryAttempt", "MinedAssumption",
                          "premise_harvest"]
    assert [s.value for s in ph.AssumptionStatus] == ["PROVED", "REFUTED", "INCONCLUSIVE", "PARSE_ERROR",
                                                      "GATE_BREAKS"]
    assert [s.value for s in ph.InnerAttemptStatus] == ["PROVED", "REFUTED", "INCONCLUSIVE", "REVISED_AFTER",
                                                        "PARSE_ERROR", "EBMC_RUN_FAILURE"]
    assert ph.AssumptionStatus.PROVED == "PROVED" and isinstance(ph.InnerAttemptStatus.REVISED_AFTER, str)
    # Reached by name, not exported.
    assert callable(ph.verify_assumptions_on_gate) and ph.AssumptionMiningResult


def test_attempt_defaults_and_field_order(ph):
    a = ph.InnerRetryAttempt(0, "PROVED", "count <= 8")
    assert (a.ebmc_log_path, a.counterexample_summary, a.elapsed_sec) == (None, None, 0.0)
    assert [f.name for f in dataclasses.fields(a)] == ["attempt_index", "attempt_status", "sva_text",
                                                       "ebmc_log_path", "counterexample_summary", "elapsed_sec"]
    assert [f.name for f in dataclasses.fields(ph.MinedAssumption)] == [
        "assertion_id", "sva_text", "status", "ebmc_log_path", "counterexample_summary", "inner_retry_history",
        "elapsed_sec"]


@pytest.mark.parametrize("build, message", [
    (lambda ph: ph.InnerRetryAttempt(0, "PROVED"), "missing 1 required positional argument: 'sva_text'"),
    (lambda ph: ph.InnerRetryAttempt(0, "PROVED", "x", colour=1), "unexpected keyword argument 'colour'"),
    (lambda ph: ph.MinedAssumption("a", "x", "PROVED", None, None, ()), "missing 1 required positional argument"),
])
def test_missing_or_unknown_fields_are_type_errors(ph, build, message):
    with pytest.raises(TypeError, match=message):
        build(ph)


def mined(ph, history=(), **kw):
    fields = dict(assertion_id="a", sva_text="x", status="PROVED", ebmc_log_path=None,
                  counterexample_summary=None, inner_retry_history=tuple(history), elapsed_sec=0.5)
    fields.update(kw)
    return ph.MinedAssumption(**fields)


def result(ph, **kw):
    fields = dict(bundle_path="/b", target_module="m", model="x/y", max_assertions=8, max_inner_retries=2,
                  k_bound=32, proved=(), refuted=(), inconclusive=(), parse_errors=(), elapsed_sec_total=1.5,
                  timestamp="2024-01-01T00:00:00Z")
    fields.update(kw)
    return ph.AssumptionMiningResult(**fields)


def test_records_are_frozen_equal_and_hashable(ph):
    r1 = result(ph, proved=(mined(ph),))
    r2 = result(ph, proved=(mined(ph),))
    assert r1 == r2 and hash(r1) == hash(r2)
    assert r1 != result(ph)
    with pytest.raises(dataclasses.FrozenInstanceError):
        r1.k_bound = 4
    assert r1.k_bound == 32
    with pytest.raises(TypeError, match="unhashable"):
        hash(result(ph, proved=[mined(ph)]))


def test_to_dict_of_an_empty_result_has_twelve_keys_in_order(ph):
    d = result(ph).to_dict()
    assert list(d) == ["bundle_path", "target_module", "model", "max_assertions", "max_inner_retries", "k_bound",
                       "proved", "refuted", "inconclusive", "parse_errors", "elapsed_sec_total", "timestamp"]
    assert d["proved"] == d["refuted"] == d["inconclusive"] == d["parse_errors"] == ()


def test_to_dict_converts_records_deeply_and_stays_apart(ph):
    history = (ph.InnerRetryAttempt(0, "INCONCLUSIVE", "x", elapsed_sec=0.2),
               ph.InnerRetryAttempt(0, "REVISED_AFTER", "x"),
               ph.InnerRetryAttempt(1, "PROVED", "x", elapsed_sec=0.3))
    r = result(ph, proved=(mined(ph, history),))
    d = r.to_dict()
    assert d == dataclasses.asdict(r)
    entry = d["proved"][0]
    assert list(entry) == ["assertion_id", "sva_text", "status", "ebmc_log_path", "counterexample_summary",
                           "inner_retry_history", "elapsed_sec"]
    assert isinstance(d["proved"], tuple) and isinstance(entry["inner_retry_history"], tuple)
    assert [h["attempt_status"] for h in entry["inner_retry_history"]] == ["INCONCLUSIVE", "REVISED_AFTER", "PROVED"]
    assert list(entry["inner_retry_history"][0]) == ["attempt_index", "attempt_status", "sva_text", "ebmc_log_path",
                                                     "counterexample_summary", "elapsed_sec"]
    json.dumps(d)
    d["proved"][0]["status"] = "REFUTED"
    d["k_bound"] = 1
    assert r.proved[0].status == "PROVED" and r.k_bound == 32


@pytest.mark.parametrize("call, message", [
    (lambda r: r.to_dict(True), "takes 1 positional argument but 2 were given"),
    (lambda r: r.to_dict(deep=False), "got an unexpected keyword argument 'deep'"),
    (lambda r: type(r).to_dict(), "missing 1 required positional argument: 'self'"),
])
def test_to_dict_takes_no_arguments(ph, call, message):
    r = result(ph)
    with pytest.raises(TypeError) as e:
        call(r)
    assert str(e.value) == "AssumptionMiningResult.to_dict() " + message
    assert ph.AssumptionMiningResult.to_dict(r) == r.to_dict()


def test_to_dict_converts_lists_and_mappings_inside(ph):
    r = result(ph, proved=[{"k": (mined(ph),)}])
    d = r.to_dict()
    assert isinstance(d["proved"], list) and d["proved"][0]["k"][0]["assertion_id"] == "a"


def _load_error(setup):
    """What importing the module raises in a fresh interpreter after `setup`."""
    code = (setup + "\ntry:\n    import orvane.sec.closed_loop.premise_harvest\n"
            "except BaseException as e:\n    print(type(e).__name__ + ': ' + str(e))\nelse:\n    print('loaded')\n")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ))
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


@pytest.mark.parametrize("setup, error", [
    ("import sys; sys.modules['orvane.trace_llm'] = None",
     "ModuleNotFoundError: import of orvane.trace_llm halted; None in sys.modules"),
    ("import orvane.trace_llm as t; del t.trace_llm_call",
     "ImportError: cannot import name 'trace_llm_call' from 'orvane.trace_llm'"),
    ("import orvane.model_presets as p; del p.DEFAULT_SEC_REASONING_MODEL",
     "ImportError: cannot import name 'DEFAULT_SEC_REASONING_MODEL' from 'orvane.model_presets'"),
])
def test_a_missing_host_name_fails_the_load_with_its_own_import_error(setup, error):
    assert _load_error(setup).startswith(error)
    assert _load_error("pass") == "loaded"
