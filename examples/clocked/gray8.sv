// 8-bit Gray-code counter with enable and a synchronous active-low reset.
// It keeps the binary count and a registered copy of its Gray code.
module gray8 (
    input  wire       clk,
    input  wire       rst_n,
    input  wire       en,
    output reg  [7:0] gray
);
  reg  [7:0] bin;
  wire [7:0] bin_next = bin + 8'd1;
  always @(posedge clk) begin
    if (!rst_n) begin
      bin  <= 8'd0;
      gray <= 8'd0;
    end else if (en) begin
      bin  <= bin_next;
      gray <= bin_next ^ (bin_next >> 1);
    end
  end
endmodule
