// The value of an expression of a yosys syntax tree (yosys_ast.hpp) as a
// Verilog simulator computes it: two-valued bits of at most 64, with the
// widths and signedness of the language (operands extended to the width of
// their context, signed only where every operand is). What the check of
// simulation against synthesis needs to run loops and branches whose
// conditions are known: literals, the parameters, and the variables the
// block has given known values.
//
// Followed: constants without x or z, identifiers without a select, unary
// + - ~ !, + - * & | ^ ~^, the comparisons, && ||, the shifts, ?:, $signed,
// $unsigned. Anything else, a value wider than 64 bits or an identifier whose
// value is unknown makes the expression unknown.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "yosys_ast.hpp"

namespace orvane::ast_value {

struct Value {
    uint64_t bits = 0;  // the low `width` bits, the others 0
    int width = 32;     // 1 .. 64
    bool is_signed = false;
    // Signed as a simulator reads it, unsigned as yosys reads it: a parameter
    // of no declared type set from outside, which a simulator takes as an
    // integer and yosys's chparam as unsigned. An expression that reads one
    // is known only where both readings give the same bits.
    bool either_sign = false;

    // The value as a number, by its own signedness.
    int64_t number() const;
};

// The value an identifier holds, or nullopt when unknown.
using Lookup = std::function<std::optional<Value>(const yosys_ast::Node& identifier)>;

// The expression's value at its own width and signedness.
std::optional<Value> evaluate(const yosys_ast::Tree& tree, const yosys_ast::Node& expr, const Lookup& lookup);

// The value an assignment of `expr` gives a variable of `width` bits and
// that signedness (evaluated at the wider of the two, then cut).
std::optional<Value> assigned(const yosys_ast::Tree& tree, const yosys_ast::Node& expr, const Lookup& lookup,
                              int width, bool is_signed);

// Which item of a case statement runs: `labels` lists each item's labels
// (empty for default), in order. The selector and every label are compared
// at the width of the widest and signed only if all are, as a simulator
// does. nullopt when a value is unknown; -1 when no item runs.
std::optional<int> case_item(const yosys_ast::Tree& tree, const yosys_ast::Node& selector,
                             const std::vector<std::vector<const yosys_ast::Node*>>& labels, const Lookup& lookup);

// A value as it stands in a yosys script or a parameter override: a decimal
// integer (32 bits, signed) or a Verilog number literal ("4'b0011", "'hff",
// "8'sd5") without x or z. nullopt for anything else.
std::optional<Value> number_text(const std::string& text);

// `v` cut or extended (by its own signedness) to `width` bits and given that
// signedness.
Value resized(const Value& v, int width, bool is_signed);

}  // namespace orvane::ast_value
