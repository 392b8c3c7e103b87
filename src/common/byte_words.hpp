// Tests on eight bytes of text at once, for scans that skip plain runs a
// word at a time and look closer only where a word may hold a byte of note.
#pragma once

#include <cstdint>

namespace orvane::words {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when some byte of w is below n (n <= 128).
constexpr uint64_t below(uint64_t w, uint64_t n) { return (w - kOnes * n) & ~w & kHighs; }
// Nonzero when some byte of w is c.
constexpr uint64_t has_byte(uint64_t w, unsigned char c) { return below(w ^ (kOnes * c), 1); }
// Nonzero when some byte of w is 0x80 or above.
constexpr uint64_t has_high(uint64_t w) { return w & kHighs; }

}  // namespace orvane::words
