"""Gates whose ports are escaped identifiers, as post-synthesis netlists name
bit-blasted ports (`\\a[0] `, `\\a[1] `, ...; the port specs name the bits
"a[0]"), go through the whole combinational run like any other gate: the
admission's port comparison, the Yosys step, the EBMC confirmation, the
k-induction fallback and ABC (whose counterexample is replayed by port-bit
name). Equivalent gates are accepted; wrong ones, shown wrong here by plain
yosys evaluation, are refuted; a gate whose ports are other bits than the
gold's is refused."""
import pytest

import netlists
from comb_harness import comb, make_bundle, store  # noqa: F401

pytestmark = pytest.mark.usefixtures("store")

ADD4 = "module add4(input [3:0] a, input [3:0] b, output [4:0] s); assign s = a + b; endmodule"
PROVED_CONFIRMED = "yosys combo equiv proved ("
KIND_PROVED = "yosys inconclusive but EBMC k-induction proved (1 properties, k=20). Single-engine (EBMC only)."
KIND_REFUTED = "yosys inconclusive, EBMC refuted (1 properties). Optimization may be unsound."
ABC_PROVED = ("yosys+EBMC inconclusive but ABC dsec proved sequential equivalence (unbounded). "
              "Dual-engine: ABC dsec.")
ABC_REFUTED = "yosys inconclusive, ABC refuted (networks are NOT equivalent). Optimization may be unsound."


@pytest.fixture(scope="module")
def designs(tmp_path_factory):
    root = tmp_path_factory.mktemp("escaped")
    blasted = netlists.build_pair(root / "fresh", ADD4, "add4", wrong_bit=("s", 2), bit_blasted=True)
    # The same gate with the internal names yosys gives every netlist, which
    # the gold also uses for other nets: the Yosys step cannot prove it.
    same_names = netlists.build_pair(root / "same", ADD4, "add4", wrong_bit=("s", 2), bit_blasted=True,
                                     fresh_names=False)
    vector = netlists.build_pair(root / "vector", ADD4, "add4", wrong_bit=("s", 2))
    d = {"gold": blasted[0], "right": blasted[1], "wrong": blasted[2], "right_same_names": same_names[1],
         "wrong_same_names": same_names[2], "vector_gold": vector[0]}
    return {k: v.read_text() for k, v in d.items()}


def test_the_table_is_what_it_says(designs, tmp_path):
    gold, wrong = tmp_path / "gold.v", tmp_path / "wrong.v"
    gold.write_text(designs["gold"])
    wrong.write_text(designs["wrong"])
    assert "input \\a[0] ;" in designs["right"] and "input \\a[0] ;" in designs["right_same_names"]
    assert "input [3:0] a;" in designs["vector_gold"]
    # 1 + 2 = 3: s[2] is 0 in the gold and 1 in the wrong gate.
    inputs = {"a[0]": 1, "b[1]": 1}
    assert netlists.evaluate(gold, "add4", inputs, "s[2]") == 0
    assert netlists.evaluate(wrong, "add4_gate", inputs, "s[2]") == 1


BLASTED = object()  # the bit ports of the blasted gold


@pytest.mark.parametrize("gold, gate, ports, outcome, reason", [
    ("gold", "right", BLASTED, "accepted", PROVED_CONFIRMED),
    ("gold", "right", "backslashed", "accepted", PROVED_CONFIRMED),
    ("gold", "right_same_names", BLASTED, "accepted_single_engine", KIND_PROVED),
    ("gold", "wrong_same_names", BLASTED, "inconclusive", KIND_REFUTED),
    ("gold", "wrong", BLASTED, "inconclusive", KIND_REFUTED),
    # Without a port list the host check writes no miter: ABC decides alone.
    ("gold", "right_same_names", [], "accepted", ABC_PROVED),
    ("gold", "wrong", [], "inconclusive", ABC_REFUTED),
    ("vector_gold", "right", BLASTED, "inconclusive", "yosys combo equiv inconclusive: gate refused before any "
                                                      "proof: the gate add4_gate cannot stand in for the gold add4: "
                                                      "its ports differ from the gold's"),
], ids=["confirmed", "confirmed_backslashed_specs", "k_induction", "k_induction_refutes", "k_induction_refutes_2",
        "abc", "abc_refutes", "other_ports_refused"])
def test_escaped_ports_through_the_run(comb, designs, tmp_path, gold, gate, ports, outcome, reason):
    b = make_bundle(tmp_path / "case", designs[gold], designs[gate], sec_work=True)
    specs = netlists.ports_of(designs["gold"])
    if ports is BLASTED:
        ports = specs
    elif ports == "backslashed":
        ports = [dict(p, name="\\" + p["name"]) for p in specs]
    result, _obs, lines, _b = comb(designs[gold], designs[gate], bundle=b, gold_module="add4",
                                   gate_module="add4_gate", ports=ports)
    assert result["outcome"] == outcome, (result["outcome_reason"], lines)
    assert result["outcome_reason"].startswith(reason), (result["outcome_reason"], lines)
    if reason == PROVED_CONFIRMED:
        assert result["property_verdicts"] == {"combo_equiv": "PROVED", "ebmc_confirmatory": "PROVED"}
    if "EBMC refuted" in reason:
        assert "  [engine] EBMC k-induction refuted" in lines
