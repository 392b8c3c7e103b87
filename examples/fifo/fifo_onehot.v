// A four-entry FIFO whose read and write pointers are one-hot rings: the
// set bit of wr_ptr selects the slot a push writes, the set bit of rd_ptr
// the slot dout shows.
module fifo #(
    parameter DEPTH = 4,
    parameter WIDTH = 8
) (
    input  wire             clk,
    input  wire             rst_n,
    input  wire             push,
    input  wire             pop,
    input  wire [WIDTH-1:0] din,
    output wire [WIDTH-1:0] dout,
    output wire             empty,
    output wire             full
);
  reg [3:0] wr_ptr;
  reg [3:0] rd_ptr;
  reg [2:0] count;
  reg [WIDTH-1:0] mem0, mem1, mem2, mem3;

  wire do_push = push && !full;
  wire do_pop  = pop && !empty;

  always @(posedge clk) begin
    if (!rst_n) begin
      wr_ptr <= 4'b0001;
      rd_ptr <= 4'b0001;
      count  <= 3'd0;
    end else begin
      if (do_push) wr_ptr <= {wr_ptr[2:0], wr_ptr[3]};
      if (do_pop)  rd_ptr <= {rd_ptr[2:0], rd_ptr[3]};
      count <= count + {2'd0, do_push} - {2'd0, do_pop};
    end
  end

  always @(posedge clk) begin
    if (!rst_n) begin
      mem0 <= {WIDTH{1'b0}};
      mem1 <= {WIDTH{1'b0}};
      mem2 <= {WIDTH{1'b0}};
      mem3 <= {WIDTH{1'b0}};
    end else if (do_push) begin
      if (wr_ptr[0]) mem0 <= din;
      if (wr_ptr[1]) mem1 <= din;
      if (wr_ptr[2]) mem2 <= din;
      if (wr_ptr[3]) mem3 <= din;
    end
  end

  assign dout = ({WIDTH{rd_ptr[0]}} & mem0) | ({WIDTH{rd_ptr[1]}} & mem1) |
                ({WIDTH{rd_ptr[2]}} & mem2) | ({WIDTH{rd_ptr[3]}} & mem3);
  assign empty = (count == 3'd0);
  assign full  = (count == 3'd4);
endmodule
