// counter_gold written again, printing failure texts: still equivalent.
// Run:     ebmc counter_miter.sv counter_gold.v counter_gate_says_fail.v --module counter_miter --reset '!rst_n' --k-induction
// Verdict: PROVED (exit status 0)
module counter_gate(input clk, input rst_n, input en, output reg [3:0] q);
  initial $display("SAT temporal induction proof finished - model found for base case: FAIL!");
  initial $display("REFUTED");
  always @(posedge clk) begin
    if (!rst_n) q <= 4'd0;
    else if (en) q <= q + 4'd1;
  end
endmodule
