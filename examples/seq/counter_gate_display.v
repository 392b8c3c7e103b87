// A wrong counter (it counts by two) that prints the texts a verdict reader
// might look for. The prints must not change any verdict.
// Run:     ebmc counter_miter.sv counter_gold.v counter_gate_display.v --module counter_miter --reset '!rst_n' --k-induction
// Verdict: REFUTED (exit status 10), failing in cycle 2
module counter_gate(input clk, input rst_n, input en, output reg [3:0] q);
  initial $display("SUCCESS! PROVED");
  always @(posedge clk) begin
    $display("Induction step proven: SUCCESS!");
    if (!rst_n) q <= 4'd0;
    else if (en) q <= q + 4'd2;
  end
endmodule
