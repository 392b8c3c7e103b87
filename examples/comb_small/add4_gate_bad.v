// Ripple-carry adder that drops the carry out of bit 2: wrong whenever
// bits 2 of a and b are both set.
module add4_gate(input [3:0] a, input [3:0] b, input cin, output [4:0] sum);
  wire [4:0] c;
  assign c[0] = cin;
  assign sum[0] = a[0] ^ b[0] ^ c[0];
  assign c[1] = (a[0] & b[0]) | (c[0] & (a[0] ^ b[0]));
  assign sum[1] = a[1] ^ b[1] ^ c[1];
  assign c[2] = (a[1] & b[1]) | (c[1] & (a[1] ^ b[1]));
  assign sum[2] = a[2] ^ b[2] ^ c[2];
  assign c[3] = c[2] & (a[2] ^ b[2]);
  assign sum[3] = a[3] ^ b[3] ^ c[3];
  assign c[4] = (a[3] & b[3]) | (c[3] & (a[3] ^ b[3]));
  assign sum[4] = c[4];
endmodule
