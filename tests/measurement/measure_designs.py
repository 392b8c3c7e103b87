"""Designs and paths shared by the measurement tests."""
import pathlib

REPO = pathlib.Path(__file__).resolve().parents[2]
LIBERTY = REPO / "examples" / "liberty" / "demo_cells.lib"
DEMO = REPO / "examples" / "demo"

XOR4 = """\
module xor4(input [3:0] a, input [3:0] b, output [3:0] y);
  assign y = a ^ b;
endmodule
"""

ADD8 = """\
module add8(input [7:0] a, input [7:0] b, output [8:0] s);
  assign s = a + b;
endmodule
"""
