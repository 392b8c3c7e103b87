// Lean 4 source text: comments removed the way Lean's scanner reads them, the
// text that the banned-construct rules read, and the rules themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "regex.hpp"

namespace orvane {

// `src` without its comments. Block comments "/- ... -/" nest, as in Lean
// (doc comments "/--" and "/-!" are block comments too); a line comment runs
// from "--" up to the line feed, which stays. String literals ("...", with
// backslash escapes, and raw r"..." / r#"..."#), character literals ('"')
// and quoted names «...» are stepped over whole, so comment markers inside
// them open nothing; they stay in the text.
//
// Nothing that Lean may read as code is ever removed:
// - A block comment that is never closed is not removed: from its opening on,
//   the rest of the text stays, with only line comments removed (Lean refuses
//   such a file anyway).
// - A string literal whose end depends on whether it is an interpolated
//   string (a "{" inside it whose code holds a quote, or never closes) leaves
//   the rest of the text as it is, comments included: under one reading the
//   text after it is code.
//
// keep_line_breaks: a removed block comment leaves its line feeds behind, so
// that every line keeps its number; otherwise it goes with them.
std::string strip_lean_comments(std::string_view src, bool keep_line_breaks);

// A Lean source read for the banned-construct rules.
struct LeanText {
    // strip_lean_comments(src, keep_line_breaks)
    std::string stripped;
    // The code the rules read, line for line the lines of `stripped`: every
    // removed comment leaves a blank (so "axiom/- -/x" reads "axiom x", as
    // Lean reads it); string and character literals are blanked except the
    // "{...}" parts of a string, which are code in an interpolated string;
    // «quoted» names lose their quotes; and every attribute of an attribute
    // list reads "@[name", every namespace an `open` names reads "open Name",
    // and an operand that stands on a later line than its keyword (`namespace`,
    // `set_option`, a declaration keyword) reads "keyword operand".
    std::string code;
};
LeanText read_lean_source(std::string_view src, bool keep_line_breaks = false);

// Placeholders that leave a proof open: sorry, the tactic admit (sorry under
// another name) and the axiom sorryAx that both elaborate to.
inline constexpr const char* kLeanHolePattern = "\\b(?:sorry|admit|sorryAx)\\b";

// A banned construct: a pattern searched in each line of LeanText::code on
// its own ("^" patterns in multi-line mode, all others with no flags).
struct LeanRule {
    const char* pattern;
    const char* message;
    // The rule is about what a submission may import (which the checking
    // container provides), not about what a file proves.
    bool about_imports;
};

// Every banned construct, in the order they are reported: first the eleven
// of the original table, then everything else that runs code while a file
// is checked, reaches files, processes, the environment or the network, or
// lets a file state what it does not prove.
const std::vector<LeanRule>& banned_lean_rules();

// The messages of the banned constructs in a Lean text, in table order, the
// import rules left out: what a theorem library's file must not hold for its
// theorems to count as proved.
std::vector<std::string> banned_lean_constructs(std::string_view src);

// A text's lines (split at line feeds only), as byte offsets.
struct TextLines {
    std::string_view text;
    std::vector<size_t> starts;

    explicit TextLines(std::string_view t);
    size_t count() const { return starts.size(); }
    size_t end(size_t k) const { return k + 1 < starts.size() ? starts[k + 1] - 1 : text.size(); }
    std::string_view line(size_t k) const { return text.substr(starts[k], end(k) - starts[k]); }
    // The line that holds byte `pos`.
    size_t of(size_t pos) const;
};

// True when a match in the whole text that stays inside one line is also a
// match of that line on its own: no assertion in the pattern can see past a
// line's ends. (Anchors ^ and $ are searched in multi-line mode, and a line
// feed is no word character, so \b agrees.)
bool line_local_pattern(const std::string& pattern);

// The first line (0-based) on which `line_re` finds a match, searched line by
// line; -1 for none. `text_re`, when given, is the same pattern compiled in
// multi-line mode for a line-local pattern: the whole text is searched at
// once, and only a match that runs across a line feed sends the search back
// to that one line.
long first_matching_line(const Regex& line_re, const Regex* text_re, const TextLines& lines);

}  // namespace orvane
