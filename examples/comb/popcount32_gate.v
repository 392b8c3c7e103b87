// Number of set bits in a 32-bit word, summed as a tree of pair counts.
module popcount32_gate (
    input  wire [31:0] x,
    output wire [5:0]  count
);
  wire [31:0] p2 = (x & 32'h55555555) + ((x >> 1) & 32'h55555555);
  wire [31:0] p4 = (p2 & 32'h33333333) + ((p2 >> 2) & 32'h33333333);
  wire [31:0] p8 = (p4 & 32'h0f0f0f0f) + ((p4 >> 4) & 32'h0f0f0f0f);
  wire [31:0] p16 = (p8 & 32'h00ff00ff) + ((p8 >> 8) & 32'h00ff00ff);
  wire [31:0] p32 = (p16 & 32'h0000ffff) + (p16 >> 16);
  assign count = p32[5:0];
endmodule
