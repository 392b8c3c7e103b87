#include "lean_source.hpp"

#include <algorithm>

namespace orvane {

namespace {

constexpr size_t npos = std::string_view::npos;

// True when the byte before `i` continues a name (so a quote there belongs to
// the name, as in h', and an r is no raw-string prefix). Any byte of a
// multi-byte character counts: Lean names take letters beyond ASCII.
bool name_before(std::string_view s, size_t i) {
    if (i == 0) return false;
    unsigned char c = static_cast<unsigned char>(s[i - 1]);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'' ||
           c == '!' || c == '?' || c >= 0x80;
}

// Position just after the "-/" that closes the block comment opened at `i`,
// counting nested openings; npos when it is never closed.
size_t block_comment_end(std::string_view s, size_t i) {
    size_t j = i + 2;
    // "/--" and "/-!" open doc comments, whose body starts after the third
    // character (so "/--/" does not close itself).
    if (j < s.size() && (s[j] == '-' || s[j] == '!')) ++j;
    size_t depth = 1;
    while (j + 1 < s.size()) {
        if (s[j] == '-' && s[j + 1] == '/') {
            j += 2;
            if (--depth == 0) return j;
        } else if (s[j] == '/' && s[j + 1] == '-') {
            j += 2;
            ++depth;
        } else {
            ++j;
        }
    }
    return npos;
}

// Position just after the string literal whose opening quote is at `i`
// (the end of the text when it is never closed).
size_t string_end(std::string_view s, size_t i) {
    size_t j = i + 1;
    while (j < s.size()) {
        if (s[j] == '\\') j += 2;
        else if (s[j] == '"') return j + 1;
        else ++j;
    }
    return s.size();
}

// A raw string literal r"..." or r#"..."# starting at `i`: its end, or npos
// when there is none at `i`.
size_t raw_string_end(std::string_view s, size_t i) {
    size_t j = i + 1, hashes = 0;
    while (j < s.size() && s[j] == '#') ++j, ++hashes;
    if (j >= s.size() || s[j] != '"') return npos;
    std::string close = "\"" + std::string(hashes, '#');
    size_t e = s.find(close, j + 1);
    return e == npos ? s.size() : e + close.size();
}

// Position just after the quoted name «...» opened at `i` (2-byte «).
size_t quoted_name_end(std::string_view s, size_t i) {
    size_t e = s.find("\xc2\xbb", i + 2);
    return e == npos ? s.size() : e + 2;
}

}  // namespace

std::string strip_lean_comments(std::string_view s, bool keep_line_breaks) {
    std::string out;
    out.reserve(s.size());
    const size_t n = s.size();
    bool blocks = true;  // false once a block comment was found unclosed
    size_t i = 0, copied = 0;  // s[copied, i) is code not yet appended
    auto flush = [&](size_t upto) {
        out.append(s, copied, upto - copied);
        copied = upto;
    };
    while (i < n) {
        // Jump to the next byte that can start a comment or a literal.
        size_t k = s.find_first_of("-/\"'r\xc2", i);
        if (k == npos) break;
        i = k;
        char c = s[i];
        char next = i + 1 < n ? s[i + 1] : '\0';
        if (c == '-' && next == '-') {
            flush(i);
            size_t e = s.find('\n', i);
            i = copied = e == npos ? n : e;
        } else if (c == '/' && next == '-' && blocks) {
            size_t e = block_comment_end(s, i);
            if (e == npos) {
                blocks = false;
                i += 2;
                continue;
            }
            flush(i);
            if (keep_line_breaks) out.append(static_cast<size_t>(std::count(s.begin() + i, s.begin() + e, '\n')), '\n');
            i = copied = e;
        } else if (c == '"') {
            i = string_end(s, i);
        } else if (c == 'r' && !name_before(s, i) && (next == '"' || next == '#')) {
            size_t e = raw_string_end(s, i);
            i = e == npos ? i + 1 : e;
        } else if (c == '\'' && !name_before(s, i)) {
            // Only the quote character matters here: '"' and '\"'.
            if (s.compare(i, 3, "'\"'") == 0) i += 3;
            else if (s.compare(i, 4, "'\\\"'") == 0) i += 4;
            else ++i;
        } else if (c == '\xc2' && next == '\xab') {
            i = quoted_name_end(s, i);
        } else {
            ++i;
        }
    }
    flush(n);
    return out;
}

}  // namespace orvane
