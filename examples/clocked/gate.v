// Gate: the Gray code is derived from the binary count, not registered.
module gray8_opt (
    input  wire       clk,
    input  wire       rst_n,
    input  wire       en,
    output wire [7:0] gray
);
  reg [7:0] bin;
  always @(posedge clk) begin
    if (!rst_n) bin <= 8'd0;
    else if (en) bin <= bin + 8'd1;
  end
  assign gray = bin ^ (bin >> 1);
endmodule
