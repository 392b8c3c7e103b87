/*
 * Helpers for UTF-8 text held as bytes. Character positions are converted to and from byte offsets
 * by counting the bytes that are not continuation bytes, which is meaningful only for well-formed
 * text; valid_utf8 tests for that. split_lines, count_splitlines and one_line share line_break_len
 * and its Unicode line boundaries, while lines_of breaks at "\n" alone. split_lines returns views,
 * so its argument must outlive the result.
 */
#include "text.hpp"

namespace orvane {

static inline bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t cp_len(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if (!is_cont(c)) ++n;
    return n;
}

// In "aéb" character 2 is at byte 3, since "é" takes two bytes. An index at or past the end gives
// s.size().
size_t cp_to_byte(std::string_view s, size_t cp) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!is_cont(static_cast<unsigned char>(s[i]))) {
            if (n == cp) return i;
            ++n;
        }
    }
    return s.size();
}

// An offset inside a character counts that character as well: byte 1 of "é" gives 1.
size_t byte_to_cp(std::string_view s, size_t byte) {
    size_t n = 0;
    for (size_t i = 0; i < byte && i < s.size(); ++i)
        if (!is_cont(static_cast<unsigned char>(s[i]))) ++n;
    return n;
}

std::string cp_slice(std::string_view s, size_t start, size_t end) {
    size_t b = cp_to_byte(s, start);
    size_t e = end == std::string_view::npos ? s.size() : cp_to_byte(s, end);
    // Covers an empty or reversed range, and keeps e - b from wrapping around.
    if (e <= b) return {};
    return std::string(s.substr(b, e - b));
}

std::string cp_prefix(std::string_view s, size_t n) { return cp_slice(s, 0, n); }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// A hit counts when the character after it cannot continue an identifier: "n1" in "n10 n1" passes
// over offset 0 and returns 4. What precedes the hit is not tested. After a rejected hit the
// search resumes one byte on, so overlapping hits are seen.
size_t find_whole(std::string_view s, std::string_view needle, size_t pos) {
    auto ident = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    };
    for (size_t at = s.find(needle, pos); at != std::string_view::npos; at = s.find(needle, at + 1)) {
        size_t end = at + needle.size();
        if (end >= s.size() || !ident(s[end])) return at;
    }
    return std::string_view::npos;
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            // The rest is added even when empty: "a,,b" gives "a", "" and "b", and an empty text
            // gives one empty piece.
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // An empty `from` would be found at every position, and the loop would never end.
    if (from.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Continuing after the inserted text keeps it from being replaced again; otherwise "a" to
        // "aa" would not finish.
        pos += to.size();
    }
    return s;
}

std::string shell_quote(std::string_view word) {
    static const std::string_view safe = "@%+=:,./_-";
    // An empty word needs quotes, or the shell would drop the argument.
    bool plain = !word.empty();
    for (char c : word) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && safe.find(c) == std::string_view::npos) plain = false;
    }
    if (plain) return std::string(word);
    // Nothing can be escaped inside single quotes, so each one closes the string, adds a
    // double-quoted quote and reopens it: it's becomes 'it'"'"'s'.
    return "'" + replace_all(std::string(word), "'", "'\"'\"'") + "'";
}

std::string strip_ascii(std::string_view s) {
    const char* ws = " \t\n\r\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> lines_of(std::string_view s) {
    auto parts = split(s, '\n');
    // Only the piece after a final "\n" is dropped: "a\n" gives one line, "a\n\n" gives "a" and
    // "", and an empty text gives none.
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}

// Returns the byte length of the boundary starting at i, or 0 when there is none; i must be below
// s.size(). "\r\n" counts as one boundary of 2 bytes. The multi-byte ones are U+0085, U+2028 and
// U+2029.
size_t line_break_len(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) return 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
        return 3;
    return 0;
}

// Bytes that can begin a line boundary.
static bool may_break(unsigned char c) {
    // This must cover every first byte that line_break_len accepts, or split_lines would miss a
    // boundary. 0xC2 and 0xE2 also begin ordinary characters, so line_break_len still decides.
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E || c == 0xC2 ||
           c == 0xE2;
}

std::vector<std::string_view> split_lines(std::string_view s, bool keep_ends) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len = may_break(static_cast<unsigned char>(s[i])) ? line_break_len(s, i) : 0;
        if (!len) {
            ++i;
            continue;
        }
        out.push_back(s.substr(start, (keep_ends ? i + len : i) - start));
        i += len;
        start = i;
    }
    // Text after the last break is a line of its own, but a final break adds no empty one.
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// Gives the number of lines split_lines would return, without building them: "a\n\nb" has 3 and
// "a\n" has 1.
size_t count_splitlines(std::string_view s) {
    size_t lines = 0;
    bool pending = false;  // characters since the last break
    for (size_t i = 0; i < s.size();) {
        size_t len = line_break_len(s, i);
        if (len) {
            ++lines;
            pending = false;
            i += len;
        } else {
            pending = true;
            ++i;
        }
    }
    return lines + (pending ? 1 : 0);
}

std::string one_line(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t len = line_break_len(s, i);
        if (len) {
            // A "\r\n" pair becomes a single space, because its two bytes are passed over
            // together.
            out.push_back(' ');
            i += len;
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        unsigned int cp;
        // The lead byte gives the length and the first payload bits. A stray continuation byte, or
        // one from 0xF8 up, fits no form and is rejected.
        if (c < 0x80) { ++i; continue; }
        else if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        // Checked before the loop below, so that a sequence cut off by the end of the text is not
        // read past it.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if (!is_cont(d)) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Rejects well-shaped sequences that UTF-8 forbids: overlong forms (C0 80 decodes to 0,
        // below 0x80), values above U+10FFFF, and surrogates (ED A0 80 decodes to U+D800).
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace orvane
