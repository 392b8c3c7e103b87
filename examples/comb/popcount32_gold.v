// Number of set bits in a 32-bit word, counted bit by bit.
module popcount32_gold (
    input  wire [31:0] x,
    output reg  [5:0]  count
);
  integer i;
  always @(*) begin
    count = 6'd0;
    for (i = 0; i < 32; i = i + 1)
      count = count + {5'd0, x[i]};
  end
endmodule
