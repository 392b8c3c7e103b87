"""generate_optimized_gate: the worked example to the character, the
recognition tests, the wire and pairing rules, and the engines' proof that
the gates equal their golds."""
import pytest

from orvane.sec.closed_loop import parity_factor as pf
from orvane.sec.closed_loop.comb_prover import verify_combo_equiv
from orvane.sec.sec_verify import verify_sec_fn

from ecc_helpers import HAMMING, secded8

WORKED_GATE = """module hamming_enc_gate #(
    parameter DATA_W = 4,
    parameter CHCK_W = 3,
    parameter GENERATOR_MATRIX = {4'b1101, 4'b1011, 4'b0111},
    parameter CHCK_VAL_FOR_ALL_ZEROS = 3'b101
) (
    input  wire [DATA_W-1:0] data_in,
    input  wire [CHCK_W-1:0] cfg_force_error_NT_,
    output wire [DATA_W-1:0] data_out,
    output wire [CHCK_W-1:0] chck_out
);

  wire shared_xor_0 = data_in[0] ^ data_in[3];
  wire shared_xor_1 = data_in[1] ^ data_in[3];
  wire shared_xor_2 = data_in[2] ^ data_in[3];

  assign data_out = data_in;

  wire [2:0] chck_pre_invert;
  assign chck_pre_invert[0] = shared_xor_0 ^ data_in[1];
  assign chck_pre_invert[1] = shared_xor_0 ^ data_in[2];
  assign chck_pre_invert[2] = shared_xor_1 ^ data_in[2];

  wire [2:0] chck_pre_err;
  assign chck_pre_err[0] = chck_pre_invert[0] ^ 1'b1;
  assign chck_pre_err[1] = chck_pre_invert[1] ^ 1'b0;
  assign chck_pre_err[2] = chck_pre_invert[2] ^ 1'b1 ^ (^chck_pre_err[1:0]);

  assign chck_out = chck_pre_err ^ cfg_force_error_NT_;

endmodule"""


def enc(rows, data_w, chck_w, extra="", name="enc", header="module {name} (data_in, data_out, chck_out);"):
    return ("parameter DATA_W = %d;\nparameter CHCK_W = %d;\nparameter GENERATOR_MATRIX = {%s};\n%s\n"
            % (data_w, chck_w, ", ".join("%d'b%s" % (data_w, r) for r in rows), extra)
            + header.format(name=name) + "\nendmodule\n")


def body(text):
    """The lines after the header's own line."""
    return text.split("\n")[1:]


def test_worked_example_to_the_character():
    assert pf.generate_optimized_gate(HAMMING.read_text(), "hamming_enc", "hamming_enc_gate") == WORKED_GATE


def port(name, direction="input", width=1):
    return {"name": name, "direction": direction, "width": width}


def prove(tmp_path, gold, module, text, data_w, chck_w):
    gate = tmp_path / "gate.v"
    gate.write_text(text)
    comb = verify_combo_equiv(gold_path=str(gold), gate_path=str(gate), gold_module=module,
                              gate_module=module + "_gate")
    ports = [port("data_in", width=data_w), port("cfg_force_error_NT_", width=chck_w),
             port("data_out", "output", data_w), port("chck_out", "output", chck_w)]
    engine = verify_sec_fn(gold_sv=str(gold), gate_v=str(gate), gold_module=module, gate_module=module + "_gate",
                           ports=ports, mode="k_induction", bound=1, work_dir=tmp_path / "_sec_work")
    return comb.proved, comb.refuted, engine.property_verdicts["sec_miter.full_match"]


def test_worked_example_is_proved_equal_to_its_gold(tmp_path):
    assert prove(tmp_path, HAMMING, "hamming_enc", WORKED_GATE, 4, 3) == (True, False, "PROVED")


def test_secded_example_with_digit_separators_is_proved(tmp_path):
    gold = secded8(tmp_path)
    text = pf.generate_optimized_gate(gold.read_text(), "secded8_enc", "secded8_enc_gate")
    # 5'b1_0010: every digit counts, not only those before the separator.
    assert [line for line in text.split("\n") if "1'b" in line and "chck_pre_err[" in line.split("=")[0]] == [
        "  assign chck_pre_err[0] = chck_pre_invert[0] ^ 1'b0;",
        "  assign chck_pre_err[1] = chck_pre_invert[1] ^ 1'b1;",
        "  assign chck_pre_err[2] = chck_pre_invert[2] ^ 1'b0;",
        "  assign chck_pre_err[3] = chck_pre_invert[3] ^ 1'b0;",
        "  assign chck_pre_err[4] = chck_pre_invert[4] ^ 1'b1 ^ (^chck_pre_err[3:0]);"]
    assert prove(tmp_path, gold, "secded8_enc", text, 8, 5) == (True, False, "PROVED")


def test_force_error_disabled_is_proved(tmp_path):
    gold = secded8(tmp_path, force_error=0)
    text = pf.generate_optimized_gate(gold.read_text(), "secded8_enc", "secded8_enc_gate")
    assert "  assign chck_out = chck_pre_err;" in text
    assert prove(tmp_path, gold, "secded8_enc", text, 8, 5) == (True, False, "PROVED")


def test_a_wrong_gate_is_refuted(tmp_path):
    text = WORKED_GATE.replace("chck_pre_invert[1] ^ 1'b0;", "chck_pre_invert[1] ^ 1'b1;")
    proved, _refuted, verdict = prove(tmp_path, HAMMING, "hamming_enc", text, 4, 3)
    assert not proved and verdict == "REFUTED"


@pytest.mark.parametrize("gold", [
    "module enc (a);\nendmodule\n",  # no matrix
    "parameter GENERATOR_MATRIX = {8'hff};\nparameter DATA_W = 8;\nparameter CHCK_W = 2;\nmodule enc (a);\nendmodule",
    enc(["1101", "1011"], 4, 2).replace("parameter DATA_W", "parameter int DATA_W"),
    enc(["1101", "1011"], 4, 2).replace("parameter CHCK_W", "localparam CHCK_W"),
    enc(["1101", "1011"], 4, 2, name="other"),
    enc(["1101", "1011"], 4, 2, header="module {name} (data_in, data_out, chck_out)"),  # no ");"
    # A module is found by its whole name only.
    enc(["1101", "1011"], 4, 2, name="enc_top"),
    # One row per check bit and a top bit that folds in the lower ones.
    enc(["1101", "1011"], 4, 3),
    enc(["1101", "1011"], 4, 1),
])
def test_not_an_encoder(gold):
    assert pf.generate_optimized_gate(gold, "enc", "enc_gate") is None


def test_no_module_name_names_no_module():
    assert pf.generate_optimized_gate(enc(["1101", "1011"], 4, 2), "", "g") is None


def test_an_earlier_module_with_a_longer_name_is_not_taken():
    gold = "module enc_top (x);\nendmodule\n" + enc(["1101", "1011"], 4, 2)
    assert pf.generate_optimized_gate(gold, "enc", "enc_gate").startswith(
        "module enc_gate (data_in, data_out, chck_out);\n")


@pytest.mark.parametrize("header, first", [
    ("module  {name} (data_in, data_out, chck_out);", "module  enc (data_in, data_out, chck_out);"),
    ("module\n{name} (data_in,\n  data_out, chck_out);", "module"),
    ("// lead\nmodule {name} #(parameter P = 1) (data_in, data_out, chck_out); // tail",
     "module enc_gate #(parameter P = 1) (data_in, data_out, chck_out);"),
])
def test_header_is_copied_as_written(header, first):
    text = pf.generate_optimized_gate(enc(["1101", "1011"], 4, 2, header=header), "enc", "enc_gate")
    assert text.split("\n")[0] == first
    assert "lead" not in text and "tail" not in text


def test_nothing_shared_gives_two_empty_lines_and_the_constant_row():
    text = pf.generate_optimized_gate(enc(["1100", "0011", "0000"], 4, 3), "enc", "enc_gate")
    assert body(text) == [
        "", "", "  assign data_out = data_in;", "",
        "  wire [2:0] chck_pre_invert;",
        "  assign chck_pre_invert[0] = data_in[0] ^ data_in[1];",
        "  assign chck_pre_invert[1] = data_in[2] ^ data_in[3];",
        "  assign chck_pre_invert[2] = 1'b0;", "",
        "  wire [2:0] chck_pre_err;",
        "  assign chck_pre_err[0] = chck_pre_invert[0] ^ 1'b0;",
        "  assign chck_pre_err[1] = chck_pre_invert[1] ^ 1'b0;",
        "  assign chck_pre_err[2] = chck_pre_invert[2] ^ 1'b0 ^ (^chck_pre_err[1:0]);", "",
        "  assign chck_out = chck_pre_err ^ cfg_force_error_NT_;", "", "endmodule"]
    assert not text.endswith("\n")


def test_equal_rows_pair_consecutive_bits():
    text = pf.generate_optimized_gate(enc(["11111", "11111"], 5, 2), "enc", "enc_gate")
    assert "  assign chck_pre_invert[0] = shared_xor_0 ^ shared_xor_7 ^ data_in[4];" in text
    assert text.count("  wire shared_xor_") == 10  # every shared pair is declared


def test_rows_beyond_the_check_width_share_but_get_no_line():
    text = pf.generate_optimized_gate(enc(["1100", "0011", "1100"], 4, 2), "enc", "enc_gate")
    assert "  wire shared_xor_0 = data_in[0] ^ data_in[1];" in text
    assert "  assign chck_pre_invert[0] = shared_xor_0;" in text
    assert "chck_pre_invert[2]" not in text


def test_wires_by_count_then_first_seen_and_greedy_pairing():
    # (0,1) is in three rows, the others in two: it is declared first.
    text = pf.generate_optimized_gate(enc(["1110", "1101", "1100", "0111", "0111"], 4, 5), "enc", "enc_gate")
    wires = [line for line in text.split("\n") if line.startswith("  wire shared_xor_")]
    assert wires == ["  wire shared_xor_0 = data_in[0] ^ data_in[1];",
                     "  wire shared_xor_1 = data_in[1] ^ data_in[2];",
                     "  wire shared_xor_2 = data_in[1] ^ data_in[3];",
                     "  wire shared_xor_3 = data_in[2] ^ data_in[3];"]
    # Row 3 {1,2,3}: bit 1 takes 2 (the first free partner), bit 3 stands alone.
    assert "  assign chck_pre_invert[3] = shared_xor_1 ^ data_in[3];" in text


@pytest.mark.parametrize("extra, bits", [
    ("", "000"),
    ("parameter CHCK_VAL_FOR_ALL_ZEROS = 3'b1;", "001"),
    ("parameter CHCK_VAL_FOR_ALL_ZEROS = 3'b0_11;", "011"),
    ("parameter CHCK_VAL_FOR_ALL_ZEROS = 4'b1110;", "110"),  # the low CHCK_W bits, as Verilog keeps them
    ("parameter CHCK_VAL_FOR_ALL_ZEROS = 3'B111;", "000"),
    ("// parameter CHCK_VAL_FOR_ALL_ZEROS = 3'b100;", "100"),  # first match anywhere, comments too
])
def test_all_zeros_value(extra, bits):
    text = pf.generate_optimized_gate(enc(["1100", "0110", "0011"], 4, 3, extra), "enc", "enc_gate")
    assert "  assign chck_pre_err[0] = chck_pre_invert[0] ^ 1'b%s;" % bits[2] in text
    assert "  assign chck_pre_err[1] = chck_pre_invert[1] ^ 1'b%s;" % bits[1] in text
    assert "  assign chck_pre_err[2] = chck_pre_invert[2] ^ 1'b%s ^ (^chck_pre_err[1:0]);" % bits[0] in text


@pytest.mark.parametrize("extra, forced", [
    ("", True), ("parameter FORCE_ERROR_EN = 0;", False), ("parameter FORCE_ERROR_EN = 00;", False),
    ("parameter FORCE_ERROR_EN = 2;", True), ("parameter FORCE_ERROR_EN = 1'b0;", True),
])
def test_force_error(extra, forced):
    text = pf.generate_optimized_gate(enc(["1100", "0011"], 4, 2, extra), "enc", "enc_gate")
    line = "  assign chck_out = chck_pre_err ^ cfg_force_error_NT_;" if forced else "  assign chck_out = chck_pre_err;"
    assert line in text.split("\n")


def test_data_bits_are_numbered_from_the_left_within_data_w():
    # Row 0b1_0011 over DATA_W 4: the fifth digit is ignored, data_in[2] and [3] remain.
    text = pf.generate_optimized_gate(enc(["10011", "00011"], 4, 2).replace("4'b1", "5'b1"), "enc", "enc_gate")
    assert "  assign chck_pre_invert[0] = shared_xor_0;" in text
    assert "  wire shared_xor_0 = data_in[2] ^ data_in[3];" in text


@pytest.mark.parametrize("args, name", [
    ((None, "enc", "g"), "gold_sv"), (("", b"enc", "g"), "module_name"), (("", "enc", None), "gate_module_name"),
])
def test_argument_types(args, name):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        pf.generate_optimized_gate(*args)


def test_keywords_and_matrix_errors_pass_through():
    assert pf.generate_optimized_gate(gold_sv=HAMMING.read_text(), module_name="hamming_enc",
                                      gate_module_name="hamming_enc_gate") == WORKED_GATE
    with pytest.raises(ValueError):
        pf.generate_optimized_gate(enc(["1100", "0011"], 4, 2).replace("4'b0011", "4'b__"), "enc", "g")
