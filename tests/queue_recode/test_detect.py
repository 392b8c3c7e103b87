"""detect_fifo_encoding and _generate_bridge_invariant: which pointers count
as one-hot, the depth rules, the answer's exact shape and the argument checks."""
import pathlib

import pytest

from orvane.sec.closed_loop import queue_recode as q

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "fifo"
POSITIVE_KEYS = ["swap_recommended", "encoding", "target_encoding", "depth", "onehot_pointers",
                 "onehot_width", "binary_width", "estimated_cells_saved", "bridge_invariant"]


def sig_depth(depth, name="DEPTH"):
    return {"parameters": [{"name": name, "default": depth}]}


def test_export_list():
    assert q.__all__ == ["detect_fifo_encoding", "generate_binary_fifo_gate"]


def test_two_pointers_of_depth_eight():
    gold = "module f;\n  reg [7:0] wr_ptr;\n  reg [7:0] rd_ptr;\nendmodule\n"
    a = q.detect_fifo_encoding(gold, sig_depth(8))
    assert list(a) == POSITIVE_KEYS
    assert a == {
        "swap_recommended": True, "encoding": "one_hot", "target_encoding": "binary", "depth": 8,
        "onehot_pointers": [{"name": "wr_ptr", "width": 8}, {"name": "rd_ptr", "width": 8}],
        "onehot_width": 8, "binary_width": 3, "estimated_cells_saved": 10,
        "bridge_invariant": "// Bridge invariant: wr_ptr one-hot maps to binary\n"
                            "// $onehot(wr_ptr) && (binary_wr_ptr == $clog2(wr_ptr))\n"
                            "// Bridge invariant: rd_ptr one-hot maps to binary\n"
                            "// $onehot(rd_ptr) && (binary_rd_ptr == $clog2(rd_ptr))"}


def test_example_fifo_is_detected():
    a = q.detect_fifo_encoding((EXAMPLES / "fifo_onehot.v").read_text(), sig_depth(4))
    assert a["onehot_pointers"] == [{"name": "wr_ptr", "width": 4}, {"name": "rd_ptr", "width": 4}]
    assert (a["binary_width"], a["estimated_cells_saved"]) == (2, 4)


@pytest.mark.parametrize("sig", [
    {},
    {"parameters": []},
    {"parameters": [{"name": "WIDTH", "default": 16}]},
    sig_depth(3),
    sig_depth(0),
    sig_depth(None),
    # FIFO_DEPTH wins when present, even with a null value.
    {"parameters": [{"name": "FIFO_DEPTH", "default": None}, {"name": "DEPTH", "default": 16}]},
    # concrete_for_sec wins over default whatever its value.
    {"parameters": [{"name": "DEPTH", "default": 16, "concrete_for_sec": None}]},
    # A later entry of the same name replaces an earlier one.
    {"parameters": [{"name": "DEPTH", "default": 16}, {"name": "DEPTH", "default": 2}]},
])
def test_depth_too_small(sig):
    a = q.detect_fifo_encoding("reg [15:0] wr_ptr;", sig)
    assert a == {"swap_recommended": False, "reason": "depth too small"}
    assert list(a) == ["swap_recommended", "reason"]


@pytest.mark.parametrize("sig, depth", [
    ({"parameters": [{"name": "FIFO_DEPTH", "default": 8}, {"name": "DEPTH", "default": 16}]}, 8),
    ({"parameters": [{"name": "DEPTH", "concrete_for_sec": 8, "default": 16}]}, 8),
    ({"parameters": [{"name": "DEPTH", "default": 8}]}, 8),
    ({"parameters": [{"name": "DEPTH", "default": 2}, {"name": "DEPTH", "default": 8}]}, 8),
])
def test_depth_sources(sig, depth):
    a = q.detect_fifo_encoding("reg [7:0] wr_ptr;", sig)
    assert a["depth"] == depth and a["onehot_pointers"] == [{"name": "wr_ptr", "width": 8}]


def test_depth_four_is_enough():
    a = q.detect_fifo_encoding("reg [3:0] wptr;", sig_depth(4))
    assert (a["swap_recommended"], a["binary_width"], a["estimated_cells_saved"]) == (True, 2, 2)


@pytest.mark.parametrize("depth, bits", [(4, 2), (5, 3), (8, 3), (16, 4), (17, 5)])
def test_binary_width_is_bit_length_of_depth_minus_one(depth, bits):
    a = q.detect_fifo_encoding("reg [DEPTH-1:0] rd_ptr;", sig_depth(depth))
    assert a["binary_width"] == bits and a["onehot_width"] == depth
    assert a["estimated_cells_saved"] == depth - bits


@pytest.mark.parametrize("gold, found", [
    ("reg [DEPTH-1:0] rd_ptr;", [("rd_ptr", 8)]),
    ("reg [FIFO_DEPTH-1:0] rd_ptr;", [("rd_ptr", 8)]),
    # Any expression that mentions DEPTH counts, also a binary-looking one.
    ("reg [$clog2(DEPTH)-1:0] rd_ptr;", [("rd_ptr", 8)]),
    ("reg [ADDR_W-1:0] rd_ptr;", []),
    ("output reg [7:0] wr_pointer,", [("wr_pointer", 8)]),
    ("wire  [ 7 :0]  next_ptr_q;", [("next_ptr_q", 8)]),
    ("reg [+7:0] a_ptr; reg [0_7:0] b_ptr;", [("a_ptr", 8), ("b_ptr", 8)]),
    ("reg [\u0667:0] u_ptr;", [("u_ptr", 8)]),  # int() reads Unicode digits
    ("reg [6:0] short_ptr;", []),
    ("reg [7:0] count, wr_ptr;", []),  # only the first identifier is looked at
    ("reg [7:0] WR_PTR;", []),  # the declaration pass is case-sensitive
    ("reg [7:1] wr_ptr;", []),
    ("reg[7:0] wr_ptr;", []),  # white space needed before the bracket
    ("reg [7:0] wr_ptr; reg [7:0] wr_ptr;", [("wr_ptr", 8)]),  # declared twice: one entry
])
def test_declaration_pass(gold, found):
    a = q.detect_fifo_encoding(gold, sig_depth(8))
    if not found:
        assert a == {"swap_recommended": False, "reason": "no one-hot pointers detected"}
    else:
        assert [(p["name"], p["width"]) for p in a["onehot_pointers"]] == found


@pytest.mark.parametrize("gold, found", [
    ("logic [7:0] wr_ptr;\nwr_ptr <= {wr_ptr[6:0], wr_ptr[7]};", ["wr_ptr"]),
    ("x <= {rd_pointer[6:0], rd_pointer[7]};", []),  # "ptr" is needed here
    ("x <= {WR_PTR[6:0], WR_PTR[7]};", ["WR_PTR"]),  # lower-cased for the test, kept as written
    ("x <= {a_ptr[6:0], b_ptr[7]};", []),  # two registers: no rotate
    ("x <= {p_ptr[6:0] , p_ptr[7]}; y <= {p_ptr[5:0], p_ptr[7:6]};", ["p_ptr"]),
    # An already binary pointer stays in the seen set: the rotate does not take it.
    ("reg [2:0] wr_ptr;\nwr_ptr <= {wr_ptr[1:0], wr_ptr[2]};", []),
])
def test_rotate_pass(gold, found):
    a = q.detect_fifo_encoding(gold, sig_depth(8))
    names = [p["name"] for p in a.get("onehot_pointers", [])]
    assert names == found
    if found:
        assert all(p["width"] == 8 for p in a["onehot_pointers"])


def test_rotate_pass_runs_only_without_declared_pointers():
    gold = "reg [7:0] wr_ptr;\nrd_ptr <= {rd_ptr[6:0], rd_ptr[7]};"
    assert [p["name"] for p in q.detect_fifo_encoding(gold, sig_depth(8))["onehot_pointers"]] == ["wr_ptr"]


def test_lone_surrogates_in_the_gold_are_read_like_any_other_character():
    gold = "// caf\udce9\nreg [7:0] wr_ptr; // \udcff\n"
    assert q.detect_fifo_encoding(gold, sig_depth(8))["onehot_pointers"] == [{"name": "wr_ptr", "width": 8}]


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((None, {}), {}, TypeError, "Argument 'gold_sv' has incorrect type (expected str, got NoneType)"),
    (("", []), {}, TypeError, "Argument 'sig' has incorrect type (expected dict, got list)"),
    ((), {"gold_sv": "", "sig": {"parameters": None}}, TypeError, "'NoneType' object is not iterable"),
    ((), {"gold_sv": "", "sig": {"parameters": [{"default": 8}]}}, KeyError, "'name'"),
    # A depth that is text cannot be compared with 4.
    (("", sig_depth("16")), {}, TypeError, "'<' not supported between instances of 'str' and 'int'"),
])
def test_errors(args, kwargs, error, text):
    with pytest.raises(error) as e:
        q.detect_fifo_encoding(*args, **kwargs)
    assert str(e.value) == text


def test_a_derived_type_is_refused():
    class S(str):
        pass
    with pytest.raises(TypeError):
        q.detect_fifo_encoding(S("reg [7:0] wr_ptr;"), sig_depth(8))


def test_fractional_depth_fails_once_a_pointer_is_found():
    assert q.detect_fifo_encoding("", sig_depth(8.5))["reason"] == "no one-hot pointers detected"
    with pytest.raises(AttributeError):
        q.detect_fifo_encoding("reg [DEPTH-1:0] rd_ptr;", sig_depth(8.5))


def test_bridge_invariant():
    g = q._generate_bridge_invariant
    assert g([], 8) == ""
    assert g([{"name": "p", "width": 8}], depth=3.9) == (
        "// Bridge invariant: p one-hot maps to binary\n// $onehot(p) && (binary_p == $clog2(p))")
    # The name's text form; the text does not depend on the depth.
    assert g([{"name": 7}], True) == g([{"name": "7"}], 100)
    with pytest.raises(TypeError, match="Argument 'ptrs'"):
        g(({"name": "p"},), 8)
    with pytest.raises(TypeError, match="Argument 'depth'"):
        g([], "8")
    with pytest.raises(KeyError):
        g([{"width": 8}], 8)
