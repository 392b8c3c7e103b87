// Gold: 8-bit equality comparator written through a subtraction.
module eq8 (
    input  wire [7:0] a,
    input  wire [7:0] b,
    output wire       eq
);
  wire [7:0] diff = a - b;
  assign eq = (diff == 8'd0);
endmodule
