"""The register-width gate."""
import pytest

A = "\u2192"
D = "\u2014"
MISMATCH_TAIL = (". Counter/state register restructuring is unsound %s verification cannot prove equivalence "
                 "across different register representations." % D)
SWAP_TAIL = (" added. Register restructuring %s verification cannot prove equivalence across different register "
             "representations." % D)


@pytest.fixture
def gate(ps, tmp_path):
    def check(gold_text, gate_text):
        g, t = tmp_path / "gold.v", tmp_path / "gate.v"
        g.write_text(gold_text)
        t.write_text(gate_text)
        return ps.check_register_width_mismatch(g, t)
    return check


GOLD = "module c(input clk);\n  reg [7:0] acc;\n  reg [3:0] st;\n  reg busy;\nendmodule\n"


@pytest.mark.parametrize("gold, gate_text", [
    (GOLD, GOLD),
    ("logic [7:0] acc;", "logic [3:0] acc; logic [9:0] more;"),   # another keyword: not seen
    (GOLD, "reg [7:0] acc;\n"),                                     # only drops registers
    (GOLD, GOLD + "reg [7:0] _12_;\nreg [3:0] \\esc ;\nreg 42;\nreg _7;\n"),  # temporary names
], ids=["identical", "other_keyword", "drops_only", "temporaries"])
def test_passes(gate, gold, gate_text):
    assert gate(gold, gate_text) == (True, None)


def test_width_mismatch_lists_every_register_in_gold_order(gate):
    passes, reason = gate(GOLD, "reg [3:0] acc;\nreg [1:0] st;\nreg busy;\nreg [2:0] fresh;\n")
    assert passes is False
    assert reason == "register_width_mismatch: acc: 8-bit %s 4-bit; st: 4-bit %s 2-bit" % (A, A) + MISMATCH_TAIL


def test_width_mismatch_wins_over_a_swap(gate):
    _passes, reason = gate(GOLD, "reg [3:0] acc;\nreg [3:0] st;\nreg renamed;\n")
    assert reason.startswith("register_width_mismatch: acc: 8-bit %s 4-bit" % A)


def test_swap_names_three_of_each_in_ascending_order(gate):
    gold = "".join("reg r%d;\n" % i for i in range(4)) + "reg keep;\n"
    new = "".join("reg n%d;\n" % i for i in (5, 3, 1, 0, 4, 2)) + "reg keep;\n"
    passes, reason = gate(gold, new)
    assert (passes, reason) == (False, "register_swap_detected: gold register(s) r0, r1, r2 removed, gate register(s) "
                                       "n0, n1, n2" + SWAP_TAIL)


def test_count_increase_counts_all_names_and_lists_five(gate):
    gate_text = GOLD + "".join("reg [1:0] x%d;\n" % i for i in (7, 1, 3, 5, 2, 6, 4))
    passes, reason = gate(GOLD, gate_text)
    assert (passes, reason) == (False, "register_count_increase: gate adds 7 new register(s) (x1, x2, x3, x4, x5) and "
                                       "total register bits increased (13 %s 27). Likely counter chain "
                                       "restructuring." % A)


def test_comments_count_and_names_are_case_sensitive(gate):
    _p, reason = gate(GOLD, GOLD + "// reg [15:0] shadow;\n")
    assert reason.startswith("register_count_increase: gate adds 1 new register(s) (shadow)")
    _p, reason = gate(GOLD, GOLD.replace("busy", "Busy"))
    assert reason.startswith("register_swap_detected: gold register(s) busy removed, gate register(s) Busy added")


def test_later_declaration_replaces_width_and_keeps_position(gate):
    _p, reason = gate("reg [1:0] a;\nreg [1:0] b;\nreg [7:0] a;\n", "reg [3:0] a;\nreg [3:0] b;\n")
    assert reason.startswith("register_width_mismatch: a: 8-bit %s 4-bit; b: 2-bit %s 4-bit" % (A, A))


def test_ascending_range_counts_its_bits(gate):
    # [0:3] is four bits wide: an added ascending register raises the total.
    assert gate("reg [3:0] st;\n", "reg [0:3] st;\n") == (True, None)
    passes, reason = gate("reg [3:0] st;\n", "reg [3:0] st;\nreg [0:3] extra;\n")
    assert passes is False and reason.endswith("(4 %s 8). Likely counter chain restructuring." % A)


def test_unreadable_files_pass(ps, tmp_path):
    gold = tmp_path / "gold.v"
    gold.write_text(GOLD)

    class NoRead:
        def read_text(self):
            raise AssertionError("the gate must not be read after an unreadable gold")

    assert ps.check_register_width_mismatch(tmp_path / "missing.v", NoRead()) == (True, None)
    assert ps.check_register_width_mismatch(gold, tmp_path / "missing.v") == (True, None)
    assert ps.check_register_width_mismatch(tmp_path, gold) == (True, None)  # a directory


def test_errors_reach_the_caller(ps, tmp_path):
    bad = tmp_path / "bad.v"
    bad.write_bytes(b"reg \xff;\n")
    good = tmp_path / "good.v"
    good.write_text(GOLD)
    with pytest.raises(UnicodeDecodeError):
        ps.check_register_width_mismatch(good, bad)
    with pytest.raises(AttributeError):
        ps.check_register_width_mismatch(str(good), str(good))
    with pytest.raises(TypeError):
        ps.check_register_width_mismatch(good)
    with pytest.raises(TypeError, match="unexpected keyword argument 'path'"):
        ps.check_register_width_mismatch(good, good, path=good)
    assert ps.check_register_width_mismatch(gate_path=good, gold_path=good) == (True, None)
    assert "check_register_width_mismatch" not in ps.__all__
