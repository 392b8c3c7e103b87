// Whether a flattened netlist is a circuit, judged bit by bit from its RTLIL
// text (a `write_rtlil` after `proc` and `flatten`): every bit has at most
// one driver (an input port, a connection or a cell output; two drivers that
// give the very same bit, a connection of one source or cells of one kind
// with the same inputs, count as one), and no bit depends on itself through
// connections and combinational cells. Bitwise cells and muxes are followed
// bit by bit, as a simulator evaluates them; every other cell as a whole
// (each output bit on each input bit): a simulator computes a sum, a
// product or a comparison from the whole word, one x bit making every bit
// x, so a vector that feeds its own higher bits through an adder
// (`assign s[3:1] = s[2:0] + 1`) stays x to it, though no bit of the
// synthesised adder depends on itself.
//
// yosys's `check` counts a loop per cell instead (a vector that feeds its
// other bits through one bitwise cell, a ripple, is one to it) and two
// drivers wherever two cells drive one bit, though they compute the same.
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

// Both findings apart: the first bit with two drivers, and the first loop
// ("" for none), each beginning with `what`.
struct Findings {
    std::string drivers, loop;
};
Findings netlist_findings(const std::string& rtlil, const std::string& module, const std::string& what);

}  // namespace orvane::circuit
