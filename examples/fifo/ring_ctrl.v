// Occupancy flags of a four-slot ring buffer kept by one-hot read and write
// pointers. The pointers are only compared with each other, never decoded,
// so a binary encoding that counts in step with them gives the same flags.
module ring_ctrl (
    input  wire clk,
    input  wire rst_n,
    input  wire push,
    input  wire pop,
    output wire empty,
    output wire full
);
  reg [3:0] wr_ptr;
  reg [3:0] rd_ptr;
  reg       last_push;

  wire same    = (wr_ptr == rd_ptr);
  wire do_push = push && !full;
  wire do_pop  = pop && !empty;

  always @(posedge clk) begin
    if (!rst_n) begin
      wr_ptr    <= 4'b0001;
      rd_ptr    <= 4'b0001;
      last_push <= 1'b0;
    end else begin
      if (do_push) wr_ptr <= {wr_ptr[2:0], wr_ptr[3]};
      if (do_pop)  rd_ptr <= {rd_ptr[2:0], rd_ptr[3]};
      if (do_push != do_pop) last_push <= do_push;
    end
  end

  assign empty = same && !last_push;
  assign full  = same && last_push;
endmodule
