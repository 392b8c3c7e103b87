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

}  // namespace orvane
