// 16-bit ALU with one shared adder for add, subtract and compare.
module alu16_gate (
    input  wire [15:0] a,
    input  wire [15:0] b,
    input  wire [2:0]  op,
    output reg  [15:0] y,
    output wire        zero,
    output wire        neg
);
  wire        sub = (op == 3'd1) | (op == 3'd7);
  wire [16:0] s   = {1'b0, a} + {1'b0, b ^ {16{sub}}} + {16'd0, sub};
  // With subtraction, no carry out means a < b (unsigned).
  wire        lt  = ~s[16];
  always @(*) begin
    case (op)
      3'd0, 3'd1: y = s[15:0];
      3'd2: y = a & b;
      3'd3: y = a | b;
      3'd4: y = a ^ b;
      3'd5: y = a << 1;
      3'd6: y = a >> 1;
      default: y = {15'd0, lt};
    endcase
  end
  assign zero = ~|y;
  assign neg  = y[15];
endmodule
