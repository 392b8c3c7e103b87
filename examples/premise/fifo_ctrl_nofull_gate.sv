// A wrong proposal for fifo_ctrl: `full` is never raised, so pushes go on
// past the depth and the counter leaves its range.
module fifo_ctrl_nofull_gate (
  input  wire       clk,
  input  wire       rst_n,
  input  wire       push,
  input  wire       pop,
  output reg  [3:0] count,
  output wire       full,
  output wire       empty,
  output reg  [1:0] grant
);
  initial count = 4'd0;
  initial grant = 2'b00;

  assign full  = 1'b0;
  assign empty = (count == 4'd0);

  wire do_push = push;
  wire do_pop  = pop & ~empty;

  always @(posedge clk) begin
    if (!rst_n) begin
      count <= 4'd0;
      grant <= 2'b00;
    end else begin
      count <= count + {3'd0, do_push} - {3'd0, do_pop};
      grant <= do_push ? 2'b01 : (do_pop ? 2'b10 : 2'b00);
    end
  end
endmodule
