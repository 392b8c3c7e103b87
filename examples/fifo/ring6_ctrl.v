// Occupancy flags of a six-slot ring buffer kept by one-hot read and write
// pointers, compared with each other and never decoded. Six slots are no
// power of two: a binary pointer without wrap logic counts through eight
// values, and the two pointers no longer meet where the one-hot ones do.
module ring6_ctrl (
    input  wire clk,
    input  wire rst_n,
    input  wire push,
    input  wire pop,
    output wire empty,
    output wire full
);
  reg [5:0] wr_ptr;
  reg [5:0] rd_ptr;
  reg       last_push;

  wire same    = (wr_ptr == rd_ptr);
  wire do_push = push && !full;
  wire do_pop  = pop && !empty;

  always @(posedge clk) begin
    if (!rst_n) begin
      wr_ptr    <= 6'b000001;
      rd_ptr    <= 6'b000001;
      last_push <= 1'b0;
    end else begin
      if (do_push) wr_ptr <= {wr_ptr[4:0], wr_ptr[5]};
      if (do_pop)  rd_ptr <= {rd_ptr[4:0], rd_ptr[5]};
      if (do_push != do_pop) last_push <= do_push;
    end
  end

  assign empty = same && !last_push;
  assign full  = same && last_push;
endmodule
