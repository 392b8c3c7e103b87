"""The first bounded model check: the verifier call, the audit captures, the
verify-attempt record and event, the counterexample analysis, the errored
branch and the target property of the ladder."""
import shlex

import pytest

from formal_harness import (GATE_AT5, GATE_OK, GATE_RESET1, PORTS, FakeSec, Lines, make_bundle, proposal, result,
                            simulate_mismatch)
from orvane.ebmc import EbmcRunTimeoutError
from orvane.sec.sec_verify import ConfigurationError

CAPTURES = sorted("ebmc_%s.%s" % (label, ext) for label in ("bmc", "kinduction_bare")
                  for ext in ("cmdline", "stdout", "stderr", "exitcode"))
RECORD_KEYS = ["iteration_index", "parent_run_id", "engine", "bound", "result", "diagnostic_class", "elapsed_sec"]


def test_an_equivalent_gate_passes_on_real_runs(formal):
    out, obs, b = formal(GATE_OK)
    (event,) = obs.named("verify_attempt")
    assert list(event) == RECORD_KEYS
    assert (event["engine"], event["bound"], event["result"], event["diagnostic_class"]) == \
        ("ebmc_bmc", 8, "PASS", None)
    assert type(event["elapsed_sec"]) is float and event["elapsed_sec"] > 0
    assert out["property_verdicts"] == {"sec_miter.full_match": "PROVED"}
    assert out["outcome"] == "accepted"
    # The audit captures ran on the miter the verifier wrote.
    files = sorted(p.name for p in b.sec_work.iterdir())
    assert files == sorted(CAPTURES + ["miter.sv"])
    assert (b.sec_work / "ebmc_bmc.exitcode").read_text() == "0\n"
    cmd = shlex.split((b.sec_work / "ebmc_kinduction_bare.cmdline").read_text())
    assert cmd[0].endswith("/ebmc") and cmd[4:] == ["--bound", "8", "--module", "sec_miter", "--reset", "!rst_n",
                                                    "--k-induction"]
    assert (b.path / "retry_gate.v").read_text() == GATE_OK


def test_a_gate_wrong_within_the_bound_is_refuted_with_its_trace(formal, tmp_path):
    b = make_bundle(tmp_path / "b", gate_text=GATE_AT5)
    assert simulate_mismatch(b.gold, "cnt", b.gate, "cnt_gate", PORTS) == 6  # wrong, independently
    lines = Lines()
    out, obs, _b = formal(bundle=b, log_fn=lines)
    (event,) = obs.named("verify_attempt")
    assert (event["result"], event["diagnostic_class"]) == ("FAIL", "bmc_counterexample")
    # The analysis filled the counterexample fields from the engine's trace,
    # in the same record the event carried.
    assert event["first_divergent_signal"] == "q" and event["first_divergent_cycle"] == 6
    assert list(event)[:7] == RECORD_KEYS and "counterexample_summary" in event
    assert lines == ["  [cex] First divergence: q at cycle 6"]
    assert out["outcome"] == "inconclusive"
    assert out["outcome_reason"] == "BMC FAIL/INCONCLUSIVE; escalation pending"
    assert out["property_verdicts"] == {"sec_miter.full_match": "REFUTED"}


def test_a_gate_wrong_past_the_bound_passes_and_the_bound_is_named(formal, tmp_path):
    # Diverges in cycle 6: a bound of 4 does not reach it.
    out, _obs, _b = formal(GATE_AT5, bound=4)
    assert out["outcome"] == "accepted"
    assert out["outcome_reason"] == ("EBMC BMC verifier proved equivalence at bound k (k=4: cycles 0 to 4 "
                                     "checked; nothing past the bound is proved)")
    (entry,) = out["proof_obligations"]
    assert entry["engine_receipt"] == "ebmc_bmc: PROVED up to bound 4"


@pytest.mark.parametrize("error, diag", [
    (ConfigurationError("ports list no output to compare"), "setup_error"),
    (type("ConfigurationError", (RuntimeError,), {})("named alike"), "setup_error"),
    (EbmcRunTimeoutError("ebmc timed out after 60s"), "verifier_unavailable"),
    (PermissionError("denied"), "verifier_unavailable"),
    (KeyError("x"), "verifier_unavailable"),
])
def test_a_verifier_that_raises_ends_errored(formal, error, diag):
    sec = FakeSec(raises=error)
    out, obs, b = formal(GATE_OK, verify_sec_fn=sec)
    (event,) = obs.named("verify_attempt")
    text = "%s: %s" % (type(error).__name__, error)
    assert list(event) == RECORD_KEYS + ["error"]
    assert (event["result"], event["diagnostic_class"], event["error"]) == ("SETUP_ERROR", diag, text)
    assert out["outcome"] == "errored"
    assert out["outcome_reason"] == "verifier did not run (%s): %s" % (diag, text)
    assert out["property_verdicts"] == {} and out["proof_obligations"] == []
    assert obs.names == ["verify_attempt", "iteration_verdict"]
    assert not b.sec_work.exists()


def test_an_error_text_keeps_its_first_300_characters(formal):
    out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(raises=RuntimeError("e" * 301)))
    assert obs.named("verify_attempt")[0]["error"] == "RuntimeError: " + "e" * 300


def test_interrupts_propagate(formal):
    with pytest.raises(KeyboardInterrupt):
        formal(GATE_OK, verify_sec_fn=FakeSec(raises=KeyboardInterrupt()))


@pytest.mark.parametrize("answer, text", [
    (object(), "AttributeError"),  # no property_verdicts
    (type("R", (), {"property_verdicts": 5, "proved": 1, "refuted": 0, "unknown": 0})(), "TypeError"),
])
def test_a_result_without_usable_verdicts_is_a_first_check_error(formal, answer, text):
    out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(answers=[answer]))
    assert obs.named("verify_attempt")[0]["error"].startswith(text + ": ")
    assert out["outcome"] == "errored"


def test_no_miter_means_no_capture(formal):
    out, obs, b = formal(GATE_OK, verify_sec_fn=FakeSec())
    assert not b.sec_work.exists() and out["outcome"] == "accepted"


@pytest.mark.parametrize("extra, expr", [
    ({}, "!rst_n"),
    ({"reset_active_low": False}, "rst_n"),
    ({"reset_port": "arst"}, "!arst"),
])
def test_reset_expression_of_the_captures(formal, tmp_path, extra, expr):
    b = make_bundle(tmp_path / "b")
    sig = b.sig()
    sig.update(extra)
    sec = FakeSec(write_miter=True)
    formal(bundle=b, sig=sig, verify_sec_fn=sec)
    cmd = shlex.split((b.sec_work / "ebmc_bmc.cmdline").read_text())
    assert cmd[cmd.index("--reset") + 1] == expr


def test_signature_defaults_reach_the_verifier(formal, tmp_path):
    b = make_bundle(tmp_path / "b")
    sig = {"gold_sv": b.gold_sv}
    sec = FakeSec()
    formal(bundle=b, sig=sig, verify_sec_fn=sec)
    (call,) = sec.calls
    assert list(call) == ["gold_sv", "gate_v", "gold_module", "gate_module", "ports", "mode", "bound", "clock_port",
                          "reset_port", "reset_active_low", "timeout_sec", "work_dir", "dep_files"]
    assert (call["clock_port"], call["reset_port"], call["reset_active_low"], call["mode"]) == \
        ("clk", "rst_n", True, "bmc")
    assert call["work_dir"] == b.sec_work and call["dep_files"] is None


def test_a_failed_capture_keeps_the_verdict_in_view(formal, tmp_path):
    """The reset expression None is refused by the capture although the
    verifier gave its verdict: the iteration is errored, the reason says the
    capture failed after the verifier returned, and the verdicts stay."""
    b = make_bundle(tmp_path / "b")
    sig = dict(b.sig(), reset_active_low=False, reset_port=None)
    sec = FakeSec(verdicts={"sec_miter.full_match": "REFUTED"}, write_miter=True)
    out, obs, _b = formal(bundle=b, sig=sig, verify_sec_fn=sec)
    (event,) = obs.named("verify_attempt")
    assert (event["result"], event["diagnostic_class"]) == ("SETUP_ERROR", "audit_capture_failed")
    assert event["error"].startswith("TypeError: Argument 'reset_expr' has incorrect type")
    assert out["outcome"] == "errored"
    assert out["outcome_reason"] == ("verifier returned FAIL (see property_verdicts), but its EBMC audit capture "
                                     "failed (audit_capture_failed): " + event["error"])
    assert out["property_verdicts"] == {"sec_miter.full_match": "REFUTED"}


def test_a_failed_capture_never_lets_a_pass_through(formal, tmp_path, monkeypatch, fc):
    def broken(**kwargs):
        raise OSError(28, "No space left on device")
    monkeypatch.setattr(fc, "_capture_ebmc_subprocess", broken)
    out, _obs, _b = formal(GATE_OK)
    assert out["outcome"] == "errored" and out["proof_obligations"] == []
    assert out["outcome_reason"].startswith("verifier returned PASS (see property_verdicts), but its EBMC audit "
                                            "capture failed (audit_capture_failed): OSError: [Errno 28]")
    assert out["property_verdicts"] == {"sec_miter.full_match": "PROVED"}


def test_services_are_looked_up_at_each_use(formal, fc, monkeypatch):
    seen = []
    monkeypatch.setattr(fc, "_iteration_outcome_from_bmc_result", lambda r: seen.append(r) or ("INCONCLUSIVE", "x"))
    monkeypatch.setattr(fc, "_analyze_bmc_failure", lambda **k: pytest.fail("no analysis without FAIL"))
    out, obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec())
    assert len(seen) == 1 and obs.named("verify_attempt")[0]["diagnostic_class"] == "x"
    assert out["outcome"] == "inconclusive"


def test_the_event_comes_before_the_analysis(formal, fc, monkeypatch):
    order = []

    def analyze(**kwargs):
        order.append(("analysis", len(kwargs["bmc_result_data"])))
        kwargs["bmc_result_data"]["first_divergent_cycle"] = 4

    class Obs:
        def __init__(self):
            self.payloads = []

        def emit(self, name, *, run_subtype, payload):
            order.append(name)
            self.payloads.append(payload)

    obs = Obs()
    monkeypatch.setattr(fc, "_analyze_bmc_failure", analyze)
    formal(GATE_OK, obs=obs, verify_sec_fn=FakeSec(verdicts={"sec_miter.full_match": "REFUTED"}))
    assert order[:2] == ["verify_attempt", ("analysis", 7)]
    assert obs.payloads[0]["first_divergent_cycle"] == 4  # the same mapping object


def test_a_proposal_without_gate_sv_writes_an_empty_retry_gate(formal, tmp_path):
    b = make_bundle(tmp_path / "b")
    p = proposal()
    del p.gate_sv
    out, _obs, _b = formal(bundle=b, proposal=p, verify_sec_fn=FakeSec())
    assert (b.path / "retry_gate.v").read_text() == ""
    assert out["outcome"] == "accepted"


def test_a_missing_bundle_propagates_before_anything_runs(formal, fc, tmp_path):
    b = make_bundle(tmp_path / "b")
    sec = FakeSec()
    with pytest.raises(FileNotFoundError):
        formal(bundle=b, iter_bundle=tmp_path / "nowhere", verify_sec_fn=sec)
    assert sec.calls == []


def test_a_verdict_without_lower_case_form_propagates(formal, fc, monkeypatch):
    monkeypatch.setattr(fc, "_iteration_outcome_from_bmc_result", lambda r: ("FAIL", "d"))
    monkeypatch.setattr(fc, "_analyze_bmc_failure", lambda **k: None)
    with pytest.raises(AttributeError):
        formal(GATE_OK, verify_sec_fn=FakeSec(answers=[result({"a": 5})]))


def test_a_gate_wrong_from_reset(formal):
    out, obs, _b = formal(GATE_RESET1)
    event = obs.named("verify_attempt")[0]
    assert event["result"] == "FAIL" and event["first_divergent_cycle"] == 1
    assert out["outcome"] != "accepted"
