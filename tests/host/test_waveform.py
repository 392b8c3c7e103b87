"""The waveform analysis and root-cause evidence stand-ins."""
import types

import pytest

from orvane.sv.rca_evidence import build_waveform_rca_from_ebmc_result
from orvane.sv.waveform import analyze_from_ebmc_result
from test_counterexample import REPORT


def test_violations_and_summary():
    wf = analyze_from_ebmc_result(types.SimpleNamespace(stdout=REPORT, counterexample=""))
    v = wf.violations[0]
    assert (v.property, v.first_divergent_signal, v.first_divergent_cycle) == ("sec_miter.full_match", "q", 1)
    assert (wf.violations[1].first_divergent_signal, wf.violations[1].first_divergent_cycle) == ("sec_miter.other", 0)
    assert wf.signals_observed == ["a", "gate.y", "gold.y", "rst_n", "gate.q", "gold.q"]
    text = wf.format_human_readable()
    assert "First divergence: q at cycle 1 (gold 0, gate 1)" in text and "1 more refuted" in text


def test_no_trace():
    wf = analyze_from_ebmc_result(types.SimpleNamespace(stdout="VERIFICATION SUCCESSFUL"))
    assert wf.violations == [] and wf.signals_observed == [] and wf.format_human_readable()
    with pytest.raises(ValueError):
        build_waveform_rca_from_ebmc_result(object())


def test_rca_evidence():
    d = build_waveform_rca_from_ebmc_result(types.SimpleNamespace(counterexample=REPORT)).to_dict()
    assert d == {"property": "sec_miter.full_match", "failing_cycle": 2, "first_divergent_signal": "q",
                 "first_divergent_cycle": 1, "divergent_signals": ["q"],
                 "top_signals_at_divergence": {"a": "3"}, "trace_cycles": 3, "source": "ebmc_counterexample"}
