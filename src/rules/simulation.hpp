// Whether a design simulates as yosys synthesises it, judged from the syntax
// tree of its text (yosys_ast.hpp). yosys reads every always block without an
// edge as always @*, with each variable read taken from the block's own
// final value; a simulator runs the block when an event of its list comes
// and reads what each variable holds at that moment. They differ for
//   * a block without an event control (`always y = a;`), which a simulator
//     runs again at once, without end;
//   * an event list that leaves out a signal the block reads
//     (`always @(s) y = s ? a : b;`);
//   * a variable the block reads before it assigns it with =, on some path
//     through its branches, loops and tasks (`always @* begin y = t ^ b;
//     t = a; end`, `always_comb` too), bit by bit where the indices are
//     known (a select it cannot place reads every bit). A variable the
//     block assigns only with <= may be read: a simulator runs the block
//     again once the assignment lands, if the event list names it;
//   * a function or task called where no clock edge starts it (a block under
//     @* or an event list, a continuous assignment, a port connection) that
//     reads a variable of the module that is not its argument: these wake
//     only when the arguments change (always_comb and always_latch also wake
//     for what the function reads, which then counts as read by the block);
//     one that assigns such a variable, anywhere; one that reads a variable
//     of its own before it assigns it (a simulator keeps it from the call
//     before);
//   * a block with both edge and level events (`@(posedge clk or en)`);
//   * two blocks at a clock edge of which one assigns a variable with = and
//     the other reads it before it assigns it itself (a simulator may run
//     either first).
// The check runs a block as a simulator does where it knows the values:
// loops iteration by iteration (the loop variable and the bits each
// iteration assigns known), and only the branch that a known condition
// takes. Known are literals, the parameters declared once at a module's own
// level (at the values `parameters` sets on the tops, else as declared;
// unknown where an instance or a defparam sets them), and the variables the
// block assigned from known values (ast_value.hpp). A loop whose condition
// or count it does not know, or that runs past its budget, counts as one
// that may run any number of times: its body is judged once, from what
// holds before it, and what it assigns counts as not assigned after it.
// Where the check cannot follow a construct it says so: a block it cannot
// judge counts as one that may differ. Generate branches are all judged,
// whatever the parameters choose.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "yosys_ast.hpp"

namespace orvane::simulation {

// "" when no block of the modules `tops` (named as yosys names them: "\m")
// and of the modules they instantiate, as far as `tree` holds them, can
// simulate otherwise than it synthesises; else the first reason, beginning
// with `what`'s ("the gate's always block at gate.v:3 (always @(s)) ...").
// `parameters`: the values the tops are used with (name without "\",
// value text as a yosys script takes it), where they declare them.
std::string mismatch(const yosys_ast::Tree& tree, const std::vector<std::string>& tops, const std::string& what,
                     const std::vector<std::pair<std::string, std::string>>& parameters = {});

}  // namespace orvane::simulation
