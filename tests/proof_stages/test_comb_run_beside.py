"""ABC's check beside the Yosys step: on a pair that the Yosys step cannot
decide quickly (an 8x8 multiplier netlist against ABC's re-optimised copy,
built here with real yosys), ABC decides first, the Yosys step is stopped
inconclusive, and the fallbacks take ABC's verdict under the acceptance
rules: a proof through the obligation gate, a refutation only with a
counterexample that replays, and no child process left after the call."""
import pytest

from child_processes import our_children
import netlists
from comb_harness import assumption, comb, make_bundle, store  # noqa: F401

pytestmark = pytest.mark.usefixtures("store")

MUL8 = "module mul8(input [7:0] a, input [7:0] b, output [15:0] p); assign p = a * b; endmodule"
TRY_ABC = "  [engine] trying ABC dsec (unbounded sequential equiv)"
ABC_ACCEPTED = ("yosys+EBMC inconclusive but ABC dsec proved sequential equivalence (unbounded). "
                "Dual-engine: ABC dsec.")


@pytest.fixture(scope="module")
def mul8(tmp_path_factory):
    return netlists.build_pair(tmp_path_factory.mktemp("mul8"), MUL8, "mul8", wrong_bit=("p", 5))


@pytest.fixture
def run_mul8(comb, mul8, tmp_path):
    gold, gate, bad = mul8

    def run(which, **over):
        gate_text = (gate if which == "right" else bad).read_text()
        b = make_bundle(tmp_path / which, gold.read_text(), gate_text)
        over.setdefault("ports", netlists.ports_of(gold.read_text()))
        before = our_children()
        out = comb(gold.read_text(), gate_text, bundle=b, gold_module="mul8", gate_module="mul8_gate", **over)
        assert our_children() == before  # every child of the call is gone
        return out
    return run


def test_abc_beside_the_yosys_step_proves_first(run_mul8):
    result, obs, lines, b = run_mul8("right")
    first = obs.named("verify_attempt")[0]
    assert first["result"] == "INCONCLUSIVE"
    assert first["detail"].startswith("yosys stopped after ")
    assert first["detail"].endswith("s: ABC decided first (networks are equivalent)")
    # ABC's verdict is in hand: no k-induction step before it.
    assert lines[-2:] == [TRY_ABC, "  [engine] ABC dsec proved equivalence"]
    assert not any("EBMC" in line for line in lines)
    assert (result["outcome"], result["outcome_reason"]) == ("accepted", ABC_ACCEPTED)
    assert result["property_verdicts"] == {"combo_equiv": "INCONCLUSIVE"}
    assert (b.sec_work / "gold.aig").is_file() and (b.sec_work / "gate.aig").is_file()


def test_abc_beside_the_yosys_step_refutes_a_wrong_gate_with_a_replayed_counterexample(run_mul8, mul8):
    gold, _gate, bad = mul8
    # The gate is wrong, as plain yosys shows: bit 5 of 3 * 5 differs.
    assert netlists.evaluate(gold, "mul8", {"a": 3, "b": 5}, "p") == 15
    assert netlists.evaluate(bad, "mul8_gate", {"a": 3, "b": 5}, "p") == 15 ^ (1 << 5)
    result, obs, lines, _b = run_mul8("wrong")
    assert obs.named("verify_attempt")[0]["detail"].endswith(
        "s: ABC decided first (networks are NOT equivalent; its counterexample is replayed)")
    assert lines[-2:] == [TRY_ABC, "  [engine] ABC dsec: NOT equivalent"]
    assert not any("EBMC" in line for line in lines)
    assert (result["outcome"], result["outcome_reason"]) == (
        "inconclusive", "yosys inconclusive, ABC refuted (networks are NOT equivalent). Optimization may be unsound.")
    assert [o.property_name for o in result["obligations"]] == ["combo_equiv"]


def test_an_abc_proof_the_gate_refuses_leaves_the_k_induction_step_its_turn(run_mul8, assumption):
    assumption("abc_dsec_equivalence", "inputs_constrained", "b != 0 assumed")
    result, _obs, lines, _b = run_mul8("right")
    assert lines[-4:] == [TRY_ABC, "  [engine] ABC dsec proved equivalence",
                          "  [engine] yosys inconclusive, trying EBMC k-induction on miter",
                          "  [engine] EBMC k-induction closed the gap"]
    assert result["outcome"] == "accepted_single_engine"
    assert [(o.property_name, o.status) for o in result["obligations"]][:2] == [
        ("abc_dsec_equivalence", "assumed"), ("kinduction_equivalence", "discharged")]


def test_a_counterexample_that_does_not_replay_leaves_the_k_induction_step_its_turn(run_mul8, fake_tool, tmp_path):
    # ABC's answer (here a false one) stops the Yosys step while it is
    # replayed; it does not replay, so it refutes nothing, and the engine
    # decides the right gate.
    said = tmp_path / "said.txt"
    said.write_text("Networks are NOT EQUIVALENT.  Time = 0.01 sec\n"
                    "Output p[0]: Value in Network1 = 1. Value in Network2 = 0.\n"
                    "Input pattern:  a[0]=0 b[0]=0\n")
    fake_tool("yosys-abc", "cat '%s'\n" % said)
    result, obs, lines, _b = run_mul8("right")
    assert obs.named("verify_attempt")[0]["detail"].endswith("its counterexample is replayed)")
    assert lines[-4:] == [TRY_ABC, "  [engine] ABC dsec: NOT equivalent, but its counterexample does not replay in "
                                   "simulation (p[0] = 1 in the gold and 0 in the gate: yosys exit status 1): "
                                   "no refutation",
                          "  [engine] yosys inconclusive, trying EBMC k-induction on miter",
                          "  [engine] EBMC k-induction closed the gap"]
    assert result["outcome"] == "accepted_single_engine"


def test_a_small_text_whose_yosys_step_takes_long_gets_abc_after_a_while(comb, tmp_path):
    # Two short RTL texts (the bundled multiplier against a shift-and-add
    # one with bit 3 inverted): the Yosys step needs many seconds, ABC
    # starts beside it after two and refutes.
    gold = (netlists.REPO / "examples" / "comb" / "mul8_gold.v").read_text()
    gate = (netlists.REPO / "examples" / "comb" / "mul8_gate.v").read_text().replace(
        "module mul8_gate", "module mul8_bad").replace("\n  end\n", "\n    p[3] = ~p[3];\n  end\n")
    (tmp_path / "gold.v").write_text(gold)
    (tmp_path / "gate.v").write_text(gate)
    assert netlists.evaluate(tmp_path / "gold.v", "mul8_gold", {}, "p") == 0
    assert netlists.evaluate(tmp_path / "gate.v", "mul8_bad", {}, "p") == 8
    b = make_bundle(tmp_path / "case", gold, gate)
    before = our_children()
    result, obs, lines, _b = comb(gold, gate, bundle=b, gold_module="mul8_gold", gate_module="mul8_bad",
                                  ports=netlists.ports_of(gold))
    assert our_children() == before
    assert obs.named("verify_attempt")[0]["detail"].endswith(
        "s: ABC decided first (networks are NOT equivalent; its counterexample is replayed)")
    assert lines[-1] == "  [engine] ABC dsec: NOT equivalent"
    assert "ABC refuted" in result["outcome_reason"]


def test_a_pair_past_the_memory_limit_ends_inconclusive_and_says_so(run_mul8, monkeypatch):
    monkeypatch.setenv("ORVANE_TOOL_MEMORY_LIMIT_MB", "20")
    result, _obs, _lines, _b = run_mul8("right")
    assert result["outcome"] == "inconclusive"
    assert "out of memory (a tool may use 20 MiB here; ORVANE_TOOL_MEMORY_LIMIT_MB sets it)" in \
        result["outcome_reason"]
