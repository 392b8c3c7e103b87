// Ripple-carry adder whose carry out of bit 5 drops the propagate term.
module add8_bad_gate (
    input  wire [7:0] a,
    input  wire [7:0] b,
    input  wire       cin,
    output wire [7:0] sum,
    output wire       cout
);
  wire [8:0] c;
  assign c[0] = cin;
  genvar i;
  generate
    for (i = 0; i < 8; i = i + 1) begin : fa
      assign sum[i] = a[i] ^ b[i] ^ c[i];
      if (i == 5) begin : wrong
        assign c[i + 1] = a[i] & b[i];
      end else begin : right
        assign c[i + 1] = (a[i] & b[i]) | (c[i] & (a[i] ^ b[i]));
      end
    end
  endgenerate
  assign cout = c[8];
endmodule
