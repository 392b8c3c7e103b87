// late14_gold, except that the output reads 0 while the count is 13. Held in
// reset in cycle 0, the count is 0 in cycle 1 and 13 in cycle 14, so the two
// designs first differ in cycle 14.
module late14_gate(input clk, input rst_n, output [4:0] q);
  reg [4:0] c;
  always @(posedge clk) begin
    if (!rst_n) c <= 5'd0;
    else c <= c + 5'd1;
  end
  assign q = (c == 5'd13) ? 5'd0 : c;
endmodule
