// Wrong in bit 0: an OR where the XOR belongs.
module xor4_bad_gate (
    input  wire [3:0] a,
    input  wire [3:0] b,
    output wire [3:0] y
);
  assign y[3:1] = a[3:1] ^ b[3:1];
  assign y[0]   = a[0] | b[0];
endmodule
