// The check of simulation against synthesis on the syntax trees that the
// real yosys prints for small modules: how it runs loops and branches whose
// values it knows, and where it stops.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "simulation.hpp"
#include "syntax_trees.hpp"
#include "yosys_ast.hpp"

using namespace orvane;

namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// The check's verdict on module `top` of `text`, "" when it simulates as it
// synthesises.
std::string judge(const std::string& text, const Parameters& parameters = {}, const std::string& top = "m") {
    return simulation::mismatch(yosys_ast::read_dumps(test::syntax_tree_log(text)), {"\\" + top}, "the gate",
                                parameters);
}

const char* const kHead = "module m #(parameter W = 4) (input [7:0] a, input [7:0] b, output reg [7:0] y);\n"
                          "  integer i, j;\n  reg [7:0] t;\n";

std::string block(const std::string& body) { return kHead + ("  always @* begin\n" + body + "\n  end\nendmodule\n"); }

bool refused_for_reading_t(const std::string& why) { return why.find("reads t before it assigns it") != std::string::npos; }

}  // namespace

TEST(Simulation, ALoopIsRunIterationByIteration) {
    // Every bit of t assigned before t is read, whatever the loop's form.
    const char* const loops[] = {
        "for (i = 0; i < 8; i = i + 1) t[i] = a[i] ^ b[i];",
        "for (i = 0; i <= 7; i++) t[i] = a[i];",
        "for (i = 7; i >= 0; i--) t[i] = a[i];",
        "for (i = 7; i > -1; i -= 1) t[i] = a[i];",
        "for (i = 0; i != 8; i += 2) t[i +: 2] = a[i +: 2];",
        "for (int k = 0; k < 8; k++) t[k] = a[k];",
        "i = 0; repeat (8) begin t[i] = a[i]; i = i + 1; end",
        // Nested, the index computed from both loop variables.
        "for (i = 0; i < 4; i = i + 1) for (j = 0; j < 2; j = j + 1) t[i * 2 + j] = a[j];",
        // A ripple: each bit from the one below, the first from an if on i.
        "for (i = 0; i < 8; i = i + 1) if (i == 0) t[i] = a[0]; else t[i] = t[i - 1] & a[i];",
        "for (i = 0; i < 8; i = i + 1) case (i) 0: t[0] = a[0]; default: t[i] = t[i - 1] ^ a[i]; endcase",
        // The bound is a parameter, as declared.
        "for (i = 0; i < 2 * W; i = i + 1) t[i] = a[i];",
    };
    for (const char* loop : loops) EXPECT_EQ(judge(block(std::string(loop) + "\n    y = t;")), "") << loop;
}

TEST(Simulation, BitsALoopLeavesUnassignedAreReadBeforeTheyAreAssigned) {
    const char* const loops[] = {
        "for (i = 0; i < 7; i = i + 1) t[i] = a[i];",          // bit 7 left
        "for (i = 8; i < 8; i = i + 1) t[i] = a[i];",          // never runs
        "for (i = 0; i < 8; i = i + 2) t[i] = a[i];",          // every other bit
        "for (i = 0; i < 8; i = i + 1) if (i != 3) t[i] = a[i];",
        // Each bit from the one above, not yet assigned.
        "for (i = 0; i < 8; i = i + 1) if (i == 7) t[i] = a[7]; else t[i] = t[i + 1] & a[i];",
        "for (i = 0; i < W; i = i + 1) t[i] = a[i];",          // W is 4 as declared
    };
    for (const char* loop : loops) EXPECT_TRUE(refused_for_reading_t(judge(block(std::string(loop) + "\n    y = t;"))))
        << loop;
}

TEST(Simulation, ParametersTakeTheValuesTheBlockIsUsedWith) {
    const std::string text = block("for (i = 0; i < W; i = i + 1) t[i] = a[i];\n    y = t;");
    EXPECT_EQ(judge(text, {{"W", "8"}}), "");
    EXPECT_EQ(judge(text, {{"W", "32'd8"}}), "");
    EXPECT_TRUE(refused_for_reading_t(judge(text, {{"W", "7"}})));
    // A localparam of the parameter, a declared range of it.
    const std::string derived =
        "module m #(parameter W = 4, localparam N = W * 2) (input [N-1:0] a, output reg [N-1:0] y);\n"
        "  integer i;\n  reg [N-1:0] t;\n  always @* begin\n    for (i = 0; i < N; i = i + 1) t[i] = a[i];\n"
        "    y = t;\n  end\nendmodule\n";
    EXPECT_EQ(judge(derived, {{"W", "16"}}), "");
    // Values that make no number the check follows: the loop is not run.
    EXPECT_TRUE(refused_for_reading_t(judge(text, {{"W", "8'bxxxx0000"}})));
}

TEST(Simulation, AParameterAnInstanceSetsIsNotKnown) {
    const std::string text = block("for (i = 0; i < W; i = i + 1) t[i] = a[i];\n    y = t;") +
                             "module top(input [7:0] a, input [7:0] b, output [7:0] y);\n"
                             "  m #(.W(8)) u(.a(a), .b(b), .y(y));\nendmodule\n";
    EXPECT_TRUE(refused_for_reading_t(judge(text, {}, "top")));
    // Also where m is the top: its blocks are judged once for every use.
    EXPECT_TRUE(refused_for_reading_t(judge(text, {{"W", "8"}}, "m")));
}

TEST(Simulation, ALoopTheCheckCannotRunCountsAsOneThatMayLeaveBitsUnassigned) {
    // A bound the check does not evaluate (yosys does: a division).
    std::string why = judge(block("for (i = 0; i < 16 / 2; i = i + 1) t[i] = b[i];\n    y = t;"));
    EXPECT_TRUE(refused_for_reading_t(why)) << why;
    EXPECT_NE(why.find("(t is assigned in the loop at gate.v:5, which the check cannot run (its condition is not "
                       "known) and counts as one that may leave it unassigned)"),
              std::string::npos)
        << why;
    // What a loop assigns is not known after it: t[j] may name another bit.
    EXPECT_TRUE(refused_for_reading_t(judge(block("j = 0;\n    t[j] = a[0];\n"
                                                  "    for (i = 0; i < 16 / 2; i = i + 1) j = i;\n    y = t[j];"))));
    // What was assigned before the loop still is.
    EXPECT_EQ(judge(block("t = a;\n    for (i = 0; i < 16 / 2; i = i + 1) t[0] = ~t[0];\n    y = t;")), "");
}

TEST(Simulation, ALoopPastTheBudgetIsNotRun) {
    // The tree yosys prints for a loop of 100 iterations, given a bound of
    // 2^20 in its place (yosys itself would take minutes to unroll that).
    std::string log =
        test::syntax_tree_log(block("for (i = 0; i < 100; i = i + 1) if (i < 8) t[i] = a[i];\n    y = t;"));
    const std::string bound = "bits='00000000000000000000000001100100'(32)";
    ASSERT_NE(log.find(bound), std::string::npos);
    log.replace(log.find(bound), bound.size(), "bits='00000000000100000000000000000000'(32)");
    std::string why = simulation::mismatch(yosys_ast::read_dumps(log), {"\\m"}, "the gate");
    EXPECT_TRUE(refused_for_reading_t(why)) << why;
    EXPECT_NE(why.find("which the check cannot run (it runs more statements than the check follows (262144 in a "
                       "design))"),
              std::string::npos)
        << why;
}

TEST(Simulation, ABranchWhoseConditionIsKnownIsTheOnlyOneThatRuns) {
    EXPECT_EQ(judge(block("i = 1;\n    if (i > 0) t = a; else y = t;\n    y = t;")), "");
    EXPECT_TRUE(refused_for_reading_t(judge(block("i = 1;\n    if (i > 0) y = t; else t = a;\n    t = a;"))));
    EXPECT_EQ(judge(block("case (W) 4: t = a; 8: y = t; endcase\n    y = t;")), "");
}

TEST(Simulation, BlocksAtAClockEdgeMayShareAVariableEachAssignsBeforeItReadsIt) {
    const std::string head = "module m(input clk, input [3:0] a, output reg [3:0] p, output reg [3:0] q);\n"
                             "  integer i;\n";
    EXPECT_EQ(judge(head + "  always @(posedge clk) for (i = 0; i < 4; i = i + 1) p[i] <= a[i];\n"
                           "  always @(posedge clk) for (i = 0; i < 4; i = i + 1) q[i] <= ~a[i];\nendmodule\n"),
              "");
    // The second reads i before it assigns it: which block runs first decides.
    std::string why = judge(head + "  always @(posedge clk) for (i = 0; i < 4; i = i + 1) p[i] <= a[i];\n"
                                   "  always @(posedge clk) begin q <= i; i = 0; end\nendmodule\n");
    EXPECT_NE(why.find("both run at clock edges, and the first assigns i with = while the second reads it"),
              std::string::npos)
        << why;
}

TEST(Simulation, AVariableOfADeclaredTypeHasBitsTheCheckCannotPlace) {
    std::string why = judge("module m(input [3:0] a, output reg [3:0] y);\n  typedef logic [3:0] nib;\n  nib w;\n"
                            "  always @* begin w[0] = a[0]; y = w; w[3:1] = a[3:1]; end\nendmodule\n");
    EXPECT_NE(why.find("reads w before it assigns it"), std::string::npos) << why;
}

TEST(Simulation, AVariableDeclaredInABlockIsGoneAfterIt) {
    // The k of the for hides the input k until the loop ends; t[k] then
    // reads the input's bit, which may be one the block assigns later.
    std::string why = judge("module m(input [7:0] a, input [2:0] k, output reg [7:0] y);\n  integer i;\n"
                            "  reg [7:0] t;\n  always @* begin\n    for (i = 0; i < 5; i = i + 1) t[i] = a[i];\n"
                            "    for (int k = 0; k < 2; k++) y[k] = t[k];\n    y[7:2] = {6{t[k]}};\n"
                            "    t[7:5] = a[7:5];\n  end\nendmodule\n");
    EXPECT_TRUE(refused_for_reading_t(why)) << why;
}
