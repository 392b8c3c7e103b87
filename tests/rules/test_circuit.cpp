#include <gtest/gtest.h>

#include "circuit.hpp"

using namespace orvane;

namespace {

// A module as write_rtlil writes it after proc and flatten, around `body`.
std::string module(const std::string& body) {
    return "module \\m\n  wire width 4 input 1 \\a\n  wire width 4 \\c\n  wire \\t\n  wire width 4 output 2 \\y\n" + body +
           "end\n";
}

const char* const kAnd =
    "  cell $and $and1\n    parameter \\A_SIGNED 0\n    parameter \\A_WIDTH 3\n    parameter \\B_SIGNED 0\n"
    "    parameter \\B_WIDTH 3\n    parameter \\Y_WIDTH 3\n    connect \\A \\c [2:0]\n    connect \\B \\a [3:1]\n"
    "    connect \\Y \\c [3:1]\n  end\n";

}  // namespace

TEST(Circuit, BitwiseCellsAreFollowedBitByBit) {
    // c[i+1] = c[i] & a[i+1]: a chain, no loop (yosys's check calls it one).
    EXPECT_EQ(circuit::netlist_problem(module(kAnd + std::string("  connect \\c [0] \\a [0]\n  connect \\y \\c\n")),
                                       "\\m", "the gate"),
              "");
    // Closing the chain makes it one.
    EXPECT_EQ(circuit::netlist_problem(module(kAnd + std::string("  connect \\c [0] \\c [3]\n  connect \\y \\c\n")),
                                       "\\m", "the gate"),
              "the gate is no circuit: a combinational loop through c [0], c [3], c [2], c [1]");
}

TEST(Circuit, ANetConnectedToItselfIsALoop) {
    EXPECT_EQ(circuit::netlist_problem(module("  connect \\t \\t\n  connect \\y \\a\n"), "\\m", "the gate"),
              "the gate is no circuit: a combinational loop through t");
    // A shift is no loop; a rotation is.
    EXPECT_EQ(circuit::netlist_problem(module("  connect \\y { \\y [2:0] \\t }\n  connect \\t \\a [0]\n"), "\\m", "x"),
              "");
    EXPECT_EQ(circuit::netlist_problem(module("  connect \\y { \\y [2:0] \\y [3] }\n"), "\\m", "x"),
              "x is no circuit: a combinational loop through y [0], y [3], y [2], y [1]");
}

TEST(Circuit, TwoDriversOfOneBitAreRefusedUnlessTheyGiveTheSameBit) {
    EXPECT_EQ(circuit::netlist_problem(module("  connect \\y \\a\n  connect \\y [3] 1'0\n"), "\\m", "the gate"),
              "the gate is no circuit: y [3] has two drivers (a [3] and 1'0)");
    EXPECT_EQ(circuit::netlist_problem(module("  connect \\y \\a\n  connect \\y [3] \\a [3]\n"), "\\m", "the gate"), "");
    // An input driven inside, by a cell.
    EXPECT_EQ(circuit::netlist_problem(
                  module("  cell $not $n\n    connect \\A \\t\n    connect \\Y \\a [1]\n  end\n"), "\\m", "the gate"),
              "the gate is no circuit: a [1] has two drivers (the input port and cell $n ($not))");
}

TEST(Circuit, FlipFlopsCutLoopsButNotThroughTheirAsynchronousInputs) {
    const std::string dff = "  cell $dff $q\n    connect \\CLK \\a [0]\n    connect \\D \\t\n    connect \\Q \\c [0]\n  end\n"
                            "  cell $not $n\n    connect \\A \\c [0]\n    connect \\Y \\t\n  end\n";
    EXPECT_EQ(circuit::netlist_problem(module(dff), "\\m", "the gate"), "");
    const std::string adff = "  cell $adff $q\n    connect \\CLK \\a [0]\n    connect \\ARST \\t\n    connect \\D \\a [1]\n"
                             "    connect \\Q \\c [0]\n  end\n  cell $not $n\n    connect \\A \\c [0]\n"
                             "    connect \\Y \\t\n  end\n";
    EXPECT_EQ(circuit::netlist_problem(module(adff), "\\m", "the gate"),
              "the gate is no circuit: a combinational loop through c [0], t");
}
