"""The register declaration scan and the flop-change gate."""
import pytest

TAIL = (". Flop-changing optimizations require sequential equivalence proof (not yet available). "
        "Only combinational rewrites are accepted.")


@pytest.fixture
def gate(ps, rtl):
    def run(gold_text, gate_text):
        return ps.check_flop_change_gate(rtl("gold.v", gold_text), rtl("gate.v", gate_text))
    return run


def test_added_and_resized(gate):
    r = gate("reg [3:0] cnt;\nreg q;\n", "reg [1:0] cnt;\nreg q;\nreg z;\n")
    assert r == (False, True, "flop_change_rejected: added: z; resized: cnt" + TAIL)


def test_removed_names_only_first_three(gate):
    gold = "".join("reg %s;\n" % n for n in "edcba")
    assert gate(gold, "") == (False, True, "flop_change_rejected: removed: a, b, c" + TAIL)


def test_rename_is_added_then_removed(gate):
    r = gate("reg [7:0] s0;", "reg [7:0] t0;")
    assert r[2] == "flop_change_rejected: added: t0; removed: s0" + TAIL


def test_names_sort_by_code_point(gate):
    r = gate("", "reg a;\nreg B;\nreg r2;\nreg r10;\n")
    assert r[2] == "flop_change_rejected: added: B, a, r10" + TAIL


def test_same_registers_in_another_order_pass(gate):
    gold = "module m; reg [7:0] a; wire w; reg b; endmodule"
    gate_ = "module m;\n  reg   b ;\n  assign w = 1;\n  reg [7:0]   a;\nendmodule"
    assert gate(gold, gate_) == (True, False, None)


@pytest.mark.parametrize("decl, regs", [
    ("output reg [7:0] q;", {"q": 8}),
    ("reg q = 1'b0;", {}),
    ("reg [7:0] a, b;", {"a": 8}),
    ("reg a, b;", {"a": 1}),
    ("reg [7:0] mem [0:255];", {"mem": 8}),
    ("reg mem [0:3];", {}),
    ("reg[7:0] x;", {}),
    ("reg [7 : 0] x;", {}),
    ("reg [7:0]x;", {}),
    ("reg [WIDTH-1:0] x;", {}),
    ("logic [7:0] x; wire x; REG x; my_reg x; regfile x;", {}),
    ("reg [7:0] x; reg x;", {"x": 8}),
    ("reg [7:0] x; reg [3:0] x;", {"x": 4}),
    ("reg [0:0] one;", {"one": 1}),
    ("reg [007:0] x;", {"x": 8}),
    ("reg _12_; reg _5; reg 42; reg [3:0] _7_;", {}),
    ("reg _a1; reg r_12; reg _12__;", {"_a1": 1, "r_12": 1, "_12__": 1}),
    ("// reg [3:0] old;", {"old": 4}),
    ("reg [\u0663:0] w\u0663;", {"w\u0663": 4}),
])
def test_declaration_scan(gate, decl, regs):
    # A gate without registers: every register the scan found is "removed".
    ok, changed, reason = gate(decl, decl)
    assert (ok, changed, reason) == (True, False, None)
    if regs:
        ok, _, reason = gate(decl, "")
        assert not ok and reason.startswith("flop_change_rejected: removed: ")
        assert reason[len("flop_change_rejected: removed: "):-len(TAIL)] == ", ".join(sorted(regs)[:3])
    else:
        assert gate(decl, "") == (True, False, None)


def test_widths_compare_not_just_names(gate):
    assert gate("reg [7:0] x;", "reg [8:1] x;") == (True, False, None)
    assert gate("reg [7:0] x;", "reg [6:0] x;")[2] == "flop_change_rejected: resized: x" + TAIL


def test_temporary_names_only_added_pass(gate):
    assert gate("reg a;", "reg a;\nreg _12_;\nreg 42;") == (True, False, None)


def test_unreadable_files_pass(ps, rtl, tmp_path):
    gold = rtl("gold.v", "reg [3:0] q;")
    assert ps.check_flop_change_gate(gold, tmp_path / "missing.v") == (True, False, None)
    assert ps.check_flop_change_gate(tmp_path, gold) == (True, False, None)


def test_text_paths_and_bad_encoding_raise(ps, rtl):
    gold = rtl("gold.v", "reg q;")
    with pytest.raises(AttributeError):
        ps.check_flop_change_gate(str(gold), gold)
    bad = gold.with_name("bad.v")
    bad.write_bytes(b"reg q;\xff\n")
    with pytest.raises(UnicodeDecodeError):
        ps.check_flop_change_gate(gold, bad)
    with pytest.raises(TypeError):
        ps.check_flop_change_gate(gold)
