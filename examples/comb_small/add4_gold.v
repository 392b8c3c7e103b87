// 4-bit adder with carry in: the reference design.
module add4_gold(input [3:0] a, input [3:0] b, input cin, output [4:0] sum);
  assign sum = a + b + cin;
endmodule
