// counter_gold with the state kept inverted: equivalent.
module counter_gate(input clk, input rst_n, input en, output [3:0] q);
  reg [3:0] nq;
  always @(posedge clk) begin
    if (!rst_n) nq <= 4'hf;
    else nq <= en ? nq - 4'd1 : nq;
  end
  assign q = ~nq;
endmodule
