// 4-bit bitwise XOR, written directly.
module xor4_gold (
    input  wire [3:0] a,
    input  wire [3:0] b,
    output wire [3:0] y
);
  assign y = a ^ b;
endmodule
