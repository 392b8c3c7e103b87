/*
 * Pins down the pattern dialect and match semantics that Regex must offer: search scans, match
 * anchors at the start, fullmatch needs the whole text. Subjects are UTF-8 bytes, yet the classes
 * work on whole characters, while the offsets checked here are on ASCII text. A bad pattern throws
 * from the constructor.
 */
#include <gtest/gtest.h>

#include "regex.hpp"

using namespace orvane;

TEST(Regex, SearchMatchFullmatch) {
    Regex r("Number of cells:\\s+(\\d+)");
    auto m = r.search("x\n   Number of cells:   42\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "42");
    EXPECT_FALSE(Regex("cells").match("Number of cells"));
    EXPECT_TRUE(Regex("Num").match("Number"));
    EXPECT_TRUE(Regex("[a-z]+").fullmatch("abc"));
    EXPECT_FALSE(Regex("[a-z]+").fullmatch("abc\n"));
    // match() with "$" accepts a trailing newline, as the host does.
    EXPECT_TRUE(Regex("^[a-zA-Z0-9_-]+$").match("abc\n"));
}

TEST(Regex, UnicodeClasses) {
    EXPECT_EQ(Regex("\\[(\\w+):0\\]").search("[\xd9\xa3:0]")->group(1), "\xd9\xa3");  // Arabic-Indic three
    EXPECT_TRUE(Regex("^\\d$").match("\xd9\xa3"));
    // The literal is split because a hex escape takes every hex digit after it, so "\x1cb" would
    // not be U+001C followed by b.
    EXPECT_TRUE(Regex("a\\sb").search("a\x1c" "b"));  // the host's \s includes U+001C
    EXPECT_FALSE(Regex("a\\Sb").search("a\x1f" "b"));
    EXPECT_TRUE(Regex("\\bmodule\\s+(\\w+)").search("module \xc3\xa9t;"));
}

TEST(Regex, EndOfTextZ) {
    // Unlike "$", \Z matches at the very end only, so a trailing newline defeats it.
    EXPECT_FALSE(Regex("abc\\Z").search("abc\n"));
    EXPECT_TRUE(Regex("abc\\Z").search("abc"));
}

TEST(Regex, FinditerAndSubWithEmptyMatches) {
    auto ms = Regex("a*").finditer("baaa");
    // An empty match at 0 before the b, "aaa" from 1 to 4, then another empty match at 4, the end
    // of the text.
    ASSERT_EQ(ms.size(), 3u);
    EXPECT_EQ(ms[0].group(), "");
    EXPECT_EQ(ms[1].group(), "aaa");
    EXPECT_EQ(ms[2].start(), 4u);
    EXPECT_EQ(Regex("x*").sub("abc", "-"), "-a-b-c-");
    EXPECT_EQ(Regex("[^a-zA-Z0-9_-]").sub("a b/c\\d", "_"), "a_b_c_d");
    EXPECT_EQ(Regex("o").sub("foo", "0", 1), "f0o");
    EXPECT_EQ(Regex("\\d").sub("a1b2", "\\1"), "a\\1b\\1");  // replacement is literal
}

TEST(Regex, DotallMultilineAndClassBracket) {
    Regex fence("```(?:json)?\\s*\\n(.*?)\\n```", Regex::DOTALL);
    auto m = fence.search("x\n```json\n{\"a\": 1,\n\"b\": 2}\n```\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "{\"a\": 1,\n\"b\": 2}");
    // MULTILINE lets "$" stop before each newline, and the dot does not cross it, so the newline
    // between the two lines survives.
    EXPECT_EQ(Regex("--.*$", Regex::MULTILINE).sub("a -- x\nb -- y", ""), "a \nb ");
    EXPECT_EQ(Regex("\\[([^]]*)\\]").search("[a,b]")->group(1), "a,b");
    EXPECT_THROW(Regex("(unclosed"), RegexError);
}

TEST(Regex, Escape) {
    EXPECT_EQ(Regex::escape("a.b*c d_e"), "a\\.b\\*c\\ d_e");
    EXPECT_TRUE(Regex(Regex::escape("f(x)+1")).fullmatch("f(x)+1"));
}
