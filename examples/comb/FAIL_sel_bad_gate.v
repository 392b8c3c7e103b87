// A wrong selector (FAIL_flag ignores s[0]) whose file name, module name,
// output name and printed text all carry the word FAIL.
module sel_FAIL_bad_gate (
    input  wire [3:0] d,
    input  wire [1:0] s,
    output wire       y,
    output wire       FAIL_flag
);
  initial $display("FAIL: REFUTED");
  wire lo = s[0] ? d[1] : d[0];
  wire hi = s[0] ? d[3] : d[2];
  assign y = s[1] ? hi : lo;
  assign FAIL_flag = s[1] & ~d[3];
endmodule
