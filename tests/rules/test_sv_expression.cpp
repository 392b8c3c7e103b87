#include <gtest/gtest.h>

#include <string>

#include "sv_expression.hpp"

using namespace orvane;

// The one rule for a plain identifier that the engine's options, the miter's
// reset port, the mined assertion's label and the timing gate's module name
// all go by: ASCII letters, digits, '_' and '$', not starting with a digit
// or '$'.
TEST(PlainIdentifier, AsciiLettersDigitsUnderscoreAndDollarOnly) {
    for (const char* yes : {"a", "_", "rst_n", "A9", "q$1", "_$"}) EXPECT_TRUE(is_plain_identifier(yes)) << yes;
    const std::string with_nul("a\0b", 3);
    for (const std::string& no : {std::string(""), std::string("9a"), std::string("$a"), std::string("a b"),
                                  std::string("a.b"), std::string("\\a"), std::string("a-b"), std::string("a;"),
                                  std::string("\xc3\xa9"), std::string("a\xc3\xa9"), with_nul})
        EXPECT_FALSE(is_plain_identifier(no)) << no;
    EXPECT_TRUE(identifier_start(U'z') && identifier_char(U'$') && identifier_char(U'0'));
    EXPECT_FALSE(identifier_start(U'\u00e9') || identifier_char(U'\u00e9') || identifier_start(U'0'));
}
