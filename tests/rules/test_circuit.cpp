#include <gtest/gtest.h>

#include "admission.hpp"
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

TEST(Circuit, CellsOfOneKindWithTheSameInputsGiveTheSameBits) {
    // Two clocked blocks leave their loop variable at 3: a flip-flop each.
    auto dff = [](const std::string& name, const std::string& d) {
        return "  cell $dff " + name + "\n    parameter \\WIDTH 4\n    connect \\CLK \\a [0]\n    connect \\D " + d +
               "\n    connect \\Q \\c\n  end\n";
    };
    EXPECT_EQ(circuit::netlist_problem(module(dff("$q1", "4'0011") + dff("$q2", "4'0011")), "\\m", "the gate"), "");
    EXPECT_EQ(circuit::netlist_problem(module(dff("$q1", "4'0011") + dff("$q2", "4'0100")), "\\m", "the gate"),
              "the gate is no circuit: c [0] has two drivers (cell $q1 ($dff) and cell $q2 ($dff))");
    // Free values of formal checks are no function of their inputs.
    const std::string any = "  cell $anyseq $f1\n    parameter \\WIDTH 4\n    connect \\Y \\c\n  end\n"
                            "  cell $anyseq $f2\n    parameter \\WIDTH 4\n    connect \\Y \\c\n  end\n";
    EXPECT_EQ(circuit::netlist_problem(module(any), "\\m", "the gate"),
              "the gate is no circuit: c [0] has two drivers (cell $f1 ($anyseq) and cell $f2 ($anyseq))");
}

TEST(Circuit, ASumIsOneWordToTheLoopSearch) {
    // c[i+1] = bit i of c[2:0] + a[3:1]: no bit of the adder depends on
    // itself, but a simulator adds whole words and keeps c at x.
    const std::string add = std::string(kAnd).replace(std::string(kAnd).find("$and $and1"), 10, "$add $add1");
    EXPECT_EQ(circuit::netlist_problem(module(add + "  connect \\c [0] \\a [0]\n  connect \\y \\c\n"), "\\m", "x"),
              "x is no circuit: a combinational loop through c [1]");
}

TEST(Circuit, YosysCheckWarningsCountWhereTheBitLevelCountAgrees) {
    const std::string ripple = module(kAnd + std::string("  connect \\c [0] \\a [0]\n  connect \\y \\c\n"));
    admission::CheckReport report = admission::read_check_log(
        "Warning: found logic loop in module m:\n    cell $and1 ($and)\nWarning: multiple conflicting drivers for "
        "m.\\c [1]:\n");
    EXPECT_EQ(admission::no_circuit_problem(report, "", "", ripple, "\\m", "the gate"), "");
    const std::string loop = module(kAnd + std::string("  connect \\c [0] \\c [3]\n  connect \\y \\c\n"));
    EXPECT_EQ(admission::no_circuit_problem(report, "", "", loop, "\\m", "the gate"),
              "the gate is no circuit (yosys check: found logic loop in module m:)");
    // What the count alone finds.
    EXPECT_EQ(admission::no_circuit_problem({}, "", "", loop, "\\m", "the gate"),
              "the gate is no circuit: a combinational loop through c [0], c [3], c [2], c [1]");
    // check's other findings stand: a net without driver that yosys made for
    // an expression feeding itself.
    admission::CheckReport lost = admission::read_check_log("Warning: Wire m.$not$g.v:2$1_Y is used but has no driver.\n");
    EXPECT_NE(admission::no_circuit_problem(lost, "", "", ripple, "\\m", "the gate"), "");
}
