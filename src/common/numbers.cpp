/*
 * Rounds doubles and turns them into text. Rounding to decimals goes through printf text and back,
 * so ties are judged on the exact binary value, not on a scaled product. The text functions handle
 * NaN and infinity before printf, which could print a sign on NaN.
 */
#include "numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane {

double round_half_even(double x, int ndigits) {
    if (!std::isfinite(x)) return x;
    // Beyond 300 places either way no digits are computed: x comes back as it is, or as a zero
    // with its sign.
    if (ndigits > 300 || ndigits < -300) return ndigits > 0 ? x : 0.0 * x;
    // Tens and up are rounded on the quotient: 250 at -2 gives 2.5, then 2, so 200, while 350
    // gives 400.
    if (ndigits < 0) {
        double p = std::pow(10.0, -ndigits);
        double y = x / p;
        double r = std::nearbyint(y);  // default rounding mode: ties to even
        if (std::fabs(y - std::trunc(y)) != 0.5) r = std::round(y);
        return r * p;
    }
    // glibc printf rounds the exact binary value correctly, ties to even.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", ndigits, x);
    double r = std::strtod(buf, nullptr);
    if (r == 0.0) r = std::copysign(0.0, x);
    return r;
}

// x must be finite and fit a long long, since the cast is undefined otherwise.
long long round_to_int(double x) {
    return static_cast<long long>(std::nearbyint(x));
}

std::string float_repr(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
    // Shortest round-trip digits in exponent form: d[.ddd]e[+-]XX
    char sci[64];
    auto r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    std::string s(sci, r.ptr);
    bool neg = s[0] == '-';
    if (neg) s.erase(0, 1);
    auto epos = s.find('e');
    int exp = std::atoi(s.c_str() + epos + 1);
    std::string digits;
    for (size_t i = 0; i < epos; ++i)
        if (s[i] != '.') digits.push_back(s[i]);
    std::string out;
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    } else if (exp < 0) {
        out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else {
        // The point goes after exp + 1 digits: 1234.5 has digits 12345 and exp 3, so four stand
        // before it. Shorter digit strings are padded with zeros.
        size_t intlen = static_cast<size_t>(exp) + 1;
        if (digits.size() <= intlen) {
            out = digits + std::string(intlen - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intlen) + "." + digits.substr(intlen);
        }
    }
    return neg ? "-" + out : out;
}

std::string format_fixed(double x, int digits) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", digits, x);
    return buf;
}

std::string format_signed_1f(double x) {
    if (std::isnan(x)) return "+nan";
    if (std::isinf(x)) return x > 0 ? "+inf" : "-inf";
    char buf[512];
    std::snprintf(buf, sizeof buf, "%+.1f", x);
    return buf;
}

// Ties go to even after scaling: 0.125 becomes 12.5 and prints 12%.
std::string format_percent0(double x) {
    if (std::isnan(x)) return "nan%";
    if (std::isinf(x)) return x > 0 ? "inf%" : "-inf%";
    return format_fixed(x * 100.0, 0) + "%";
}

}  // namespace orvane
