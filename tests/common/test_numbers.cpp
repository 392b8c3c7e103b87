/*
 * Checks decimal rounding and number text: ties are judged on the exact binary value and go to the
 * even digit, and the fixed-place formatters follow the same rule.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "numbers.hpp"

using namespace orvane;

// Values checked against the host interpreter; the Python-side oracle test
// repeats these against round()/repr()/format() themselves.
TEST(Numbers, RoundHalfEvenOnExactBinary) {
    EXPECT_EQ(round_half_even(9.375, 2), 9.38);
    EXPECT_EQ(round_half_even(3.125, 2), 3.12);
    EXPECT_EQ(round_half_even(75.25, 1), 75.2);
    EXPECT_EQ(round_half_even(0.125, 2), 0.12);
    EXPECT_EQ(round_half_even(2.675, 2), 2.67);  // 2.675 is below the tie in binary
    EXPECT_EQ(round_half_even(-0.5, 0), -0.0);
    // 1 - 1/128 is exactly 0.9921875, a tie at six places; the 7 before the final 5 is odd, so it
    // rounds up to 8.
    EXPECT_EQ(round_half_even(1.0 - 1.0 / 128.0, 6), 0.992188);
    EXPECT_TRUE(std::isinf(round_half_even(INFINITY, 2)));
    EXPECT_EQ(round_to_int(2.5), 2);
    EXPECT_EQ(round_to_int(3.5), 4);
}

TEST(Numbers, FloatRepr) {
    // The table straddles both switches to exponent form: 1e15 and 0.0001 are written out, 1e16
    // and 1e-05 are not.
    struct { double v; const char* want; } cases[] = {
        {3.0, "3.0"}, {1e-05, "1e-05"}, {100000.0, "100000.0"}, {1e16, "1e+16"}, {1e15, "1000000000000000.0"},
        {0.1, "0.1"}, {-12.345, "-12.345"}, {0.0001, "0.0001"}, {1.5e300, "1.5e+300"}, {-0.0, "-0.0"},
        {123456789.125, "123456789.125"}, {NAN, "nan"}, {-INFINITY, "-inf"}, {2.5e-7, "2.5e-07"},
    };
    for (auto& c : cases) EXPECT_EQ(float_repr(c.v), c.want) << c.want;
}

TEST(Numbers, Formats) {
    EXPECT_EQ(format_signed_1f(-12.345), "-12.3");
    EXPECT_EQ(format_signed_1f(0.0), "+0.0");
    // The sign comes from the value before rounding, so a small negative gives -0.0.
    EXPECT_EQ(format_signed_1f(-0.01), "-0.0");
    EXPECT_EQ(format_signed_1f(12.25), "+12.2");
    EXPECT_EQ(format_fixed(2.5, 0), "2");
    EXPECT_EQ(format_percent0(0.96875), "97%");
    EXPECT_EQ(format_percent0(0.125), "12%");
    EXPECT_EQ(format_percent0(0.0), "0%");
}
