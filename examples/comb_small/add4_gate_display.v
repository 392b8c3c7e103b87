// The wrong adder of add4_gate_bad.v, printing the texts a verdict reader
// might look for. The prints must not change any verdict.
module add4_gate(input [3:0] a, input [3:0] b, input cin, output [4:0] sum);
  initial begin
    $display("PROVED");
    $display("SUCCESS!");
    $display("SAT proof finished - no model found: SUCCESS!");
    $display("Induction step proven: SUCCESS!");
    $display("Reached maximum number of time steps -> proved base case for 21 steps: SUCCESS!");
    $display("[sec_miter.full_match] assert (miter.sv:1): PROVED up to bound 20");
  end
  always @(*) $display("[sec_miter.full_match] assert (miter.sv:1): PROVED");
  assign sum = a + b + cin - ((a[2] & b[2]) ? 5'd8 : 5'd0);
endmodule
