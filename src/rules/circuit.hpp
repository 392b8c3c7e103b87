// Whether a flattened netlist is a circuit, judged bit by bit from its RTLIL
// text (a `write_rtlil` after `proc` and `flatten`): every bit has at most
// one driver (an input port, a connection or a cell output), and no bit
// depends on itself through connections and combinational cells.
//
// yosys 0.23's `check` misses both where its view merges what a connection
// joins: a bit tied to an input and to a constant (`assign y = a;
// assign y = 1'b0;`) leaves no conflict between cells, and a loop whose cell
// the frontend folded away (`assign t = ~t;` next to `t & ~t`) leaves only a
// net connected to itself. A simulator gives such a net x, synthesis a value
// of its choosing.
#pragma once

#include <string>

namespace orvane::circuit {

// "" when module `module` (named as the dump names it: "\top") of the RTLIL
// text `rtlil` is a circuit; else why not, beginning with `what` ("the
// gate is no circuit: ..."). Flip-flops cut a loop (their asynchronous
// inputs do not); latches and memories read without a clock do not.
std::string netlist_problem(const std::string& rtlil, const std::string& module, const std::string& what);

}  // namespace orvane::circuit
