"""The propose-inject-verify loop with a scripted model and real engine runs:
attempt records, attempt events, halt reasons and what reaches the caller."""
import re

import pytest

from conftest import FALSE_BRIDGE, TARGET, TRUE_BRIDGE, reply


@pytest.fixture
def loop(ih, make_bundle, target, model):
    """Run the loop on an updown bundle (or `bundle=`) with scripted replies."""
    import orvane.model_client

    def run(replies, *, pair="updown", bundle=None, attempts=None, **kw):
        b = bundle if bundle is not None else make_bundle(pair)
        model.script(replies)
        args = dict(target_property=TARGET, target_property_sv="full_match: assert (x);", gold_sv="GOLD",
                    gate_v="GATE", target=target, client=orvane.model_client.get_client("m"), bundle=b,
                    timeout_sec=60, bound=12, max_attempts=3, attempts=[] if attempts is None else attempts)
        args.update(kw)
        return ih._run_induct_hints_loop(**args)

    return run


def attempt_events(events):
    assert {e.name for e in events} <= {"induct_hints_attempt"}
    return [e.payload for e in events]


@pytest.mark.parametrize("n", [0, -3, False])
def test_no_attempt_at_all(loop, model, events, n):
    mine = []
    r = loop(["never used"], max_attempts=n, attempts=mine)
    assert (r.closed, r.chosen, r.halt_reason, r.run_id, r.target_property) == (False, None, "max_attempts", None, TARGET)
    assert r.attempts is mine and mine == []
    assert model.calls == [] and events == []


def test_unparsable_replies_cost_attempts(ih, loop, model, events):
    long_reply = "no json here " * 100
    r = loop([long_reply, "```json\n{oops}\n```", "third"], max_attempts=2.9)
    assert len(model.calls) == 2
    assert r.halt_reason == "max_attempts" and not r.closed
    assert r.attempts == [
        ih.InductHintsAttempt(ih.InvariantCandidate("<unparsed>", "inv_attempt_0", "LLM response parse failure", None),
                              False, "parse_failure", long_reply[:600]),
        ih.InductHintsAttempt(ih.InvariantCandidate("<unparsed>", "inv_attempt_1", "LLM response parse failure", None),
                              False, "parse_failure", "```json\n{oops}\n```"),
    ]
    assert events == []
    # The second prompt shows the first failure back to the model.
    user = model.calls[1]["messages"][1]["content"]
    assert "  Attempt 1: `<unparsed>`\n    Outcome: parse_failure\n    Trace: " + long_reply[:400] + "\n\n" in user


def test_reply_that_breaks_out_of_the_expression_is_never_injected(loop, make_bundle, events):
    b = make_bundle("updown")
    evil = reply("inv_evil", "1'b1); assume (1'b0")
    r = loop([evil, reply("inv_evil", "gold.up == 4'd3;\nendmodule")], bundle=b, max_attempts=2)
    assert [a.new_verdict_reason for a in r.attempts] == ["parse_failure", "parse_failure"]
    assert not (b / "_sec_work" / "miter_with_inv_evil.sv").exists()
    assert events == []


def test_model_call_arguments(ih, loop, model):
    loop(["x"], max_attempts=1, timeout_sec=7.5)
    (call,) = model.calls
    assert call["timeout"] == 7 and type(call["timeout"]) is int
    system, user = call["messages"]
    assert system == {"role": "system", "content": ih._SYSTEM_PROMPT}
    assert user["content"] == ih._build_user_prompt(gold_sv="GOLD", gate_v="GATE", target_property=TARGET,
                                                    target_property_sv="full_match: assert (x);", prior_attempts=[])


@pytest.mark.parametrize("replies,halt", [
    ([None], "llm_error: empty"),
    (["RESPONSE", "", None], "llm_error: empty"),
    (["RESPONSE", "rate limit (429)", "content too"], "llm_error: rate limit (429)"),
    (["RESPONSE", 503, reply()], "llm_error: 503"),
    ([RuntimeError("connection reset")], "llm_error: connection reset"),
    ([ValueError()], "llm_error: "),
])
def test_model_errors_end_the_run(loop, model, events, replies, halt):
    if replies[0] == "RESPONSE":
        replies = [model.Response(content=replies[2], error=replies[1])]
    r = loop(replies)
    assert (r.closed, r.chosen, r.halt_reason, r.attempts) == (False, None, halt, [])
    assert len(model.calls) == 1 and events == []


def test_model_error_after_an_open_attempt_keeps_its_record(loop, model, events):
    r = loop([reply("inv_zero", FALSE_BRIDGE), RuntimeError("overloaded")])
    assert r.halt_reason == "llm_error: overloaded"
    assert [(a.candidate.label, a.new_verdict_reason) for a in r.attempts] == [("inv_zero", "INCONCLUSIVE")]
    assert len(attempt_events(events)) == 1


def test_interrupt_is_not_a_model_error(loop):
    with pytest.raises(KeyboardInterrupt):
        loop([KeyboardInterrupt()])


def test_true_bridge_closes_on_the_first_attempt(ih, loop, model, events):
    r = loop([reply("inv_sum", TRUE_BRIDGE, "why"), "unused"])
    cand = ih.InvariantCandidate(TRUE_BRIDGE, "inv_sum", "why", None)
    assert (r.closed, r.halt_reason, r.chosen) == (True, "closed", cand)
    assert r.attempts == [ih.InductHintsAttempt(cand, True, "PROVED", None)]
    assert len(model.calls) == 1
    assert attempt_events(events) == [{
        "attempt_index": 0, "target_property": TARGET,
        "candidate": {"sv_expression": TRUE_BRIDGE, "label": "inv_sum", "rationale": "why", "proves_obligation": None},
        "closed_target_property": True, "verdict": "PROVED", "counter_example_present": False}]
    # Closed, and still only an assumption.
    assert r.assumption_stack() == ["inv_sum: " + TRUE_BRIDGE + "  [UNPROVEN \u2014 assumed; v0 D-spike]"]


def test_false_bridge_does_not_close_and_the_next_one_does(loop, model, events):
    r = loop(["not json", reply("inv_zero", FALSE_BRIDGE), reply("inv_sum", TRUE_BRIDGE)])
    assert (r.closed, r.halt_reason, r.chosen.label) == (True, "closed", "inv_sum")
    assert [(a.candidate.label, a.closed_target_property, a.new_verdict_reason) for a in r.attempts] == [
        ("inv_attempt_0", False, "parse_failure"), ("inv_zero", False, "INCONCLUSIVE"), ("inv_sum", True, "PROVED")]
    ev = attempt_events(events)
    assert [(e["attempt_index"], e["verdict"], e["counter_example_present"]) for e in ev] == [
        (1, "INCONCLUSIVE", False), (2, "PROVED", False)]
    third_prompt = model.calls[2]["messages"][1]["content"]
    assert ("  Attempt 2: `%s`\n    Outcome: INCONCLUSIVE\n    Trace: no counter-example trace" % FALSE_BRIDGE
            in third_prompt)


def test_false_bridges_only_run_out_of_attempts(loop):
    r = loop([reply("inv_zero", FALSE_BRIDGE), reply("inv_idle", "gate.down + 4'd0 == gate.down")], max_attempts=2)
    assert (r.closed, r.chosen, r.halt_reason) == (False, None, "max_attempts")


def test_refutation_is_final(loop, model, events):
    r = loop([reply("inv_q", "gold.q == gate.c"), reply()], pair="late14", bound=20)
    assert (r.closed, r.chosen, r.halt_reason) == (False, None, "hard_refute")
    (a,) = r.attempts
    assert a.new_verdict_reason == "REFUTED"
    assert a.counter_example_text.startswith("Counterexample for [sec_miter.full_match], failing in cycle 14:")
    assert len(model.calls) == 1
    (e,) = attempt_events(events)
    assert (e["closed_target_property"], e["verdict"], e["counter_example_present"]) == (False, "REFUTED", True)


def test_engine_failures_everywhere(loop, make_bundle):
    b = make_bundle("updown")
    replies = [reply("inv_a"), reply("inv_b", "gold.nosuch == 1'b0"), reply("inv_c")]
    r = loop(replies, bundle=b, timeout_sec=0)
    assert r.halt_reason == "all_candidates_ebmc_run_failure"
    # (the time limit also reaches the model call, which the script ignores)
    assert [a.new_verdict_reason.split(":")[1] for a in r.attempts] == [" ebmc_run_timeout"] * 3
    r = loop([reply("inv_b", "gold.nosuch == 1'b0")], bundle=b, max_attempts=1)
    assert r.attempts[0].new_verdict_reason.startswith("ERROR: ebmc_run_failure: hierarchical name 'gold.nosuch'")
    assert r.halt_reason == "all_candidates_ebmc_run_failure"


def test_one_parse_failure_among_engine_failures(loop):
    r = loop([reply("inv_a"), "garbage", reply("inv_c")], timeout_sec=0)
    assert r.halt_reason == "max_attempts"


def test_old_records_count_as_prior_attempts(ih, loop, model):
    old = ih.InductHintsAttempt(ih.InvariantCandidate("<unparsed>", "inv_attempt_0", "LLM response parse failure"),
                                False, "parse_failure", "old reply")
    mine = [old]
    r = loop([reply("inv_a"), reply("inv_b"), reply("inv_c")], timeout_sec=0, attempts=mine)
    assert r.halt_reason == "max_attempts"
    assert r.attempts is mine and mine[0] is old and len(mine) == 4
    for call in model.calls:
        assert "  Attempt 1: `<unparsed>`\n    Outcome: parse_failure\n    Trace: old reply" in \
            call["messages"][1]["content"]


class Verdicts:
    """A re-check that answers from a list (verdicts the engine never spells)."""

    def __init__(self, *answers):
        self.answers = list(answers)
        self.calls = []

    def __call__(self, **kw):
        self.calls.append(kw)
        return self.answers.pop(0)


@pytest.mark.parametrize("answers,halt,closed_flags,present", [
    ([("proved", None), ("Proved", "cex")], "max_attempts", [False, False], [False, True]),
    ([("INCONCLUSIVE", "trace"), ("MISSING", None)], "max_attempts", [False, False], [True, False]),
    ([("ERROR: miter.sv not found in _sec_work/", None)] * 2, "max_attempts", [False, False], [False, False]),
    ([("ERROR: ebmc_run_failure: x", None), ("ERROR: ebmc_run_timeout: y", None)],
     "all_candidates_ebmc_run_failure", [False, False], [False, False]),
    ([("PROVED", "ignored trace")], "closed", [True], [False]),
])
def test_verdicts_are_compared_exactly(ih, loop, monkeypatch, events, answers, halt, closed_flags, present):
    fake = Verdicts(*answers)
    monkeypatch.setattr(ih, "_verify_with_assume", fake)
    r = loop([reply("inv_a"), reply("inv_b")], max_attempts=2)
    assert r.halt_reason == halt
    assert [a.closed_target_property for a in r.attempts] == closed_flags
    assert [a.new_verdict_reason for a in r.attempts] == [v for v, _ in answers]
    assert [e["counter_example_present"] for e in attempt_events(events)] == present
    if halt == "closed":
        assert r.attempts[0].counter_example_text is None
    kw = fake.calls[0]
    assert set(kw) == {"bundle_path", "candidate", "target_property", "target", "timeout_sec", "bound"}
    assert (kw["target_property"], kw["timeout_sec"], kw["bound"]) == (TARGET, 60, 12)


def test_stamped_candidate_is_recorded(ih, loop, monkeypatch, events):
    monkeypatch.setitem(ih._CANONICAL_BRIDGE_THEOREMS, TARGET, "Lib.updown_bridge")
    r = loop([reply("inv_sum", TRUE_BRIDGE)])
    assert r.chosen.proves_obligation == "Lib.updown_bridge"
    assert r.attempts[0].candidate is r.chosen
    assert attempt_events(events)[0]["candidate"]["proves_obligation"] == "Lib.updown_bridge"
    assert r.assumption_stack() == ["inv_sum: " + TRUE_BRIDGE + "  [proved by Lib.updown_bridge]"]


@pytest.mark.parametrize("body", ['[{"label": "inv_a"}]', '{"label": "inv_a", "sv_expression": "a", "rationale": null}'])
def test_reply_of_the_wrong_shape_ends_the_run(loop, model, events, body):
    mine = []
    with pytest.raises(AttributeError):
        loop([reply("inv_zero", FALSE_BRIDGE), "```json\n%s\n```" % body], attempts=mine)
    assert [a.candidate.label for a in mine] == ["inv_zero"]
    assert len(attempt_events(events)) == 1


def test_emit_is_bound_before_the_first_attempt(loop, model, monkeypatch):
    import orvane.observe
    monkeypatch.delattr(orvane.observe, "emit")
    with pytest.raises(ImportError, match="cannot import name 'emit' from 'orvane.observe'"):
        loop([reply()])
    assert model.calls == []


@pytest.mark.parametrize("kw,message", [
    (dict(target_property=None), "Argument 'target_property' has incorrect type (expected str, got NoneType)"),
    (dict(target_property_sv=None), "Argument 'target_property_sv' has incorrect type (expected str, got NoneType)"),
    (dict(gate_v=b"x"), "Argument 'gate_v' has incorrect type (expected str, got bytes)"),
    (dict(max_attempts="3"), "Argument 'max_attempts' has incorrect type (expected int, got str)"),
    (dict(bound=None), "Argument 'bound' has incorrect type (expected int, got NoneType)"),
    (dict(attempts=()), "Argument 'attempts' has incorrect type (expected list, got tuple)"),
    (dict(surprise=1), "_run_induct_hints_loop() got an unexpected keyword argument 'surprise'"),
])
def test_argument_errors(loop, model, kw, message, tmp_path):
    with pytest.raises(TypeError, match=re.escape(message)):
        loop([reply()], bundle=tmp_path, **kw)
    assert model.calls == []


def test_assertion_text_is_optional_and_arguments_keyword_only(ih, model, tmp_path, target):
    import orvane.model_client
    model.script([])
    r = ih._run_induct_hints_loop(target_property=TARGET, gold_sv="", gate_v="", target=target,
                                  client=orvane.model_client.get_client("m"), bundle=tmp_path, timeout_sec=1,
                                  bound=1, max_attempts=0, attempts=[])
    assert r.halt_reason == "max_attempts"
    with pytest.raises(TypeError, match="takes 0 positional arguments"):
        ih._run_induct_hints_loop(TARGET)
