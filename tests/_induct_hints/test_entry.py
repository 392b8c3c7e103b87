"""generate_invariant as the model-checking path calls it: a real iteration
bundle, a scripted model, real engine runs, one observe session with its
start, attempt and result events, and the result record."""
import json
import re

import pytest

from conftest import DROP, FALSE_BRIDGE, TARGET, TRUE_BRIDGE, reply

UNPROVEN = "  [UNPROVEN \u2014 assumed; v0 D-spike]"
PRESET = "anthropic/claude-sonnet-4-5"


def names(events):
    return [e.name for e in events]


def test_true_bridge_closes_what_k_induction_left_open(ih, make_bundle, model, events):
    b = make_bundle("updown")
    model.script(["I think the counters agree.", reply("inv_zero", FALSE_BRIDGE, "wrong"),
                  reply("inv_sum", TRUE_BRIDGE, "up + down stays 15")])
    r = ih.generate_invariant(b, TARGET)

    chosen = ih.InvariantCandidate(TRUE_BRIDGE, "inv_sum", "up + down stays 15", None)
    assert (r.closed, r.target_property, r.chosen, r.halt_reason) == (True, TARGET, chosen, "closed")
    assert [(a.candidate.label, a.new_verdict_reason) for a in r.attempts] == [
        ("inv_attempt_0", "parse_failure"), ("inv_zero", "INCONCLUSIVE"), ("inv_sum", "PROVED")]
    # The closure rests on an assumption, and says so.
    assert r.chosen.proves_obligation is None
    assert r.assumption_stack() == ["inv_sum: " + TRUE_BRIDGE + UNPROVEN]

    assert names(events) == ["induct_hints_start", "induct_hints_attempt", "induct_hints_attempt",
                             "induct_hints_result"]
    assert {e.run_id for e in events} == {r.run_id} and r.run_id is not None
    assert {(e.run_type, e.run_subtype, e.vertical) for e in events} == {
        ("sdk_orchestration", "autoformalize", "tamsel_sec_closed_loop")}
    assert events[0].payload == {
        "bundle_path": str(b), "target_property": TARGET,
        "target_property_sv": "full_match: assert (((sec_gold_all ^ sec_gate_all) & sec_gold_def) === 1'b0);",
        "max_attempts": 3, "model": PRESET, "bound_k": 12}
    assert list(events[0].payload) == ["bundle_path", "target_property", "target_property_sv", "max_attempts",
                                       "model", "bound_k"]
    assert [e.payload["attempt_index"] for e in events[1:3]] == [1, 2]
    assert events[3].payload == {
        "closed": True, "target_property": TARGET, "halt_reason": "closed", "attempts_count": 3,
        "chosen": {"sv_expression": TRUE_BRIDGE, "label": "inv_sum", "rationale": "up + down stays 15",
                   "proves_obligation": None},
        "assumption_stack": ["inv_sum: " + TRUE_BRIDGE + UNPROVEN]}
    assert list(events[3].payload) == ["closed", "target_property", "halt_reason", "attempts_count", "chosen",
                                       "assumption_stack"]
    # The model saw the gold and gate sources of the bundle.
    user = model.calls[0]["messages"][1]["content"]
    assert (b / "updown_gold.v").read_text() in user and (b / "gate.v").read_text() in user
    assert model.calls[0]["model"] == PRESET and model.calls[0]["timeout"] == 60


def test_false_bridges_leave_it_open(ih, make_bundle, model, events):
    b = make_bundle("updown")
    model.script([reply("inv_zero", FALSE_BRIDGE)])
    r = ih.generate_invariant(str(b), TARGET, max_attempts=1, bound=6, timeout_sec=30)
    assert (r.closed, r.chosen, r.halt_reason, len(r.attempts)) == (False, None, "max_attempts", 1)
    assert r.assumption_stack() == []
    assert events[-1].payload == {"closed": False, "target_property": TARGET, "halt_reason": "max_attempts",
                                  "attempts_count": 1, "chosen": None, "assumption_stack": []}
    assert events[0].payload["bound_k"] == 6


def test_refuted_gate_is_a_hard_refute(ih, make_bundle, model, events):
    b = make_bundle("late14")
    model.script([reply("inv_q", "gold.q == gate.c"), reply()])
    r = ih.generate_invariant(b, TARGET, bound=20)
    assert (r.closed, r.halt_reason, len(r.attempts)) == (False, "hard_refute", 1)
    assert names(events) == ["induct_hints_start", "induct_hints_attempt", "induct_hints_result"]


def test_active_high_reset_reaches_the_engine(ih, make_bundle, model):
    b = make_bundle("counter_hi")
    model.script([reply("inv_q", "gold.q == gate.q")])
    r = ih.generate_invariant(b, TARGET, max_attempts=1)
    assert r.halt_reason == "closed"
    copy = (b / "_sec_work" / "miter_with_inv_q.sv").read_text()
    assert "  always @(*) if (!$initstate) inv_q: assume (gold.q == gate.q);\n" in copy


@pytest.fixture
def spy_loop(ih, monkeypatch):
    """The loop replaced by one that records its arguments and runs nothing."""
    seen = {}

    def fake(**kw):
        seen.update(kw)
        return ih.InductHintsResult(False, kw["target_property"], None, kw["attempts"], "max_attempts")

    monkeypatch.setattr(ih, "_run_induct_hints_loop", fake)
    return seen


@pytest.mark.parametrize("changes,clock,reset", [
    ({}, "clk", "!rst_n"),
    (dict(clock_port=DROP, reset_active_low=DROP), "clk", "!rst_n"),
    (dict(clock_port="clock", reset_port="rst", reset_active_low=False), "clock", "rst"),
    (dict(reset_port="reset_n", reset_active_low=1), "clk", "!reset_n"),
    (dict(reset_port="rst", reset_active_low=0), "clk", "rst"),
    (dict(clock_port=""), "", "!rst_n"),
])
def test_injection_target_and_loop_arguments(ih, make_bundle, model, spy_loop, changes, clock, reset):
    b = make_bundle("updown", **changes)
    r = ih.generate_invariant(b, TARGET, max_attempts=2.9, timeout_sec=5, bound=True)
    t = spy_loop["target"]
    assert (t.miter_module_name, t.clock_signal, t.reset_disable_expr) == ("sec_miter", clock, reset)
    assert set(spy_loop) == {"target_property", "target_property_sv", "gold_sv", "gate_v", "target", "client",
                             "bundle", "timeout_sec", "bound", "max_attempts", "attempts"}
    assert (spy_loop["max_attempts"], spy_loop["timeout_sec"], spy_loop["bound"]) == (2, 5, 1)
    assert spy_loop["gold_sv"] == (b / "updown_gold.v").read_text()
    assert spy_loop["gate_v"] == (b / "gate.v").read_text()
    assert spy_loop["bundle"] == b and type(spy_loop["bundle"]).__name__ == "PosixPath"
    assert spy_loop["attempts"] == [] and r.attempts is spy_loop["attempts"]
    assert spy_loop["client"].model == PRESET


def write_bundle(tmp_path, miter_text, **sig):
    b = tmp_path / "iter_0_bundle"
    (b / "_sec_work").mkdir(parents=True)
    (b / "gold.sv").write_text("module g; endmodule\n")
    (b / "gate.v").write_text("module t; endmodule\n")
    (b / "_sec_work" / "miter.sv").write_text(miter_text)
    s = {"gold_sv": "gold.sv", "gate_v": "gate.v", "reset_port": "rst_n"}
    s.update(sig)
    (b / "signature.json").write_text(json.dumps(s))
    return b


@pytest.mark.parametrize("miter,prop,found", [
    ("module sec_miter;\n      full_match: assert (a == b);  \nendmodule\n", TARGET, "full_match: assert (a == b);"),
    ("\tfull_match:assert(x);\r\n", TARGET, "full_match:assert(x);"),
    ("full_match : assert (a);\nfull_matchx: assert (b);\n", TARGET, ""),
    ("  full_match: first\n  full_match: second\n", TARGET, "full_match: first"),
    ("no property here\n", TARGET, ""),
    ("  q_last: assert (y);\n", "q_last", "q_last: assert (y);"),
    ("  c: assert (y);\n", "a.b.c", "c: assert (y);"),
    ("x\u2028  full_match: after a line separator\n", TARGET, "full_match: after a line separator"),
])
def test_assertion_line(ih, tmp_path, model, events, miter, prop, found):
    b = write_bundle(tmp_path, miter)
    r = ih.generate_invariant(b, prop, max_attempts=0)
    assert events[0].payload["target_property_sv"] == found
    assert (r.halt_reason, r.attempts, r.chosen, r.closed) == ("max_attempts", [], None, False)
    assert r.run_id == events[0].run_id is not None
    assert names(events) == ["induct_hints_start", "induct_hints_result"]
    assert events[1].payload == {"closed": False, "target_property": prop, "halt_reason": "max_attempts",
                                 "attempts_count": 0, "chosen": None, "assumption_stack": []}
    assert model.calls == []


def test_events_reach_the_sink_the_environment_names(ih, tmp_path, model, monkeypatch):
    trace = tmp_path / "trace.jsonl"
    monkeypatch.setenv("ORVANE_TRACE_FILE", str(trace))
    b = write_bundle(tmp_path, "  full_match: assert (a);\n")
    r = ih.generate_invariant(b, TARGET, max_attempts=0)
    lines = [json.loads(line) for line in trace.read_text().splitlines()]
    assert [(x["name"], x["run_id"]) for x in lines] == [("induct_hints_start", r.run_id),
                                                         ("induct_hints_result", r.run_id)]


@pytest.mark.parametrize("sig,error,message", [
    (dict(reset_port=DROP), KeyError, "'reset_port'"),
    (dict(gold_sv=DROP), KeyError, "'gold_sv'"),
    (dict(gate_v=DROP), KeyError, "'gate_v'"),
    (dict(reset_port="rst_n); assume (1'b0"), ValueError, "reset_port \"rst_n); assume (1'b0\" must be a plain"),
    (dict(reset_port=""), ValueError, "reset_port '' must be a plain identifier"),
    (dict(reset_port=None), ValueError, "reset_port None must be a plain identifier"),
    (dict(reset_port=3, reset_active_low=False), ValueError, "reset_port 3 must be a plain identifier"),
    (dict(reset_port="rst n"), ValueError, "must be a plain identifier"),
    (dict(gold_sv="../gold.sv"), ValueError, "gold_sv '../gold.sv' must name a file inside the bundle"),
    (dict(gate_v="/etc/hostname"), ValueError, "gate_v '/etc/hostname' must name a file inside the bundle"),
    (dict(gold_sv="nosuch.sv"), FileNotFoundError, "nosuch.sv"),
])
def test_bundle_errors_come_before_any_event(ih, tmp_path, model, events, sig, error, message):
    (tmp_path / "gold.sv").write_text("module g; endmodule\n")
    b = write_bundle(tmp_path, "  full_match: assert (a);\n")
    s = json.loads((b / "signature.json").read_text())
    s.update(sig)
    (b / "signature.json").write_text(json.dumps({k: v for k, v in s.items() if v is not DROP}))
    with pytest.raises(error, match=re.escape(message)):
        ih.generate_invariant(b, TARGET)
    assert events == [] and model.calls == []


def test_missing_files_come_before_any_event(ih, tmp_path, model, events):
    b = write_bundle(tmp_path, "")
    (b / "_sec_work" / "miter.sv").unlink()
    with pytest.raises(FileNotFoundError, match="miter.sv"):
        ih.generate_invariant(b, TARGET)
    (b / "signature.json").write_text("{broken")
    with pytest.raises(json.JSONDecodeError):
        ih.generate_invariant(b, TARGET)
    with pytest.raises(FileNotFoundError, match="signature.json"):
        ih.generate_invariant(tmp_path / "nosuch", TARGET)
    assert events == []


@pytest.mark.parametrize("args,kw,message", [
    ((None,), {}, "Argument 'target_property' has incorrect type (expected str, got NoneType)"),
    ((TARGET,), dict(model=None), "Argument 'model' has incorrect type (expected str, got NoneType)"),
    ((TARGET,), dict(timeout_sec="60"), "Argument 'timeout_sec' has incorrect type (expected int, got str)"),
    ((TARGET,), dict(max_attempts=None), "Argument 'max_attempts' has incorrect type (expected int, got NoneType)"),
    ((TARGET,), dict(bound=[12]), "Argument 'bound' has incorrect type (expected int, got list)"),
    ((TARGET, "m"), {}, "generate_invariant() takes 2 positional arguments but 3 were given"),
    ((TARGET,), dict(retries=1), "generate_invariant() got an unexpected keyword argument 'retries'"),
    ((), {}, "generate_invariant() missing 1 required positional argument: 'target_property'"),
])
def test_argument_errors(ih, tmp_path, events, args, kw, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        ih.generate_invariant(tmp_path, *args, **kw)
    assert events == []


def test_keywords_and_the_model_argument(ih, tmp_path, model, events):
    b = write_bundle(tmp_path, "")
    r = ih.generate_invariant(bundle_path=b, target_property=TARGET, model="other/model", max_attempts=0)
    assert events[0].payload["model"] == "other/model" and r.halt_reason == "max_attempts"


def test_default_model_is_the_preset_at_load(ih, make_bundle, model, monkeypatch):
    import orvane.model_presets
    assert ih.DEFAULT_SEC_REASONING_MODEL == PRESET
    monkeypatch.setattr(orvane.model_presets, "DEFAULT_SEC_REASONING_MODEL", "changed/later")
    b = make_bundle("updown")
    model.script(["no"])
    ih.generate_invariant(b, TARGET, max_attempts=1)
    assert model.calls[0]["model"] == PRESET


def test_errors_inside_the_session_reach_the_caller(ih, make_bundle, model, events):
    import orvane.observe
    b = make_bundle("updown")
    model.script(['```json\n["not an object"]\n```'])
    with pytest.raises(AttributeError):
        ih.generate_invariant(b, TARGET)
    assert names(events) == ["induct_hints_start"]
    assert orvane.observe.current_session() is None


def test_error_the_session_handles_gives_none(ih, make_bundle, model, events, monkeypatch):
    import contextlib
    import orvane.observe
    seen = []
    real = orvane.observe.observe

    @contextlib.contextmanager
    def forgiving(**kw):
        with real(**kw) as session:
            try:
                yield session
            except Exception as e:  # the host's session swallowed it
                seen.append(e)

    monkeypatch.setattr(orvane.observe, "observe", forgiving)
    b = make_bundle("updown")
    model.script(['```json\n{"label": "inv_a", "sv_expression": "a", "rationale": null}\n```'])
    assert ih.generate_invariant(b, TARGET) is None
    assert [type(e).__name__ for e in seen] == ["AttributeError"]
    assert names(events) == ["induct_hints_start"]


def test_contradictory_bridge_closes_nothing(ih, make_bundle, model):
    # up == down never holds after reset and no step keeps it, so under it no
    # trace of the induction step exists, and none past cycle 0 at all: the
    # engine finds no cycle compared and proves nothing, so nothing closes.
    b = make_bundle("updown")
    model.script([reply("inv_eq", "gold.up == gate.down")])
    r = ih.generate_invariant(b, TARGET, max_attempts=1)
    assert (r.closed, r.halt_reason, r.chosen) == (False, "max_attempts", None)
    assert [(a.candidate.label, a.new_verdict_reason) for a in r.attempts] == [("inv_eq", "INCONCLUSIVE")]
