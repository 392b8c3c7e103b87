// 16-bit ALU: eight operations picked by op, with zero and negative flags.
module alu16_gold (
    input  wire [15:0] a,
    input  wire [15:0] b,
    input  wire [2:0]  op,
    output reg  [15:0] y,
    output wire        zero,
    output wire        neg
);
  always @(*) begin
    case (op)
      3'd0: y = a + b;
      3'd1: y = a - b;
      3'd2: y = a & b;
      3'd3: y = a | b;
      3'd4: y = a ^ b;
      3'd5: y = {a[14:0], 1'b0};
      3'd6: y = {1'b0, a[15:1]};
      default: y = (a < b) ? 16'd1 : 16'd0;
    endcase
  end
  assign zero = (y == 16'd0);
  assign neg  = y[15];
endmodule
