"""The closing steps: the verdict event, the learning-store write-back, the
knowledge capture and the eleven-key outcome record."""
import pytest

from formal_harness import GATE_AT5, GATE_OK, FakeSec, TClass, block_file, proposal

RECORD = ["iteration_index", "outcome", "outcome_reason", "transformation_class", "claimed_area_delta_pct",
          "bridges_used", "property_verdicts", "gold_cells", "gate_cells", "measured_delta_pct", "proof_obligations"]


def test_an_accepted_iteration_end_to_end(formal, knowledge, monkeypatch):
    monkeypatch.setenv("ORVANE_AGENT_ID", "agent-9")
    out, obs, b = formal(GATE_OK, proposal=proposal(GATE_OK, claimed=-12.5), gold_cells_pre=200, gate_cells_pre=160)
    assert obs.names == ["verify_attempt", "iteration_verdict"]
    (verdict,) = obs.named("iteration_verdict")
    assert list(verdict) == ["iteration_index", "parent_run_id", "outcome", "outcome_reason", "area_delta_pct",
                             "bridges_used"]
    assert (verdict["outcome"], verdict["area_delta_pct"]) == ("accepted", -12.5)
    assert verdict["bridges_used"] is out["bridges_used"]
    assert list(out) == RECORD
    assert (out["transformation_class"], out["claimed_area_delta_pct"], out["measured_delta_pct"]) == \
        ("logic_restructure", -12.5, -20.0)
    (success,) = block_file(b, "successes.json")
    assert (success["measured_delta_pct"], success["engine"], success["gold_cells"]) == (-20.0, "ebmc_bmc", 200)
    (entry,) = knowledge
    assert {k: entry[k] for k in ("block_name", "outcome", "delta_pct", "engine", "run_id", "agent_id")} == \
        {"block_name": "cnt", "outcome": "proved", "delta_pct": -20.0, "engine": "ebmc_bmc", "run_id": "run-7",
         "agent_id": "agent-9"}


def test_a_refuted_iteration_is_remembered_with_its_counterexample(formal, knowledge):
    out, obs, b = formal(GATE_AT5)
    assert obs.named("iteration_verdict")[0]["area_delta_pct"] is None
    (refutation,) = block_file(b, "refutations.json")
    assert refutation["refutation_reason"] == out["outcome_reason"]
    assert refutation["counterexample_summary"].startswith("Counterexample for [sec_miter.full_match], failing in "
                                                           "cycle 6:")
    assert len(refutation["counterexample_summary"]) == 200
    assert [e["outcome"] for e in knowledge] == ["inconclusive"]
    assert knowledge[0]["agent_id"] == "unknown"


@pytest.mark.parametrize("gold, gate, delta", [
    (200, 160, -20.0), (3, 2, -33.33), (800, 801, 0.12), (0, 5, None), (5, 0, None), (None, 5, None), (5, None, None),
])
def test_measured_delta(formal, knowledge, gold, gate, delta):
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(), gold_cells_pre=gold, gate_cells_pre=gate)
    assert out["measured_delta_pct"] == delta and knowledge[0]["delta_pct"] == delta
    assert (out["gold_cells"], out["gate_cells"]) == (gold, gate)


def test_an_errored_iteration_writes_nothing_back_but_is_captured(formal, knowledge, fc, monkeypatch):
    from orvane.sec.closed_loop import lesson_store
    calls = []
    monkeypatch.setattr(lesson_store, "record_iteration_outcome", lambda **k: calls.append(k))
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(raises=RuntimeError("down")))
    assert out["outcome"] == "errored" and calls == []
    assert [e["outcome"] for e in knowledge] == ["errored"]


def test_a_first_check_that_returned_and_then_failed_is_written_back_as_errored(formal, knowledge, monkeypatch):
    """The verifier returned, but its result had no verdict map: the record
    is errored, and the write-back is still called (the store then records
    nothing for "errored")."""
    from orvane.sec.closed_loop import lesson_store
    calls = []
    monkeypatch.setattr(lesson_store, "record_iteration_outcome", lambda **k: calls.append(k))
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec(answers=[object()]))
    assert out["outcome"] == "errored" and out["property_verdicts"] == {}
    (call,) = calls
    assert (call["outcome"], call["counterexample_summary"]) == ("errored", "")
    assert [e["outcome"] for e in knowledge] == ["errored"]


def test_no_target_module_and_no_agent_id_capture_as_unknown(formal, knowledge, tmp_path):
    from formal_harness import make_bundle
    b = make_bundle(tmp_path / "b")
    sig = b.sig()
    del sig["target_module"]
    formal(bundle=b, sig=sig, verify_sec_fn=FakeSec())
    (entry,) = knowledge
    assert (entry["block_name"], entry["agent_id"]) == ("unknown", "unknown")


def test_the_write_back_call(formal, monkeypatch):
    from orvane.sec.closed_loop import lesson_store
    calls = []
    monkeypatch.setattr(lesson_store, "record_iteration_outcome", lambda **k: calls.append(k))
    out, _obs, b = formal(GATE_OK, verify_sec_fn=FakeSec(counterexample="c" * 500, verdicts={"p": "REFUTED"}))
    (call,) = calls
    assert list(call) == ["gold_path", "outcome", "outcome_reason", "transformation_class", "claimed_delta_pct",
                          "gold_cells", "gate_cells", "engine", "elapsed_seconds", "counterexample_summary"]
    assert call["gold_path"] == str(b.inputs / "cnt.v")
    assert (call["outcome"], call["engine"], call["counterexample_summary"]) == ("inconclusive", "ebmc_bmc", "c" * 200)
    assert type(call["elapsed_seconds"]) is float


@pytest.mark.parametrize("sig_change", [{"gold_sv": ""}, {"gold_sv": None}, "drop"])
def test_no_gold_means_an_empty_gold_path(formal, monkeypatch, tmp_path, sig_change):
    from formal_harness import make_bundle
    from orvane.sec.closed_loop import lesson_store
    calls = []
    monkeypatch.setattr(lesson_store, "record_iteration_outcome", lambda **k: calls.append(k))
    b = make_bundle(tmp_path / "b")
    sig = b.sig()
    if sig_change == "drop":
        del sig["gold_sv"]
    else:
        sig.update(sig_change)
    formal(bundle=b, sig=sig, verify_sec_fn=FakeSec())
    assert calls[0]["gold_path"] == ""


def test_failing_side_steps_change_nothing(formal, monkeypatch, capsys):
    from orvane import auto_capture
    from orvane.sec.closed_loop import lesson_store

    def boom(**kwargs):
        raise RuntimeError("store down")
    monkeypatch.setattr(lesson_store, "record_iteration_outcome", boom)
    monkeypatch.setattr(auto_capture, "write_to_knowledge_entries", lambda r: 1 / 0)
    out, _obs, _b = formal(GATE_OK, verify_sec_fn=FakeSec())
    assert out["outcome"] == "accepted"
    assert capsys.readouterr() == ("", "")  # silent


def test_a_class_without_value_is_swallowed_by_the_write_back_but_ends_the_record(formal):
    p = proposal(GATE_OK)
    p.transformation_class = "plain text"
    with pytest.raises(AttributeError):
        formal(GATE_OK, proposal=p, verify_sec_fn=FakeSec())


def test_an_event_sink_that_raises_ends_the_entry(formal, knowledge):
    class Obs:
        def emit(self, name, **kwargs):
            if name == "iteration_verdict":
                raise RuntimeError("sink down")

    with pytest.raises(RuntimeError, match="sink down"):
        formal(GATE_OK, obs=Obs(), verify_sec_fn=FakeSec())
    assert knowledge == []


def test_the_record_keeps_the_class_value(formal):
    out, _obs, _b = formal(GATE_OK, proposal=proposal(GATE_OK, value=TClass.RETIME), verify_sec_fn=FakeSec())
    assert out["transformation_class"] == "retiming"
