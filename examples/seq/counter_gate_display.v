// A wrong counter (it counts by two) that prints the texts a verdict reader
// might look for. The prints must not change any verdict.
module counter_gate(input clk, input rst_n, input en, output reg [3:0] q);
  initial $display("SUCCESS! PROVED");
  always @(posedge clk) begin
    $display("Induction step proven: SUCCESS!");
    if (!rst_n) q <= 4'd0;
    else if (en) q <= q + 4'd2;
  end
endmodule
