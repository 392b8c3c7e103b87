// The same selector as a two-level mux tree; equivalent to the gold.
module sel_FAIL_gate (
    input  wire [3:0] d,
    input  wire [1:0] s,
    output wire       y,
    output wire       FAIL_flag
);
  initial $display("FAIL");
  wire lo = s[0] ? d[1] : d[0];
  wire hi = s[0] ? d[3] : d[2];
  assign y = s[1] ? hi : lo;
  assign FAIL_flag = s[1] & s[0] & ~d[3];
endmodule
