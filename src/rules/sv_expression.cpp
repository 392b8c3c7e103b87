/*
 * Screens text by its characters and words, without parsing it, so an accepted text may still be
 * invalid SystemVerilog. expression_fault first refuses whatever could end the statement or hide
 * text (semicolons, comments, strings, macros, escaped names). The later steps, bracket_fault, the
 * keyword scan and assigns, can therefore read every remaining character as bare code. The first
 * fault found is the one returned, so the order of the checks also decides which message the
 * caller sees.
 */
#include "sv_expression.hpp"

#include <vector>

namespace orvane {

namespace {

// Words that begin or end statements, blocks, declarations or formal
// statements: none of them can stand inside one expression.
constexpr std::string_view kStatementWords[] = {
    "always",      "always_comb",  "always_ff",    "always_latch", "assert",     "assign",      "assume",
    "automatic",   "begin",        "bind",         "case",         "casex",      "casez",       "checker",
    "class",       "clocking",     "config",       "cover",        "covergroup", "deassign",    "defparam",
    "disable",     "else",         "end",          "endcase",      "endchecker", "endclass",    "endclocking",
    "endconfig",   "endfunction",  "endgenerate",  "endgroup",     "endinterface", "endmodule", "endpackage",
    "endprimitive", "endprogram",  "endproperty",  "endsequence",  "endspecify", "endtable",    "endtask",
    "expect",      "export",       "final",        "for",          "force",      "forever",     "fork",
    "function",    "generate",     "genvar",       "if",           "iff",        "import",      "initial",
    "inout",       "input",        "integer",      "interface",    "join",       "join_any",    "join_none",
    "localparam",  "logic",        "macromodule",  "module",       "output",     "package",     "parameter",
    "primitive",   "program",      "property",     "reg",          "release",    "repeat",      "restrict",
    "return",      "sequence",     "specify",      "table",        "task",       "wait",        "while",
    "wire",
};

// Compares the whole word and minds case, so `end` is refused while `endpoint` and `END` pass.
bool is_statement_word(std::string_view w) {
    for (auto k : kStatementWords)
        if (k == w) return true;
    return false;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
// Keeps bytes from 0x80 up in the range 128 to 255 when they widen to char32_t; both identifier
// classes refuse them.
unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// Keeps the openers still waiting on a stack, and each closer must match the latest one. Counting
// alone would accept `(a[1)]` and also `a) || (b`, whose first parenthesis would close the one the
// expression is put in.
std::optional<std::string> bracket_fault(std::string_view s) {
    std::vector<char> open;
    for (char c : s) {
        if (c == '(' || c == '[' || c == '{') {
            open.push_back(c);
        } else if (c == ')' || c == ']' || c == '}') {
            const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
            if (open.empty() || open.back() != want) return "its parentheses and brackets do not balance";
            open.pop_back();
        }
    }
    if (!open.empty()) return "its parentheses and brackets do not balance";
    return std::nullopt;
}

// An '=' that is not part of a comparison (==, ===, !=, !==, <=, >=, ==?),
// or an increment / decrement.
bool assigns(std::string_view s) {
    // Looks for the two characters side by side, so `a - -b` passes and `a--b` is refused.
    if (contains(s, "++") || contains(s, "--")) return true;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '=') continue;
        // In `a === b` this moves i to the last '=' and the loop then steps past it, so no '=' of
        // the run is judged alone. `!==` comes here too, because its first '=' is followed by
        // another.
        if (i + 1 < s.size() && s[i + 1] == '=') {  // a comparison run
            while (i + 1 < s.size() && s[i + 1] == '=') ++i;
            continue;
        }
        const char p = i > 0 ? s[i - 1] : '\0';
        if (p == '!') continue;
        // A single '<' or '>' before the '=' makes a comparison, as in `a <= b`. In `a <<= 2` the
        // character two back is '<' as well, so the test fails and the shift counts as an
        // assignment.
        if ((p == '<' || p == '>') && !(i > 1 && s[i - 2] == p)) continue;
        return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> expression_fault(std::string_view s) {
    bool any = false;
    for (unsigned char c : s) {
        // c is unsigned here; as a signed char, a byte from 0x80 up would be negative and fall
        // under the `< 0x20` test.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return "it holds a control character";
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') any = true;
    }
    if (!any) return "the expression is empty";
    if (contains(s, ";")) return "a ';' would end the statement";
    if (contains(s, "//") || contains(s, "/*") || contains(s, "*/")) return "it holds a comment";
    if (contains(s, "\"")) return "it holds a string";
    if (contains(s, "`")) return "it holds a compiler directive or macro";
    if (contains(s, "\\")) return "it holds an escaped identifier";
    if (contains(s, "@") || contains(s, "#")) return "it holds an event control or a delay";
    if (auto f = bracket_fault(s)) return f;
    for (size_t i = 0; i < s.size();) {
        // A word, but not the base letters and digits of a number (4'hdead)
        // or the rest of a system name ($past).
        const bool word_start = identifier_start(uc(s[i])) && (i == 0 || !(identifier_char(uc(s[i - 1])) || s[i - 1] == '\''));
        // In 4'hdead the h follows a quote and each later letter follows an identifier character,
        // so no word starts and the number is passed one character at a time.
        if (!word_start) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && identifier_char(uc(s[j]))) ++j;
        const std::string_view w = s.substr(i, j - i);
        if (is_statement_word(w)) return "it holds the keyword '" + std::string(w) + "'";
        i = j;
    }
    // Comes after the keyword scan, so `assign x = 1` is reported by its keyword and not by its
    // '='.
    if (assigns(s)) return "it assigns a value";
    return std::nullopt;
}

// Judges the shape only: a keyword such as `end` passes. The empty test must come first, since
// s[0] is read right after it.
bool is_plain_identifier(std::string_view s) {
    if (s.empty() || !identifier_start(uc(s[0]))) return false;
    for (char c : s)
        if (!identifier_char(uc(c))) return false;
    return true;
}

// Uses explicit ranges and not the C library's character classes, so the locale has no say. `a_1`
// passes; `_a`, `1a` and the empty text do not.
bool is_lower_label(std::string_view s) {
    if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace orvane
