// counter_hi_gold with the increment written as a ripple of toggles: equivalent.
module counter_hi_gate(input clk, input rst, input en, output reg [3:0] q);
  wire [3:0] t = {en & q[2] & q[1] & q[0], en & q[1] & q[0], en & q[0], en};
  always @(posedge clk) begin
    if (rst) q <= 4'd0;
    else q <= q ^ t;
  end
endmodule
