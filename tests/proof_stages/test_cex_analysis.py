"""Counterexample analysis: how the three host services fill the verify-attempt record."""
import pathlib
import sys
import types

import pytest

SEQ = pathlib.Path(__file__).resolve().parents[2] / "examples" / "seq"


class Violation:
    def __init__(self, signal="s", cycle=3):
        self.first_divergent_signal = signal
        self.first_divergent_cycle = cycle


class Analysis:
    def __init__(self, violations, signals=("a", "b")):
        self.violations = violations
        self.signals_observed = signals

    def format_human_readable(self):
        return "summary text"


@pytest.fixture
def services(monkeypatch):
    """Replace the three host services by scripted ones; returns their state."""
    state = types.SimpleNamespace(analysis=Analysis([Violation()]), rca={"k": 1}, rca_error=None,
                                  explanation=types.SimpleNamespace(explanation="because s flips", grounded=True),
                                  explain_calls=[], order=[])

    def analyze(r):
        state.order.append("waveform")
        if isinstance(state.analysis, BaseException):
            raise state.analysis
        return state.analysis

    def build(r):
        state.order.append("rca")
        if state.rca_error:
            raise state.rca_error
        return types.SimpleNamespace(to_dict=lambda: state.rca)

    def explain(*args, **kw):
        state.order.append("explain")
        state.explain_calls.append((args, kw))
        if isinstance(state.explanation, BaseException):
            raise state.explanation
        return state.explanation

    for name, attr, fn in (("orvane.sv.waveform", "analyze_from_ebmc_result", analyze),
                           ("orvane.sv.rca_evidence", "build_waveform_rca_from_ebmc_result", build),
                           ("orvane.sv.counterexample", "explain", explain)):
        mod = types.ModuleType(name)
        setattr(mod, attr, fn)
        monkeypatch.setitem(sys.modules, name, mod)
    return state


RESULT = types.SimpleNamespace(stdout="out", stderr="err", counterexample="cex")


def test_all_findings_in_order(ps, services):
    data, lines = {"engine": "ebmc_bmc", "rca_evidence": "old"}, []
    assert ps.analyze_bmc_failure(RESULT, data, "top", lines.append) is None
    assert list(data) == ["engine", "rca_evidence", "first_divergent_signal", "first_divergent_cycle",
                          "signals_observed_count", "counterexample_summary", "counterexample_explanation"]
    assert data["rca_evidence"] == {"k": 1} and data["first_divergent_cycle"] == 3
    assert data["signals_observed_count"] == 2 and data["counterexample_summary"] == "summary text"
    assert lines == ["  [cex] First divergence: s at cycle 3", "  [cex] Explanation: because s flips"]
    assert services.explain_calls == [((), {"ebmc_stdout": "out", "ebmc_stderr": "err", "counterexample": "cex",
                                            "spec_context": "equivalence check: top gold vs gate",
                                            "timeout_sec": 30})]
    assert services.order == ["waveform", "rca", "explain"]


def test_waveform_module_missing(ps, monkeypatch):
    monkeypatch.setitem(sys.modules, "orvane.sv.waveform", None)
    data, lines = {"x": 1}, []
    assert ps.analyze_bmc_failure(RESULT, data, "top", log_fn=lines.append) is None
    assert data == {"x": 1} and lines == []


def test_rca_failure_costs_only_its_field(ps, services):
    services.rca_error = RuntimeError("no rca")
    data = {}
    ps.analyze_bmc_failure(RESULT, data, "top")
    assert "rca_evidence" not in data and data["counterexample_explanation"] == "because s flips"


@pytest.mark.parametrize("violations", [[], None])
def test_no_violation_stops_after_rca(ps, services, violations):
    services.analysis = Analysis(violations)
    data, lines = {}, []
    ps.analyze_bmc_failure(RESULT, data, "top", lines.append)
    assert data == {"rca_evidence": {"k": 1}} and lines == [] and services.explain_calls == []


@pytest.mark.parametrize("explanation", [types.SimpleNamespace(explanation="x", grounded=False),
                                         types.SimpleNamespace(explanation="", grounded=True)])
def test_ungrounded_or_empty_explanation(ps, services, explanation):
    services.explanation = explanation
    data, lines = {}, []
    ps.analyze_bmc_failure(RESULT, data, "top", lines.append)
    assert "counterexample_explanation" not in data and len(lines) == 1


def test_long_explanation_and_missing_attributes(ps, services):
    services.explanation = types.SimpleNamespace(explanation="e" * 400, grounded=1)
    data, lines = {}, []
    ps.analyze_bmc_failure(object(), data, "", lines.append)
    assert data["counterexample_explanation"] == "e" * 400
    assert lines[1] == "  [cex] Explanation: " + "e" * 150
    kw = services.explain_calls[0][1]
    assert (kw["ebmc_stdout"], kw["ebmc_stderr"], kw["counterexample"]) == ("", "", "")
    assert kw["spec_context"] == "equivalence check:  gold vs gate"


def test_counterexample_object_is_passed_as_text(ps, services):
    class Cex:
        def __str__(self):
            return "cex as text"
    ps.analyze_bmc_failure(types.SimpleNamespace(counterexample=Cex(), stdout=None), {}, "top")
    kw = services.explain_calls[0][1]
    assert kw["counterexample"] == "cex as text" and kw["ebmc_stdout"] == ""


def test_log_fn_failure_ends_before_the_explanation(ps, services):
    def boom(line):
        raise OSError("closed")
    data = {}
    ps.analyze_bmc_failure(RESULT, data, "top", boom)
    assert "counterexample_summary" in data and services.explain_calls == []


def test_second_line_failure_keeps_the_explanation(ps, services):
    calls = []

    def second_fails(line):
        calls.append(line)
        if len(calls) == 2:
            raise OSError("closed")
    data = {}
    ps.analyze_bmc_failure(RESULT, data, "top", second_fails)
    assert data["counterexample_explanation"] == "because s flips"


def test_signals_observed_without_size(ps, services):
    services.analysis = Analysis([Violation()], signals=None)
    data = {}
    ps.analyze_bmc_failure(RESULT, data, "top")
    assert list(data) == ["rca_evidence", "first_divergent_signal", "first_divergent_cycle"]


def test_explainer_failure_and_interrupts(ps, services):
    services.explanation = RuntimeError("model down")
    data = {}
    ps.analyze_bmc_failure(RESULT, data, "top")
    assert "counterexample_summary" in data and "counterexample_explanation" not in data
    services.analysis = KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt):
        ps.analyze_bmc_failure(RESULT, {}, "top")


@pytest.mark.parametrize("args", [(RESULT, None, "top"), (RESULT, [], "top"), (RESULT, {}, None),
                                  (RESULT, {}), (RESULT, {}, "t", None, 5)])
def test_argument_errors(ps, services, args):
    with pytest.raises(TypeError):
        ps.analyze_bmc_failure(*args)
    assert services.order == []


def test_real_refutation_trace(ps, tmp_path):
    """The engine refutes a gate wrong in cycle 14; the real host services read its trace."""
    from orvane.sec.sec_verify import verify_sec_fn
    from orvane.sv import counterexample as cx
    ports = [{"name": "clk", "direction": "input"}, {"name": "rst_n", "direction": "input"},
             {"name": "q", "direction": "output", "width": 5}]
    result = verify_sec_fn(SEQ / "late14_gold.v", SEQ / "late14_gate.v", "late14_gold", "late14_gate", ports,
                           mode="bmc", bound=20, clock_port="clk", reset_port="rst_n", work_dir=tmp_path / "_sec_work")
    assert ps.iteration_outcome_from_bmc_result(result) == ("FAIL", "bmc_counterexample")
    prompts = []
    cx.set_model_client(lambda prompt, timeout_sec: prompts.append((prompt, timeout_sec)) or
                        "In cycle 14 the gate forces q to 0 while the gold counter reads 13.")
    try:
        record, lines = {"iteration_index": 2, "result": "FAIL"}, []
        ps.analyze_bmc_failure(result, record, "late14_gold", lines.append)
    finally:
        cx.set_model_client(None)
    assert record["first_divergent_signal"] == "q" and record["first_divergent_cycle"] == 14
    assert record["signals_observed_count"] == 4  # clk, gate.q, gold.q, rst_n
    assert "First divergence: q at cycle 14 (gold 13, gate 0)" in record["counterexample_summary"]
    rca = record["rca_evidence"]
    assert (rca["property"], rca["failing_cycle"], rca["divergent_signals"]) == ("sec_miter.full_match", 14, ["q"])
    assert record["counterexample_explanation"].startswith("In cycle 14")
    assert lines == ["  [cex] First divergence: q at cycle 14",
                     "  [cex] Explanation: In cycle 14 the gate forces q to 0 while the gold counter reads 13."]
    assert prompts[0][1] == 30 and "equivalence check: late14_gold gold vs gate" in prompts[0][0]


def test_real_proof_has_no_violation(ps, tmp_path):
    from orvane.sec.sec_verify import verify_sec_fn
    ports = [{"name": "clk", "direction": "input"}, {"name": "rst_n", "direction": "input"},
             {"name": "en", "direction": "input"}, {"name": "q", "direction": "output", "width": 4}]
    result = verify_sec_fn(SEQ / "counter_gold.v", SEQ / "counter_gate.v", "counter_gold", "counter_gate", ports,
                           mode="k_induction", bound=8, clock_port="clk", reset_port="rst_n",
                           work_dir=tmp_path / "_sec_work")
    assert ps.iteration_outcome_from_bmc_result(result) == ("PASS", None)
    record = {}
    ps.analyze_bmc_failure(result, record, "counter_gold")
    assert record == {}
