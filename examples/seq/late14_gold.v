// 5-bit free-running counter, synchronous active-low reset.
module late14_gold(input clk, input rst_n, output reg [4:0] q);
  always @(posedge clk) begin
    if (!rst_n) q <= 5'd0;
    else q <= q + 5'd1;
  end
endmodule
