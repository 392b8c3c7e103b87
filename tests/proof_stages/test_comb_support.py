"""Support closures of the combinational run (built through the test probe)."""
import types

import pytest

import _proof_stages_probe as probe


def test_token_constant(ps):
    assert ps._ARITHMETIC_OPERATOR_TOKENS == (">>", "<<", "/", "*", "%")
    assert probe.arithmetic_operator_tokens() == ps._ARITHMETIC_OPERATOR_TOKENS


@pytest.mark.parametrize("text, hit", [
    ("assign y = a + b; assign z = a <= b;", False),
    ("assign y = a * b;", True),
    ("assign y = a <<< 2;", True),
    ('initial $display("%d", x);', True),
    ("// only a comment\nassign y = a;", True),
    ("always @* y = a;", True),
    ("", False),
])
def test_arithmetic_operator_test(text, hit):
    assert probe.gate_text_has_arithmetic(text) is hit


@pytest.mark.parametrize("log_fn", [None, False, ""])
def test_vlog_without_sink_does_nothing(log_fn):
    assert probe.make_vlog(log_fn)("  [engine] x") is None


def test_vlog_hands_each_line_once():
    lines = []
    vlog = probe.make_vlog(lines.append)
    vlog("  [engine] one")
    vlog(msg="two")
    assert lines == ["  [engine] one", "two"]


def test_vlog_checks_text_and_passes_errors_on():
    vlog = probe.make_vlog(print)
    with pytest.raises(TypeError, match="'msg'"):
        vlog(b"bytes")

    def boom(line):
        raise OSError("sink closed")
    with pytest.raises(OSError, match="sink closed"):
        probe.make_vlog(boom)("x")


@pytest.mark.parametrize("method, name, engine", [
    ("comb_prover_induct", "ebmc_confirmatory", "ebmc_bmc_confirmatory"),
    ("comb_prover_induct", "combo_equiv", "comb_prover_induct"),
    ("", "combo_equiv", "comb_prover"),
    (None, "combo_equiv", "comb_prover"),
    ("comb_prover_induct", "COMBO_EQUIV", "comb_prover"),
    ("comb_prover_induct", "sec_miter.full_match", "comb_prover"),
])
def test_obligation_engine_name(method, name, engine):
    fn = probe.make_obligation_engine_name(types.SimpleNamespace(method=method))
    assert fn(name) == engine


def test_obligation_engine_name_type_errors():
    fn = probe.make_obligation_engine_name(types.SimpleNamespace(method=7))
    with pytest.raises(TypeError, match="Expected str, got int"):
        fn("combo_equiv")
    assert fn("other") == "comb_prover"  # the method is read only for combo_equiv
    with pytest.raises(TypeError, match="'property_name'"):
        fn(None)


def test_obligations_follow_the_map_order():
    calls = []

    def classify(**kw):
        calls.append(kw)
        return ("ob", kw["property_name"])
    yeq = types.SimpleNamespace(method="comb_prover_induct")
    out = probe.classified_obligations({"combo_equiv": "PROVED", "ebmc_confirmatory": "not_run"}, classify, yeq)
    assert out == [("ob", "combo_equiv"), ("ob", "ebmc_confirmatory")]
    assert calls == [
        {"property_name": "combo_equiv", "engine_verdict": "PROVED", "engine_name": "comb_prover_induct"},
        {"property_name": "ebmc_confirmatory", "engine_verdict": "not_run", "engine_name": "ebmc_bmc_confirmatory"},
    ]


def test_obligations_empty_map_and_errors():
    def never(**kw):
        raise AssertionError("called")
    yeq = types.SimpleNamespace(method="")
    assert probe.classified_obligations({}, never, yeq) == []
    with pytest.raises(TypeError, match="Expected str, got int"):
        probe.classified_obligations({3: "PROVED"}, lambda **kw: kw, yeq)
    assert probe.classified_obligations({None: "PROVED"}, lambda **kw: kw["engine_name"], yeq) == ["comb_prover"]


def test_obligations_with_host_classifier():
    from orvane.proof_obligation import classify_obligation
    yeq = types.SimpleNamespace(method="comb_prover_induct")
    obs = probe.classified_obligations({"combo_equiv": "PROVED"}, classify_obligation, yeq)
    assert len(obs) == 1 and hasattr(obs[0], "to_ledger_entry")
