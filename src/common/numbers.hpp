// Numbers as the host prints and rounds them.
#pragma once

#include <string>

namespace orvane {

// round(x, ndigits) with ties to even on the exact binary value.
double round_half_even(double x, int ndigits);
// round(x) to an integer (ties to even).
long long round_to_int(double x);

// repr(float): shortest text that reads back to x, ".0" for integral values,
// exponent form outside 1e-4 <= |x| < 1e16.
std::string float_repr(double x);

// format(x, "+.1f"), format(x, ".Nf"), format(x, ".0%").
std::string format_signed_1f(double x);
std::string format_fixed(double x, int digits);
std::string format_percent0(double x);

}  // namespace orvane
