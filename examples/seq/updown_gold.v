// Terminal-count flag of a 4-bit up counter (synchronous active-low reset).
module updown_gold(input clk, input rst_n, output tc);
  reg [3:0] up;
  always @(posedge clk) begin
    if (!rst_n) up <= 4'd0;
    else up <= up + 4'd1;
  end
  assign tc = (up == 4'd15);
endmodule
