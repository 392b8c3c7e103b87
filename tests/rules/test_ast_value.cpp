// Expressions of real yosys syntax trees evaluated as a simulator does; the
// expected values are what Icarus Verilog prints for them.
#include <gtest/gtest.h>

#include "ast_value.hpp"
#include "syntax_trees.hpp"

using namespace orvane;

namespace {

struct Case {
    const char* expr;
    std::optional<int64_t> value;  // by its own signedness; nullopt: not known
    int width;
};

// The syntax tree of one module holding `localparam P<k> = <expr>;` per case.
yosys_ast::Tree trees(const std::vector<Case>& cases) {
    std::string text = "module m;\n";
    for (size_t k = 0; k < cases.size(); ++k)
        text += "  localparam P" + std::to_string(k) + " = " + cases[k].expr + ";\n";
    text += "endmodule\n";
    return yosys_ast::read_dumps(test::syntax_tree_log(text));
}

}  // namespace

TEST(AstValue, WidthsAndSignednessAreAVerilogSimulatorS) {
    const std::vector<Case> cases = {
        {"4'd15 + 4'd1", 0, 4},
        {"(4'd15 + 4'd1) == 0", 0, 1},  // a 32-bit context: 16
        {"(4'd15 + 4'd1) == 4'd0", 1, 1},
        {"-1 < 4'd3", 0, 1},  // unsigned: one operand is
        {"-1 < 3", 1, 1},
        {"4'sb1111 >>> 1", -1, 4},
        {"4'b1111 >>> 1", 7, 4},
        {"$signed(4'b1111) < 0", 1, 1},
        {"8'd1 << 9", 0, 8},
        {"1 ? 4'd3 : 8'd200", 3, 8},
        {"3'd7 * 3'd3", 5, 3},
        {"!(4'd0) && (2 > 1)", 1, 1},
        {"~4'd0 == 15", 0, 1},  // ~ of 32 bits
        {"-4'sd8", -8, 4},
        {"5 - 7", -2, 32},
        {"4'd1 - 4'd2 < 0", 0, 1},
        {"(4'sd7 + 4'sd1) < 0", 0, 1},
        {"4'b10x1 + 1", std::nullopt, 0},
        {"65'd1 + 1", std::nullopt, 0},
        {"unknown_name + 1", std::nullopt, 0},
        {"7 / 2", std::nullopt, 0},
    };
    yosys_ast::Tree t = trees(cases);
    ASSERT_EQ(t.modules.size(), 1u);
    const yosys_ast::Node& m = t.at(t.modules[0]);
    ASSERT_EQ(m.children.size(), cases.size());
    auto nothing = [](const yosys_ast::Node&) { return std::optional<ast_value::Value>(); };
    for (size_t k = 0; k < cases.size(); ++k) {
        std::optional<ast_value::Value> v = ast_value::evaluate(t, t.child(t.child(m, k), 0), nothing);
        ASSERT_EQ(v.has_value(), cases[k].value.has_value()) << cases[k].expr;
        if (!v) continue;
        EXPECT_EQ(v->number(), *cases[k].value) << cases[k].expr;
        EXPECT_EQ(v->width, cases[k].width) << cases[k].expr;
    }
}

TEST(AstValue, AValueOfEitherSignIsKnownWhereBothReadingsAgree) {
    // W as a simulator reads an integer override (signed) and as yosys's
    // chparam does (unsigned).
    const std::vector<Case> cases = {{"W - 1", 7, 32}, {"W < 9", 1, 1}, {"W > -1", std::nullopt, 0}};
    yosys_ast::Tree t = trees(cases);
    const yosys_ast::Node& m = t.at(t.modules[0]);
    auto w = [](const yosys_ast::Node& id) {
        std::optional<ast_value::Value> v;
        if (id.str == "\\W") v = ast_value::Value{8, 32, true, true};
        return v;
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        std::optional<ast_value::Value> v = ast_value::evaluate(t, t.child(t.child(m, k), 0), w);
        ASSERT_EQ(v.has_value(), cases[k].value.has_value()) << cases[k].expr;
        if (v) {
            EXPECT_EQ(v->number(), *cases[k].value) << cases[k].expr;
        }
    }
    // An assignment cuts the value to the variable.
    std::optional<ast_value::Value> i = ast_value::assigned(t, t.child(t.child(m, 0), 0), w, 2, false);
    ASSERT_TRUE(i.has_value());
    EXPECT_EQ(i->bits, 3u);
}

TEST(AstValue, NumbersAsTheyStandInAScript) {
    EXPECT_EQ(ast_value::number_text("8")->number(), 8);
    EXPECT_EQ(ast_value::number_text("-3")->number(), -3);
    EXPECT_EQ(ast_value::number_text("4'b1_010")->number(), 10);
    EXPECT_EQ(ast_value::number_text("8'shff")->number(), -1);
    EXPECT_EQ(ast_value::number_text("'hff")->width, 32);
    for (const char* bad : {"4'b1x10", "4'd16", "99999999999", "1.5", "", "'q1", "65'd1"})
        EXPECT_FALSE(ast_value::number_text(bad).has_value()) << bad;
}
