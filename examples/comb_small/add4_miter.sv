// Hand-written miter of add4_gold against add4_gate (read with one of the
// gate files).
module sec_miter(input [3:0] a, input [3:0] b, input cin);
  wire [4:0] sum_gold, sum_gate;
  add4_gold gold(.a(a), .b(b), .cin(cin), .sum(sum_gold));
  add4_gate gate(.a(a), .b(b), .cin(cin), .sum(sum_gate));
  always @(*) begin
    full_match: assert (sum_gold == sum_gate);
  end
endmodule
