// Ripple-carry form of add4_gold: equivalent.
module add4_gate(input [3:0] a, input [3:0] b, input cin, output [4:0] sum);
  wire [4:0] c;
  assign c[0] = cin;
  genvar i;
  generate
    for (i = 0; i < 4; i = i + 1) begin : bit_slice
      assign sum[i] = a[i] ^ b[i] ^ c[i];
      assign c[i+1] = (a[i] & b[i]) | (c[i] & (a[i] ^ b[i]));
    end
  endgenerate
  assign sum[4] = c[4];
endmodule
