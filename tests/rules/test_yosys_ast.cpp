/*
 * Feeds a handwritten dump to the reader, so no yosys is run, and checks how indentation becomes a
 * tree of nodes with names, ports and source positions.
 */
#include <gtest/gtest.h>

#include "yosys_ast.hpp"

using namespace orvane;

TEST(YosysAst, DumpsAreReadWithTheirAttributesAndNames) {
    const char* log =
        "1. Executing Verilog-2005 frontend: g.v\n"
        "Dumping AST before simplification:\n"
        "    AST_MODULE <g.v:1.1-3.10> [0x1] str='\\g'\n"
        "      AST_WIRE <g.v:1.22-1.23> [0x2] str='\\a'' input port=1\n"
        "      AST_ALWAYS <g.v:0.0-0.0> [0x3]\n"
        "        ATTR \\always_comb:\n"
        "          AST_CONSTANT <g.v:0.0-0.0> [0x4] bits='1'(1) range=[0:0] int=1\n"
        "        AST_BLOCK <g.v:2.15-2.20> [0x5]\n"
        "--- END OF AST DUMP ---\n"
        "    AST_MODULE <x.v:1.1-1.2> [0x6] str='\\not_a_dump'\n";
    yosys_ast::Tree t = yosys_ast::read_dumps(log);
    // The second AST_MODULE follows the end marker, so it must not count as a module.
    ASSERT_EQ(t.modules.size(), 1u);
    const yosys_ast::Node& m = t.at(t.modules[0]);
    EXPECT_EQ(m.str, "\\g");
    ASSERT_EQ(m.children.size(), 2u);
    const yosys_ast::Node& wire = t.child(m, 0);
    EXPECT_EQ(wire.type, "WIRE");
    // The name itself ends in a quote, so the string runs to the last quote, not the first one
    // after the opening.
    EXPECT_EQ(wire.str, "\\a'");
    EXPECT_TRUE(wire.is_input);
    EXPECT_EQ(wire.port, 1);
    EXPECT_EQ((std::pair{wire.line, wire.col}), (std::pair{1, 22}));
    const yosys_ast::Node& always = t.child(m, 1);
    EXPECT_TRUE(always.has_attribute("\\always_comb"));
    ASSERT_EQ(always.children.size(), 1u);  // the attribute's value is no child
    // The constant under ATTR is skipped, which leaves the block as child 0.
    EXPECT_EQ(t.child(always, 0).type, "BLOCK");
    EXPECT_EQ(t.child(always, 0).file, "g.v");
}
