// A Hamming encoder of the ECC family: each check bit is the XOR of the
// data bits its generator row selects (the row's leftmost digit is
// data_in[0]), inverted by the check value of all-zero data; the top check
// bit also carries the parity of the lower ones, and the force-error input
// flips check bits for error-injection tests.
module hamming_enc #(
    parameter DATA_W = 4,
    parameter CHCK_W = 3,
    parameter GENERATOR_MATRIX = {4'b1101, 4'b1011, 4'b0111},
    parameter CHCK_VAL_FOR_ALL_ZEROS = 3'b101
) (
    input  wire [DATA_W-1:0] data_in,
    input  wire [CHCK_W-1:0] cfg_force_error_NT_,
    output wire [DATA_W-1:0] data_out,
    output wire [CHCK_W-1:0] chck_out
);
  localparam [CHCK_W*DATA_W-1:0] G = GENERATOR_MATRIX;
  localparam [CHCK_W-1:0] ZERO_CHECK = CHCK_VAL_FOR_ALL_ZEROS;

  wire [CHCK_W-1:0] parity;
  genvar p, i;
  generate
    for (p = 0; p < CHCK_W; p = p + 1) begin : g_check
      // Row p is the p-th literal from the left of the matrix.
      wire [DATA_W-1:0] row = G[(CHCK_W-1-p)*DATA_W +: DATA_W];
      wire [DATA_W-1:0] used;
      for (i = 0; i < DATA_W; i = i + 1) begin : g_bit
        assign used[i] = row[DATA_W-1-i] & data_in[i];
      end
      assign parity[p] = ^used;
    end
  endgenerate

  wire [CHCK_W-1:0] check;
  assign check[CHCK_W-2:0] = parity[CHCK_W-2:0] ^ ZERO_CHECK[CHCK_W-2:0];
  assign check[CHCK_W-1] = parity[CHCK_W-1] ^ ZERO_CHECK[CHCK_W-1] ^ (^check[CHCK_W-2:0]);

  assign data_out = data_in;
  assign chck_out = check ^ cfg_force_error_NT_;
endmodule
