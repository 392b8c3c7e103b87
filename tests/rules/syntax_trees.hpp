// The syntax trees that the real yosys prints for a Verilog text, for the
// tests of the rules that read them.
#pragma once

#include <string>

namespace orvane::test {

// The log of `read_verilog -sv -dump_ast1` on `text` (kept by tee), with
// the test failing where yosys does.
std::string syntax_tree_log(const std::string& text);

}  // namespace orvane::test
