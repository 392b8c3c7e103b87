// The rule for a model-written SystemVerilog expression that is spliced into
// a design (a bridge assumption, a mined assertion): it must be one
// expression, unable to reach outside the parentheses it is put in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Why `text` is not one plain expression, or nullopt when it is. Refused:
// empty text, control characters, a ';', comments, strings, compiler
// directives or macros, escaped identifiers, event controls and delays
// ('@', '#'), parentheses, brackets and braces that do not balance, words
// that open or close a statement, block, declaration or formal statement
// (`end`, `assume`, `always`, ...), and assignments or increments.
std::optional<std::string> expression_fault(std::string_view text);

// A short lower-case label: [a-z][a-z0-9_]* (ASCII only).
bool is_lower_label(std::string_view text);

// A plain (not escaped) Verilog identifier: [A-Za-z_][A-Za-z0-9_$]*, ASCII
// only. The two character classes, for code that reads names out of text.
constexpr bool identifier_start(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
constexpr bool identifier_char(char32_t c) { return identifier_start(c) || (c >= '0' && c <= '9') || c == '$'; }
bool is_plain_identifier(std::string_view text);

}  // namespace orvane
