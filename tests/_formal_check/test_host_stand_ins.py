"""The host stand-ins the path calls: refinement, CEGAR, ACL2, knowledge capture."""
import pytest

from formal_harness import GATE_OK, GOLD, refinement_reply
from orvane.model_client import Response


def feedback(**over):
    from orvane.sec.closed_loop.refine_after_refutation import CounterexampleFeedback
    args = dict(refuted_class="logic_restructure", refuted_gate_sv="module cnt_gate(); endmodule",
                counterexample_summary="fails in cycle 6", ebmc_log_path="", refuted_at_property="sec_miter.full_match",
                prior_attempt_index=0, prior_attempts=())
    args.update(over)
    return CounterexampleFeedback(**args)


@pytest.mark.parametrize("reply, halt", [
    (refinement_reply(GATE_OK), "ok"), (Response(content="", error="overloaded"), "llm_error: overloaded"),
    (RuntimeError("down"), "llm_error: RuntimeError: down"), ("prose only", "parse_failure"),
    ("```json\n[1, 2]\n```", "parse_failure"), ("```json\n{\"rationale\": \"x\"}\n```", "no_proposals"),
])
def test_refinement(model, tmp_path, reply, halt):
    from orvane.sec.closed_loop.refine_after_refutation import refine_proposal_after_refutation
    (tmp_path / "cnt.v").write_text(GOLD)
    m = model(refinements=[reply])
    r = refine_proposal_after_refutation(bundle_path=tmp_path, target_module="cnt", feedback=feedback(),
                                         model="m", max_proposals=1, timeout_sec=5)
    assert r.halt_reason == halt
    if halt == "ok":
        (p,) = r.proposals
        assert (p.gate_sv, p.transformation_class.value, p.claimed_area_delta_pct) == (GATE_OK, "retiming", -20.0)
    (prompt,) = m.prompts("refine")
    assert "module cnt(" in prompt and "fails in cycle 6" in prompt


def test_feedback_takes_prior_attempts_as_a_tuple():
    with pytest.raises(TypeError, match="prior_attempts must be a tuple"):
        feedback(prior_attempts=[])


def test_cegar_and_acl2_refuse_what_they_cannot_run(tmp_path, cegar_engine, acl2):
    with pytest.raises(FileNotFoundError):
        cegar_engine.cegar(spec=tmp_path / "none.sv", top_module="sec_miter", bound=5, max_iter=3, budget_usd=2.0,
                           walltime_sec=10)
    spec = tmp_path / "miter.sv"
    spec.write_text("module sec_miter(); endmodule\n")
    with pytest.raises(ValueError, match="budget_usd"):
        cegar_engine.cegar(spec=spec, top_module="sec_miter", bound=5, max_iter=3, budget_usd=0, walltime_sec=10)
    r = cegar_engine.cegar(spec=spec, top_module="sec_miter", bound=5, max_iter=3, budget_usd=2.0, walltime_sec=10)
    assert (r.terminated_reason, r.iterations) == ("unavailable", 0)
    with pytest.raises(FileNotFoundError):
        acl2.acl2_discharge(gold_sv=spec, gate_v=tmp_path / "none.v", gold_module="a", gate_module="b", timeout_sec=5)
    r = acl2.acl2_discharge(gold_sv=spec, gate_v=spec, gold_module="a", gate_module="b", timeout_sec=5)
    assert r.proved is False and "does not translate RTL" in r.detail


def test_knowledge_capture(knowledge):
    from orvane import auto_capture
    record = auto_capture.auto_capture_optimization_result(block_name="cnt", outcome="proved", delta_pct=-20.0,
                                                           engine="ebmc_bmc", run_id="r", agent_id="a")
    assert auto_capture.write_to_knowledge_entries(record) is True
    assert [e["outcome"] for e in knowledge] == ["proved"]
    with pytest.raises(ValueError):
        auto_capture.auto_capture_optimization_result(block_name="cnt", outcome="accepted", delta_pct=None,
                                                      engine="ebmc_bmc", run_id="r", agent_id="a")
    with pytest.raises(ValueError):
        auto_capture.write_to_knowledge_entries({"outcome": "proved"})
