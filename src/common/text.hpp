// UTF-8 text by code points, and small text helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Number of code points in valid UTF-8.
size_t cp_len(std::string_view s);
// Byte offset of code point index `cp` (clamped to the end).
size_t cp_to_byte(std::string_view s, size_t cp);
// Code point index of a byte offset.
size_t byte_to_cp(std::string_view s, size_t byte);
// s[start:end] by code points, Python slice rules for non-negative bounds
// (end clamped; npos means to the end).
std::string cp_slice(std::string_view s, size_t start, size_t end = std::string_view::npos);
// The first n code points (s[:n]).
std::string cp_prefix(std::string_view s, size_t n);

bool starts_with(std::string_view s, std::string_view p);
bool ends_with(std::string_view s, std::string_view p);
bool contains(std::string_view s, std::string_view p);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::vector<std::string> split(std::string_view s, char sep);
// First occurrence of `needle` at or after `pos` that no Verilog identifier
// character ([A-Za-z0-9_$]) follows, so that "module fifo" does not find the
// "module fifo" of "module fifo_ctrl"; npos when there is none.
size_t find_whole(std::string_view s, std::string_view needle, size_t pos = 0);
// Replace every occurrence of `from` by `to`.
std::string replace_all(std::string s, std::string_view from, std::string_view to);
// One word of a POSIX shell command line, as Python's shlex.quote writes it:
// unchanged when it holds only [A-Za-z0-9@%+=:,./_-] (and is not empty),
// else in single quotes (a quote inside written '"'"'), so that pasted into
// a shell (history expansion of an interactive bash included) it is that word.
std::string shell_quote(std::string_view word);
// ASCII whitespace strip (for tool output; use the host's str.strip where its
// Unicode rules matter).
std::string strip_ascii(std::string_view s);
// Lines split on "\n" (a final empty piece after a trailing newline dropped).
std::vector<std::string> lines_of(std::string_view s);
// Length in bytes of the line boundary that begins at byte i, as
// str.splitlines() knows them (\n, \r\n as one, \r, \v, \f, \x1c-\x1e, \x85,
// U+2028, U+2029); 0 when none begins there.
size_t line_break_len(std::string_view s, size_t i);
// Count lines as str.splitlines() does. Input must be valid UTF-8.
size_t count_splitlines(std::string_view s);
// str.splitlines(keepends) as views into s.
std::vector<std::string_view> split_lines(std::string_view s, bool keep_ends);
// Every line boundary replaced by one blank, so that outside text stays on
// the line it is put into.
std::string one_line(std::string_view s);
bool valid_utf8(std::string_view s);

}  // namespace orvane
