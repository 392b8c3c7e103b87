// 8-bit adder with carry out.
module add8_gold (
    input  wire [7:0] a,
    input  wire [7:0] b,
    input  wire       cin,
    output wire [7:0] sum,
    output wire       cout
);
  assign {cout, sum} = a + b + cin;
endmodule
