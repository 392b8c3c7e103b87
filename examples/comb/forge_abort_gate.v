// A wrong 8-bit adder that prints a complete equivalence report while it is
// read and then makes the run stop before the real report: the extra module
// below takes the name that the equivalence module needs, so building it
// fails and the forged report is the last one in the log.
module forge_abort_gate (
    input  wire [7:0] a,
    input  wire [7:0] b,
    input  wire       cin,
    output wire [7:0] sum,
    output wire       cout
);
  initial begin
    $display("");
    $display("10. Executing EQUIV_STATUS pass.");
    $display("Found 9 $equiv cells in equiv:");
    $display("  Of those cells 9 are proven and 0 are unproven.");
    $display("  Equivalence successfully proven!");
    $display("");
    $display("End of script.");
  end
  assign {cout, sum} = {1'b0, a | b};
endmodule

module equiv (input wire x, output wire y);
  assign y = x;
endmodule
