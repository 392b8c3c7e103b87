// A wrong gate: bit 2 of the Gray code is taken from bits 2 and 4 of the
// count instead of bits 2 and 3. It first differs from the gold when the
// count reaches 8, so in cycle 9 at the earliest (reset in cycle 0, then one
// count per cycle).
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
  wire [7:0] g = bin ^ (bin >> 1);
  assign gray = {g[7:3], bin[2] ^ bin[4], g[1:0]};
endmodule
