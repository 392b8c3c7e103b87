// Gate: the same comparison as a reduction over the bitwise difference.
module eq8_opt (
    input  wire [7:0] a,
    input  wire [7:0] b,
    output wire       eq
);
  assign eq = ~|(a ^ b);
endmodule
