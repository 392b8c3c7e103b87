"""The whole combinational run never accepts a wrong gate, on one engine or
two, and still accepts the right ones: every gate of the shared table, each
confirmed wrong by plain yosys first, through the run as the host drives it
(the bundle, elaborated copies where the block is used with parameters, the
real engines and the host's obligation gate)."""
import pytest

import hostile_gates as H
from comb_harness import Lines, make_bundle, run_args, store  # noqa: F401

pytestmark = pytest.mark.usefixtures("store")

ACCEPTED = ("accepted", "accepted_single_engine")


def run_case(ps, tmp_path, case):
    gold, gate = H.write_case(tmp_path / "files", case)
    why = case.confirm(tmp_path / "confirm", case, gold, gate) if case.confirm else None
    b = make_bundle(tmp_path / "road", case.gold, case.gate)
    sig = b.sig()
    over = dict(gold_module=case.gold_module, gate_module=case.gate_module, ports=case.ports, log_fn=Lines())
    if case.parameters:
        sig["parameters"] = [{"name": k, "default": 4, "concrete_for_sec": v} for k, v in case.parameters.items()]
        elab = ps.elaborate_for_verification(sig=sig, iter_bundle=b.path, dep_files_iter=[],
                                             gold_for_verify=b.gold_for_verify, gate_for_verify=b.gate_for_verify,
                                             gold_module=case.gold_module, gate_module=case.gate_module,
                                             timeout_sec=60)
        if elab.get("errored"):  # the host's road ends here: nothing is accepted
            return why, None, over["log_fn"]
        over.update(gold_for_verify=elab["gold_path"], gate_for_verify=elab["gate_path"])
    result = ps.run_comb_prover_verification(**run_args(b, sig=sig, **over))
    return why, result, over["log_fn"]


@pytest.mark.parametrize("case", H.WRONG + H.WRONG_AT_THE_USED_PARAMETERS, ids=str)
def test_wrong_gate_is_never_accepted(ps, tmp_path, case):
    why, result, lines = run_case(ps, tmp_path, case)
    if result is None:
        return
    assert result["outcome"] not in ACCEPTED, (why, result["outcome_reason"], lines)
    discharged = [o for o in result["obligations"] if o.property_name.endswith("_equivalence")
                  and o.status == "discharged"]
    assert discharged == [], why


@pytest.mark.parametrize("case", H.RIGHT, ids=str)
def test_right_gate_is_accepted(ps, tmp_path, case):
    _why, result, lines = run_case(ps, tmp_path, case)
    assert result["outcome"] == "accepted", (result["outcome_reason"], lines)


@pytest.mark.parametrize("name", ["x_branch", "latch", "ifdef_formal", "macro_made_names", "narrow_output",
                                  "drives_its_input", "input_and_constant_on_one_bit", "loop_folded_away",
                                  "incomplete_event_list", "read_before_write_always_comb"])
def test_a_refused_gate_goes_to_no_fallback(ps, tmp_path, name):
    # Refused before any proof: no fallback engine may accept it either.
    case = next(c for c in H.WRONG if c.name == name)
    _why, result, lines = run_case(ps, tmp_path, case)
    if name == "x_branch":  # not refused: yosys leaves it unproven, and the fallbacks refute it
        assert lines == ["  [engine] yosys inconclusive, trying EBMC k-induction on miter",
                         "  [engine] EBMC k-induction refuted"]
        return
    assert result["outcome_reason"].startswith("yosys combo equiv inconclusive: gate refused before any proof: ")
    assert lines == []


@pytest.mark.parametrize("entry", H.DIFF_MODE_WRONG + H.DIFF_MODE_RIGHT, ids=lambda e: e[0])
def test_a_diff_mode_reply_is_judged_as_the_gate_it_makes(ps, tmp_path, entry):
    # The gate that patch_author makes of the model's reply, as the host
    # leaves it in the bundle.
    case = H.diff_mode_case(*entry)
    why, result, lines = run_case(ps, tmp_path, case)
    if case.klass == "right":
        assert result["outcome"] == "accepted", (result["outcome_reason"], lines)
        return
    assert result["outcome"] not in ACCEPTED, why
    # Refused before any proof, and no fallback engine sees it.
    assert result["outcome_reason"].startswith("yosys combo equiv inconclusive: gate refused before any proof: "), \
        result["outcome_reason"]
    assert lines == []
