/*
 * Fixes the results of the text helpers on edge cases: UTF-8 slicing by code point, line counting,
 * validity, splitting and joining, shell quoting and whole-name search. Expected offsets are in
 * code points for the cp functions but in bytes for find_whole.
 */
#include <gtest/gtest.h>

#include "text.hpp"

using namespace orvane;

TEST(Text, CodePointSlicing) {
    std::string s = "a\xc3\xa9\xe2\x80\x94z";  // a é — z
    // Seven bytes make four code points: one byte for a, two for é, three for the dash, one for z.
    EXPECT_EQ(cp_len(s), 4u);
    EXPECT_EQ(cp_prefix(s, 2), "a\xc3\xa9");
    EXPECT_EQ(cp_slice(s, 2, 3), "\xe2\x80\x94");
    EXPECT_EQ(cp_prefix(s, 100), s);
    // An end before the start gives an empty string.
    EXPECT_EQ(cp_slice(s, 3, 1), "");
    EXPECT_EQ(byte_to_cp(s, 3), 2u);
}

TEST(Text, SplitlinesCount) {
    EXPECT_EQ(count_splitlines(""), 0u);
    EXPECT_EQ(count_splitlines("a"), 1u);
    EXPECT_EQ(count_splitlines("a\n"), 1u);
    EXPECT_EQ(count_splitlines("a\r\nb\r\n"), 2u);
    // Six different breaks separate seven letters, and the last line counts without a break after
    // it. The literals are split where the next letter is a hex digit that the escape would take
    // in.
    EXPECT_EQ(count_splitlines("a\rb\x0b" "c\x0c" "d\x1c" "e\xc2\x85" "f\xe2\x80\xa8" "g"), 7u);
    EXPECT_EQ(count_splitlines("\n\n"), 2u);
}

TEST(Text, Utf8Validity) {
    EXPECT_TRUE(valid_utf8("plain \xc3\xa9"));
    EXPECT_FALSE(valid_utf8("\xff"));
    EXPECT_FALSE(valid_utf8("\xc3"));
    EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(valid_utf8("\xc0\xaf"));      // overlong
}

TEST(Text, Helpers) {
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(replace_all("-/x/-", "-/", "- /"), "- /x/-");
    EXPECT_EQ(strip_ascii("  x y \n"), "x y");
    // The final newline ends the last line and adds no empty one, whereas split keeps empty
    // fields.
    EXPECT_EQ(lines_of("a\nb\n"), (std::vector<std::string>{"a", "b"}));
}

TEST(Text, ShellQuoteAsShlex) {
    // The answers of Python's shlex.quote for the same words.
    EXPECT_EQ(shell_quote("/usr/bin/ebmc"), "/usr/bin/ebmc");
    EXPECT_EQ(shell_quote("--bound=8,a@b%c+d:e_f-g"), "--bound=8,a@b%c+d:e_f-g");
    EXPECT_EQ(shell_quote("!rst_n"), "'!rst_n'");
    EXPECT_EQ(shell_quote("a b"), "'a b'");
    EXPECT_EQ(shell_quote(""), "''");
    // A single quote cannot stand inside single quotes, so the word is closed, the quote given in
    // double quotes, and the word reopened.
    EXPECT_EQ(shell_quote("it's"), "'it'\"'\"'s'");
    EXPECT_EQ(shell_quote("$HOME`x`"), "'$HOME`x`'");
    EXPECT_EQ(shell_quote("caf\xc3\xa9"), "'caf\xc3\xa9'");
}

TEST(Text, FindWholeSkipsLongerNames) {
    // The hit at 0 is rejected because "_" continues the name; the next one starts at byte 22.
    EXPECT_EQ(find_whole("module fifo_ctrl (a); module fifo (b);", "module fifo"), 22u);
    EXPECT_EQ(find_whole("module fifo$x; module fifo", "module fifo"), 15u);
    EXPECT_EQ(find_whole("module fifo(", "module fifo"), 0u);
    EXPECT_EQ(find_whole("module fifo9", "module fifo"), std::string::npos);
    EXPECT_EQ(find_whole("module fifo (", "module fifo", 1), std::string::npos);
}
