"""The ECC example golds: the worked Hamming encoder of examples/ecc and
an 8-bit SECDED encoder of the same family built from it."""
import pathlib

HAMMING = pathlib.Path(__file__).resolve().parents[2] / "examples" / "ecc" / "hamming_enc.v"

_HAMMING_PARAMS = """module hamming_enc #(
    parameter DATA_W = 4,
    parameter CHCK_W = 3,
    parameter GENERATOR_MATRIX = {4'b1101, 4'b1011, 4'b0111},
    parameter CHCK_VAL_FOR_ALL_ZEROS = 3'b101
) ("""

# Four Hamming check bits (data bit d at code position 3, 5, 6, 7, 9, 10, 11,
# 12) and an overall parity bit on top; the literals use digit separators.
_SECDED_PARAMS = """module secded8_enc #(
    parameter DATA_W = 8,
    parameter CHCK_W = 5,
    parameter GENERATOR_MATRIX = {
        8'b1101_1010,  // check 0: positions with bit 0 set
        8'b1011_0110,  // check 1
        8'b0111_0001,  // check 2
        8'b0000_1111,  // check 3
        8'b1111_1111   // overall parity
    },
    parameter CHCK_VAL_FOR_ALL_ZEROS = 5'b1_0010,
    parameter FORCE_ERROR_EN = %d
) ("""


def secded8(directory, force_error=1):
    """Write the SECDED gold (module secded8_enc) into `directory`; its
    force-error input takes effect only while FORCE_ERROR_EN is set."""
    text = HAMMING.read_text()
    assert _HAMMING_PARAMS in text
    text = text.replace(_HAMMING_PARAMS, _SECDED_PARAMS % force_error)
    if not force_error:
        text = text.replace("assign chck_out = check ^ cfg_force_error_NT_;", "assign chck_out = check;")
    path = pathlib.Path(directory) / ("secded8_enc.v" if force_error else "secded8_noforce.v")
    path.write_text(text)
    return path
