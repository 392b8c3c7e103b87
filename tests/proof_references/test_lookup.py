"""Citation lookup by exact class or rationale keyword, the certificate entry
and the NKI lookup."""
import enum

import pytest

from orvane.sec.closed_loop import proof_references as pr

T = pr.OPTIMIZATION_CLASS_CITATIONS


def test_exports():
    assert pr.__all__ == ["OPTIMIZATION_CLASS_CITATIONS", "cite_optimization", "format_citation_for_cert"]


def test_exact_class_returns_the_tables_own_record():
    c = pr.cite_optimization("xor_tree_restructuring")
    assert c is T["xor_tree_restructuring"]
    assert pr.cite_optimization(transformation_class="xor_tree_restructuring", rationale="") is c


@pytest.mark.parametrize("cls, rationale, key", [
    # an exact class wins over every keyword
    ("clock_gating_cell", "operand isolation", "clock_gating_cell"),
    ("ecc_secded", "hamming", "ecc_secded"),
    # a class that is not exactly a key is cited only through its rationale
    ("XOR_TREE_RESTRUCTURING", "", None),
    ("XOR_TREE_RESTRUCTURING", "Builds an XOR Tree", "xor_tree_restructuring"),
    (" xor_tree_restructuring", "", None),
    ("xor_tree_restructuring ", "", None),
    ("my_class", "", None),
    ("my_class", "nothing that matches", None),
    # the keyword's place in the list decides, not its place in the text
    ("x", "isolate lowest set bit, then two's complement", "arithmetic_sharing"),
    ("x", "Hamming code with SECDED", "xor_tree_restructuring"),
    ("x", "ONE-HOT state, later mux simplification", "onehot_to_binary"),
    ("x", "clock gating of the write path", "operand_isolation"),
    ("x", "power gating", "operand_isolation"),
    ("x", "mux reduction by merging selects", "mux_simplification"),
    ("x", "group decode of opcodes", "opcode_factoring"),
    ("x", "use fp32 accumulators", "fp8_conversion"),
    ("x", "rename the fabc_q register", "abc_synthesis"),
    ("x", "shared adder", "arithmetic_sharing"),
    ("x", "DIN & (~DIN + 1)", "find_first_set_algebraic"),
    ("x", "data forwarding path", "pipeline_hazard"),
    ("x", "split into sub-blocks", "decompose_recompose"),
    ("x", "fewer gates", "toggle_power"),
    # no folding of blanks or hyphens
    ("x", "xor  tree", None),
    ("x", "one hot", None),
    # full Unicode lower-casing of the rationale
    ("x", "HAMMİNG", None),
    ("x", "OPERAND ISOLATION", "operand_isolation"),
    # the NKI table is separate
    ("softcap_lipschitz", "", None),
])
def test_lookup(cls, rationale, key):
    c = pr.cite_optimization(cls, rationale)
    if key is None:
        assert c is None
    else:
        assert c is T[key]


def test_missing_target_key_gives_nothing(monkeypatch):
    table = dict(T)
    del table["xor_tree_restructuring"]
    monkeypatch.setattr(pr, "OPTIMIZATION_CLASS_CITATIONS", table)
    assert pr.cite_optimization("x", "xor tree") is None
    assert pr.cite_optimization("x", "uses abc") is table["abc_synthesis"]


class Cls(str, enum.Enum):
    XOR = "xor_tree_restructuring"


@pytest.mark.parametrize("args, name", [
    ((None,), "transformation_class"),
    ((Cls.XOR,), "transformation_class"),
    ((3, None), "transformation_class"),
    (("arithmetic_sharing", None), "rationale"),
    (("x", b"xor tree"), "rationale"),
])
def test_cite_optimization_types(args, name):
    with pytest.raises(TypeError, match=r"Argument '%s' has incorrect type \(expected str, got " % name):
        pr.cite_optimization(*args)


@pytest.mark.parametrize("call", [
    lambda: pr.cite_optimization(),
    lambda: pr.cite_optimization("a", "b", "c"),
    lambda: pr.cite_optimization("a", reason="b"),
    lambda: pr.format_citation_for_cert(),
    lambda: pr.format_citation_for_cert(T["watchdog"], 1),
    lambda: pr.cite_nki_theorem(),
    lambda: pr.cite_nki_theorem("a", key="b"),
])
def test_call_shapes(call):
    with pytest.raises(TypeError):
        call()


def test_format_citation_for_cert():
    c = T["bmc_depth_monotone"]
    assert c.veltris_version == "09f9176"
    entry = pr.format_citation_for_cert(c)
    assert entry == {
        "lean_theorem": "BMCCompleteness.bmc_depth_monotone",
        "lean_module": "Veltris/Hardware/BMCCompleteness.lean",
        "lean_statement": "BMC depth monotonicity: if a property holds at bound K, it holds at all bounds <= K.",
    }
    assert list(entry) == ["lean_theorem", "lean_module", "lean_statement"]
    assert pr.format_citation_for_cert(citation=c) == entry
    assert pr.format_citation_for_cert(c) is not pr.format_citation_for_cert(c)


def test_format_citation_needs_the_three_fields():
    with pytest.raises(AttributeError, match="theorem_name"):
        pr.format_citation_for_cert(pr.cite_optimization("nothing"))

    class Partial:
        theorem_name = "A.b"
        statement_summary = "s"

    with pytest.raises(AttributeError, match="module_path"):
        pr.format_citation_for_cert(Partial())

    class Duck:
        theorem_name, module_path, statement_summary = "A.b", "Veltris/A.lean", "s"

    assert pr.format_citation_for_cert(Duck()) == {"lean_theorem": "A.b", "lean_module": "Veltris/A.lean",
                                                   "lean_statement": "s"}


def test_cite_nki_theorem():
    assert pr.cite_nki_theorem("softcap_lipschitz") is list(pr.NKI_THEOREM_CITATIONS.values())[3]
    assert pr.cite_nki_theorem(theorem_key="rope_orthogonal_rotation").theorem_name == "RoPE.rotation_transpose_mul_self"
    assert pr.cite_nki_theorem("arithmetic_sharing") is None
    assert pr.cite_nki_theorem("SOFTCAP_LIPSCHITZ") is None
    for bad in (None, 1, Cls.XOR):
        with pytest.raises(TypeError, match=r"Argument 'theorem_key' has incorrect type"):
            pr.cite_nki_theorem(bad)
