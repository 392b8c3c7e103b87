// 4-bit XOR from AND/OR/NOT terms.
module xor4_gate (
    input  wire [3:0] a,
    input  wire [3:0] b,
    output wire [3:0] y
);
  assign y = (a | b) & ~(a & b);
endmodule
