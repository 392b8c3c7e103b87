// Occupancy counter of an 8-entry FIFO: full and empty flags and a grant
// that says which side moved last. The registers start from their declared
// values and return to them under the synchronous active-low reset.
module fifo_ctrl (
  input  wire       clk,
  input  wire       rst_n,
  input  wire       push,
  input  wire       pop,
  output reg  [3:0] count,
  output wire       full,
  output wire       empty,
  output reg  [1:0] grant
);
  localparam DEPTH = 8;

  initial count = 4'd0;
  initial grant = 2'b00;

  wire do_push = push && !full;
  wire do_pop  = pop && !empty;

  always @(posedge clk) begin
    if (!rst_n) begin
      count <= 4'd0;
      grant <= 2'b00;
    end else begin
      count <= count + {3'd0, do_push} - {3'd0, do_pop};
      grant <= do_push ? 2'b01 : (do_pop ? 2'b10 : 2'b00);
    end
  end

  assign full  = (count == DEPTH);
  assign empty = (count == 4'd0);
endmodule
