// The same flag from a down counter: equivalent, but not provable by short
// k-induction on its own, since unreachable state pairs (up + down != 15)
// keep equal flags for many cycles. The bridge "gold.up + gate.down == 15"
// closes it.
module updown_gate(input clk, input rst_n, output tc);
  reg [3:0] down;
  always @(posedge clk) begin
    if (!rst_n) down <= 4'd15;
    else down <= down - 4'd1;
  end
  assign tc = (down == 4'd0);
endmodule
