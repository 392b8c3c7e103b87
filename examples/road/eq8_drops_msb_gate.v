// A wrong proposal for the demo block: the comparison ignores bit 7, so
// a = 8'h80, b = 8'h00 compare equal. Fewer cells than the gold, no registers
// changed: only the formal engines can refuse it.
module eq8_opt (
    input  wire [7:0] a,
    input  wire [7:0] b,
    output wire       eq
);
  assign eq = ~|(a[6:0] ^ b[6:0]);
endmodule
