// 4-bit up counter with enable and a synchronous active-low reset.
module counter_gold(input clk, input rst_n, input en, output reg [3:0] q);
  always @(posedge clk) begin
    if (!rst_n) q <= 4'd0;
    else if (en) q <= q + 4'd1;
  end
endmodule
