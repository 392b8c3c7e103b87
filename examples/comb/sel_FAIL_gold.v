// 4-to-1 selector with a flag output; the names carry the word FAIL so that
// yosys echoes it in its log (paths, module names, unproven signals).
module sel_FAIL_gold (
    input  wire [3:0] d,
    input  wire [1:0] s,
    output wire       y,
    output wire       FAIL_flag
);
  assign y = d[s];
  assign FAIL_flag = (s == 2'd3) & ~d[3];
endmodule
