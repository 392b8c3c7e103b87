// A proposal for fifo_ctrl: the flags decoded from the counter bits and the
// grant written as two independent bits. It keeps every operating-mode
// invariant of the gold.
module fifo_ctrl_gate (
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

  assign full  = count[3];
  assign empty = ~|count;

  wire do_push = push & ~full;
  wire do_pop  = pop & ~empty;

  always @(posedge clk) begin
    if (!rst_n) begin
      count <= 4'd0;
      grant <= 2'b00;
    end else begin
      if (do_push & ~do_pop) count <= count + 4'd1;
      else if (do_pop & ~do_push) count <= count - 4'd1;
      grant[0] <= do_push;
      grant[1] <= do_pop & ~do_push;
    end
  end
endmodule
