#include <gtest/gtest.h>

#include "lean_source.hpp"

using namespace orvane;

namespace {
std::string strip(const std::string& s) { return strip_lean_comments(s, false); }
std::string strip_keep(const std::string& s) { return strip_lean_comments(s, true); }
}  // namespace

TEST(LeanSource, LineAndBlockComments) {
    EXPECT_EQ(strip(""), "");
    EXPECT_EQ(strip("a -- b\nc"), "a \nc");
    EXPECT_EQ(strip("a /- b\nc -/ d"), "a  d");
    EXPECT_EQ(strip_keep("a /- b\nc -/ d"), "a \n d");
    EXPECT_EQ(strip("/-- doc -/theorem"), "theorem");
    EXPECT_EQ(strip("/-! mod -/x"), "x");
    EXPECT_EQ(strip("x -- only\n"), "x \n");
}

TEST(LeanSource, BlockCommentsNest) {
    EXPECT_EQ(strip("/- a /- b -/ axiom -/ c"), " c");
    EXPECT_EQ(strip("/- /- /- -/ -/ -/x"), "x");
    // A doc comment's body begins after its third character.
    EXPECT_EQ(strip("/--/ axiom -/ y"), " y");
    EXPECT_EQ(strip("/---/ y"), " y");
}

TEST(LeanSource, UnclosedBlockCommentStays) {
    EXPECT_EQ(strip("a /- b\naxiom"), "a /- b\naxiom");
    // Only line comments go after an unclosed opening.
    EXPECT_EQ(strip("/- x -- y\nz /- w -/"), "/- x \nz /- w -/");
    // Closed inside, open outside: nothing is removed from the opening on.
    EXPECT_EQ(strip("/- /- -/ axiom"), "/- /- -/ axiom");
}

TEST(LeanSource, MarkersInsideLiteralsOpenNothing) {
    EXPECT_EQ(strip("def s := \"--\" axiom"), "def s := \"--\" axiom");
    EXPECT_EQ(strip("\"/-\" axiom \"-/\""), "\"/-\" axiom \"-/\"");
    EXPECT_EQ(strip("\"a\\\"--\" b -- c"), "\"a\\\"--\" b ");
    EXPECT_EQ(strip("r\"\\\" -- x"), "r\"\\\" ");
    EXPECT_EQ(strip("r#\"a\"--\"# b"), "r#\"a\"--\"# b");
    EXPECT_EQ(strip("'\"' -- c\n\"x\""), "'\"' \n\"x\"");
    EXPECT_EQ(strip("'\\\"' /- c -/"), "'\\\"' ");
    EXPECT_EQ(strip("\xc2\xab--\xc2\xbb axiom"), "\xc2\xab--\xc2\xbb axiom");
    // A quote after a name is part of the name, not a character literal.
    EXPECT_EQ(strip("h'\"' -- x\" y"), "h'\"' -- x\" y");
    // An r inside a name starts no raw string.
    EXPECT_EQ(strip("bar\"x\" -- c"), "bar\"x\" ");
    // An unclosed string keeps the rest of the text.
    EXPECT_EQ(strip("\"abc -- d\ne"), "\"abc -- d\ne");
}

TEST(LeanSource, CommentMarkersInsideCommentsDoNothing) {
    EXPECT_EQ(strip("-- a /- b\nc -/"), "\nc -/");
    EXPECT_EQ(strip("/- \" -/ x \" -/"), " x \" -/");
}
