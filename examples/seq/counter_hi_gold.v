// 4-bit up counter with enable and a synchronous active-high reset.
module counter_hi_gold(input clk, input rst, input en, output reg [3:0] q);
  always @(posedge clk) begin
    if (rst) q <= 4'd0;
    else if (en) q <= q + 4'd1;
  end
endmodule
