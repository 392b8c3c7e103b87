/*
 * Works out the value of a Verilog expression held as a yosys syntax tree, in words of at most 64
 * bits, and gives nullopt wherever it cannot be sure. A Reading goes over the tree twice: type()
 * finds width and signedness from the leaves up, then value() hands the resulting context back
 * down to the operands. Identifiers get their values from the caller's lookup. both_readings
 * repeats the work with yosys's view of signs when a value of either sign was met, and keeps only
 * what both views agree on. number_text stands apart and turns literal text into the same Value
 * form.
 */
#include "ast_value.hpp"

#include <algorithm>
#include <cctype>
#include <climits>

namespace orvane::ast_value {

namespace {

using yosys_ast::Node;
using yosys_ast::Tree;

// Every value is held in one uint64_t, so anything wider is refused, not truncated.
constexpr int kMaxWidth = 64;
// Bounds the recursion of type() and value(); a deeper expression gives nullopt instead of
// exhausting the stack.
constexpr int kMaxDepth = 64;

// Width 64 is a case of its own because shifting a 64-bit word by 64 is undefined in C++.
uint64_t mask(int width) { return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }

// Needs a width from 1 to 64; look() and the CONSTANT case of type() refuse anything else before
// it gets here.
bool msb(uint64_t bits, int width) { return (bits >> (width - 1)) & 1; }

// `bits` of `width` extended to `to` bits: with the sign when `is_signed`.
uint64_t extend(uint64_t bits, int width, int to, bool is_signed) {
    // Bits above the width are dropped first, so stray high bits cannot leak into the result. Four
    // bits 1010 extended to 8 give 0xFA signed and 0x0A unsigned; with `to` below the width the
    // value is simply cut.
    bits &= mask(width);
    if (is_signed && width < to && msb(bits, width)) bits |= mask(to) & ~mask(width);
    return bits & mask(to);
}

int64_t as_signed(uint64_t bits, int width) { return static_cast<int64_t>(extend(bits, width, 64, true)); }

struct Type {
    int width = 1;
    bool is_signed = false;
};

// One unsigned operand makes the whole expression unsigned, as in Verilog: signed 4 bits with
// unsigned 8 bits gives unsigned 8 bits.
Type combined(Type a, Type b) { return {std::max(a.width, b.width), a.is_signed && b.is_signed}; }

bool one_of(const std::string& t, std::initializer_list<const char*> types) {
    for (const char* x : types)
        if (t == x) return true;
    return false;
}

bool is_comparison(const std::string& t) { return one_of(t, {"LT", "LE", "GT", "GE", "EQ", "NE", "EQX", "NEX"}); }
bool is_boolean(const std::string& t) { return one_of(t, {"LOGIC_AND", "LOGIC_OR", "LOGIC_NOT", "REDUCE_BOOL", "REDUCE_OR"}); }
bool is_binary(const std::string& t) {
    return one_of(t, {"ADD", "SUB", "MUL", "BIT_AND", "BIT_OR", "BIT_XOR", "BIT_XNOR"});
}
bool is_shift(const std::string& t) { return one_of(t, {"SHIFT_LEFT", "SHIFT_RIGHT", "SHIFT_SLEFT", "SHIFT_SRIGHT"}); }

// One reading of an expression: a simulator's (values of either sign read
// signed) or yosys's (read unsigned).
class Reading {
public:
    Reading(const Tree& tree, const Lookup& lookup, bool yosys) : t_(tree), lookup_(lookup), yosys_(yosys) {}

    // Set by look(), so type() alone can raise it, even for an operand whose value is never
    // computed. It is not reset, hence a fresh Reading for each pass.
    bool saw_either = false;  // a value of either sign was read

    // Gives the width and signedness an expression has by itself, before any context widens it.
    // The entry points call it before value(), which relies on the operand counts checked here.
    std::optional<Type> type(const Node& n, int depth = 0) {
        if (depth > kMaxDepth) return std::nullopt;
        const std::string& k = n.type;
        auto arg = [&](size_t i) { return i < n.children.size() ? type(t_.child(n, i), depth + 1) : std::nullopt; };
        if (k == "CONSTANT") {
            // A constant with any x or z bit has no value here, so the whole expression around it
            // gives nullopt.
            if (n.bits.empty() || n.bits.size() > kMaxWidth || n.bits.find_first_not_of("01") != std::string::npos)
                return std::nullopt;
            return Type{static_cast<int>(n.bits.size()), n.is_signed};
        }
        if (k == "IDENTIFIER") {
            std::optional<Value> v = look(n);
            if (!v) return std::nullopt;
            return Type{v->width, v->is_signed};
        }
        if (k == "NEG" || k == "POS" || k == "BIT_NOT" || k == "SELFSZ") return n.children.size() == 1 ? arg(0) : std::nullopt;
        if (k == "TO_SIGNED" || k == "TO_UNSIGNED") {
            auto a = n.children.size() == 1 ? arg(0) : std::nullopt;
            // Only the signedness changes; the width stays that of the operand.
            if (a) a->is_signed = k == "TO_SIGNED";
            return a;
        }
        if (is_binary(k)) {
            auto a = arg(0), b = arg(1);
            if (n.children.size() != 2 || !a || !b) return std::nullopt;
            return combined(*a, *b);
        }
        if (is_comparison(k) || k == "LOGIC_AND" || k == "LOGIC_OR") {
            // The operands do not shape the one-bit result, but one without a type must still fail
            // the expression.
            if (n.children.size() != 2 || !arg(0) || !arg(1)) return std::nullopt;
            return Type{1, false};
        }
        if (k == "LOGIC_NOT" || k == "REDUCE_BOOL" || k == "REDUCE_OR") {
            if (n.children.size() != 1 || !arg(0)) return std::nullopt;
            return Type{1, false};
        }
        if (is_shift(k)) {
            // The shift amount needs a type but adds nothing to the result's width or sign, which
            // come from the left operand alone.
            if (n.children.size() != 2 || !arg(1)) return std::nullopt;
            return arg(0);
        }
        if (k == "TERNARY") {
            auto a = arg(1), b = arg(2);
            if (n.children.size() != 3 || !arg(0) || !a || !b) return std::nullopt;
            return combined(*a, *b);
        }
        return std::nullopt;
    }

    // The value of `n` in a context of `width` bits, signed or not.
    std::optional<uint64_t> value(const Node& n, int width, bool is_signed, int depth = 0) {
        if (depth > kMaxDepth) return std::nullopt;
        const std::string& k = n.type;
        const uint64_t m = mask(width);
        auto arg = [&](size_t i, int w, bool s) {
            return i < n.children.size() ? value(t_.child(n, i), w, s, depth + 1) : std::nullopt;
        };
        // A child at its own width and signedness.
        auto own = [&](size_t i) -> std::optional<std::pair<uint64_t, Type>> {
            if (i >= n.children.size()) return std::nullopt;
            auto ty = type(t_.child(n, i), depth + 1);
            if (!ty) return std::nullopt;
            auto v = value(t_.child(n, i), ty->width, ty->is_signed, depth + 1);
            if (!v) return std::nullopt;
            return std::make_pair(*v, *ty);
        };
        if (k == "CONSTANT") {
            auto ty = type(n, depth);
            if (!ty) return std::nullopt;
            uint64_t bits = 0;
            // The string has its most significant bit first: "0110" builds up 0, 1, 3, 6.
            for (char b : n.bits) bits = (bits << 1) | (b == '1');
            // Extension follows the signedness of the context, not the constant's own: signed 1111
            // in an unsigned 8-bit context becomes 0x0F, in a signed one 0xFF.
            return extend(bits, ty->width, width, is_signed);
        }
        if (k == "IDENTIFIER") {
            std::optional<Value> v = look(n);
            if (!v) return std::nullopt;
            return extend(v->bits, v->width, width, is_signed);
        }
        if (k == "POS") return arg(0, width, is_signed);
        if (k == "NEG" || k == "BIT_NOT") {
            auto a = arg(0, width, is_signed);
            if (!a) return std::nullopt;
            return (k == "NEG" ? uint64_t{0} - *a : ~*a) & m;
        }
        if (k == "SELFSZ" || k == "TO_SIGNED" || k == "TO_UNSIGNED") {
            // The operand is evaluated at its own width, shielded from the context, and only the
            // finished result is extended. An outer width therefore cannot preserve a carry lost
            // inside.
            auto a = own(0);
            if (!a) return std::nullopt;
            return extend(a->first, a->second.width, width, is_signed);
        }
        if (is_binary(k)) {
            auto a = arg(0, width, is_signed), b = arg(1, width, is_signed);
            if (!a || !b) return std::nullopt;
            if (k == "ADD") return (*a + *b) & m;
            if (k == "SUB") return (*a - *b) & m;
            if (k == "MUL") return (*a * *b) & m;
            if (k == "BIT_AND") return *a & *b;
            if (k == "BIT_OR") return *a | *b;
            if (k == "BIT_XOR") return *a ^ *b;
            return ~(*a ^ *b) & m;
        }
        if (is_comparison(k)) {
            if (n.children.size() != 2) return std::nullopt;
            auto ta = type(t_.child(n, 0), depth + 1), tb = type(t_.child(n, 1), depth + 1);
            if (!ta || !tb) return std::nullopt;
            // The operands form a context of their own, independent of the one around the
            // comparison. Signed 4-bit 1111 against unsigned 8-bit 1 is compared unsigned as 15
            // and 1, so LT is false although the first reads as -1 alone.
            const Type c = combined(*ta, *tb);
            auto a = arg(0, c.width, c.is_signed), b = arg(1, c.width, c.is_signed);
            if (!a || !b) return std::nullopt;
            bool r = false;
            if (k == "EQ" || k == "EQX") r = *a == *b;
            else if (k == "NE" || k == "NEX") r = *a != *b;
            else if (c.is_signed) {
                const int64_t x = as_signed(*a, c.width), y = as_signed(*b, c.width);
                r = k == "LT" ? x < y : k == "LE" ? x <= y : k == "GT" ? x > y : x >= y;
            } else {
                r = k == "LT" ? *a < *b : k == "LE" ? *a <= *b : k == "GT" ? *a > *b : *a >= *b;
            }
            return uint64_t{r};
        }
        if (is_boolean(k)) {
            auto a = own(0);
            if (!a) return std::nullopt;
            if (k == "LOGIC_NOT") return uint64_t{a->first == 0};
            if (k == "REDUCE_BOOL" || k == "REDUCE_OR") return uint64_t{a->first != 0};
            // There is no short cut: a right operand without a value fails the expression even
            // when the left one already settles it.
            auto b = own(1);
            if (!b) return std::nullopt;
            return uint64_t{k == "LOGIC_AND" ? a->first != 0 && b->first != 0 : a->first != 0 || b->first != 0};
        }
        if (is_shift(k)) {
            // The left operand is widened to the context before shifting, so 4-bit 1100 shifted
            // left by one in an 8-bit context gives 0x18 and keeps its top bit.
            auto a = arg(0, width, is_signed);
            auto s = own(1);  // the amount is read unsigned
            if (!a || !s) return std::nullopt;
            const uint64_t by = s->first;
            const bool left = k == "SHIFT_LEFT" || k == "SHIFT_SLEFT";
            // Sign fill needs both the arithmetic operator and a signed context; in an unsigned
            // context SHIFT_SRIGHT fills with zeros.
            const bool fill = k == "SHIFT_SRIGHT" && is_signed && msb(*a, width);
            // Amounts of the full width or more are settled here, since the C++ shifts below would
            // be undefined from 64 on.
            if (by >= static_cast<uint64_t>(width)) return left || !fill ? uint64_t{0} : m;
            if (left) return (*a << by) & m;
            // For 0xF0 at width 8 shifted by 2 with fill, the parts are 0x3C and 0xC0, together
            // 0xFC.
            return (*a >> by) | (fill ? m & ~(m >> by) : 0);
        }
        if (k == "TERNARY") {
            auto c = own(0);
            if (!c) return std::nullopt;
            // Only the chosen branch is evaluated, but type() has already visited both, so an
            // identifier without a value in the other branch still fails the expression.
            return arg(c->first != 0 ? 1 : 2, width, is_signed);
        }
        return std::nullopt;
    }

private:
    std::optional<Value> look(const Node& id) {
        if (!id.children.empty()) return std::nullopt;  // a select
        std::optional<Value> v = lookup_(id);
        if (!v || v->width < 1 || v->width > kMaxWidth) return std::nullopt;
        v->bits &= mask(v->width);
        if (v->either_sign) {
            saw_either = true;
            // A simulator's reading takes such a value as signed and yosys's as unsigned; this is
            // the single point where the two readings part.
            v->is_signed = !yosys_;
        }
        return v;
    }

    // Tree and lookup are held by reference and must outlive the Reading.
    const Tree& t_;
    const Lookup& lookup_;
    bool yosys_;
};

// `f(reading)` in a simulator's reading, and in yosys's where a value of
// either sign was read: nullopt unless both agree.
template <typename F>
auto both_readings(const Tree& tree, const Lookup& lookup, F f) -> decltype(f(std::declval<Reading&>())) {
    Reading sim(tree, lookup, false);
    auto a = f(sim);
    // Without a value of either sign the second reading would repeat the first, so its result
    // stands, failure included.
    if (!a || !sim.saw_either) return a;
    Reading yosys(tree, lookup, true);
    auto b = f(yosys);
    if (!b || !(*a == *b)) return std::nullopt;
    return a;
}

}  // namespace

// Bits 1111 of width 4 give -1 when signed and 15 when not.
int64_t Value::number() const { return is_signed ? as_signed(bits, width) : static_cast<int64_t>(bits & mask(width)); }

Value resized(const Value& v, int width, bool is_signed) {
    // The extension follows the sign of the source, and the requested sign only labels the result:
    // signed 4-bit 1000 resized to unsigned 8 bits is 0xF8.
    return Value{extend(v.bits, v.width, width, v.is_signed), width, is_signed, false};
}

std::optional<Value> evaluate(const Tree& tree, const Node& expr, const Lookup& lookup) {
    // Each reading gives bits, width and signedness; the signedness may
    // differ where it is of either sign.
    struct Result {
        uint64_t bits;
        int width;
        bool is_signed;
        // Signedness is left out, so that readings differing in sign alone still agree;
        // signs_differ records that difference.
        bool operator==(const Result& o) const { return bits == o.bits && width == o.width; }
    };
    bool signs_differ = false;
    std::optional<Result> sim_result;
    auto r = both_readings(tree, lookup, [&](Reading& rd) -> std::optional<Result> {
        auto ty = rd.type(expr);
        if (!ty) return std::nullopt;
        auto v = rd.value(expr, ty->width, ty->is_signed);
        if (!v) return std::nullopt;
        Result res{*v, ty->width, ty->is_signed};
        // The simulator's reading runs first and fills sim_result; a second call can only be
        // yosys's, which is compared with it.
        if (!sim_result) sim_result = res;
        else signs_differ = sim_result->is_signed != res.is_signed;
        return res;
    });
    if (!r) return std::nullopt;
    // Signed to a simulator and unsigned to yosys: of either sign again.
    if (signs_differ && !(sim_result->is_signed)) return std::nullopt;
    return Value{r->bits, r->width, r->is_signed, signs_differ};
}

std::optional<Value> assigned(const Tree& tree, const Node& expr, const Lookup& lookup, int width, bool is_signed) {
    if (width < 1 || width > kMaxWidth) return std::nullopt;
    auto bits = both_readings(tree, lookup, [&](Reading& rd) -> std::optional<uint64_t> {
        auto ty = rd.type(expr);
        if (!ty) return std::nullopt;
        // The target's width joins the context, so carries survive: 4-bit 15 + 1 assigned to 8
        // bits is 16, while evaluate() gives 0. The sign comes from the expression, not from the
        // target.
        auto v = rd.value(expr, std::max(width, ty->width), ty->is_signed);
        if (!v) return std::nullopt;
        // Cutting before the readings are compared means they need to agree only on the bits
        // stored. A 4-bit 1111 of either sign passes for a 4-bit target, but fails for an 8-bit
        // one, where it is 0xFF or 0x0F.
        return *v & mask(width);
    });
    if (!bits) return std::nullopt;
    return Value{*bits, width, is_signed, false};
}

std::optional<int> case_item(const Tree& tree, const Node& selector,
                             const std::vector<std::vector<const Node*>>& labels, const Lookup& lookup) {
    // Gives the index of the first matching item, that of the item without labels if none matches,
    // or -1 if there is no such item either. nullopt means that the choice is not known, which
    // callers must keep apart from -1.
    return both_readings(tree, lookup, [&](Reading& rd) -> std::optional<int> {
        auto ts = rd.type(selector);
        if (!ts) return std::nullopt;
        Type c = *ts;
        for (const auto& item : labels)
            for (const Node* l : item) {
                auto tl = rd.type(*l);
                if (!tl) return std::nullopt;
                // Selector and labels share one context, so a single unsigned label changes every
                // comparison. Signed 4-bit 1111 matches signed 8-bit 11111111, but no longer does
                // once another label is unsigned, as it then widens to 0x0F.
                c = combined(c, *tl);
            }
        auto s = rd.value(selector, c.width, c.is_signed);
        if (!s) return std::nullopt;
        int fallback = -1;
        for (size_t i = 0; i < labels.size(); ++i) {
            // The item without labels is only remembered, since a later item may still match.
            if (labels[i].empty() && fallback < 0) fallback = static_cast<int>(i);
            for (const Node* l : labels[i]) {
                auto v = rd.value(*l, c.width, c.is_signed);
                if (!v) return std::nullopt;
                if (*v == *s) return static_cast<int>(i);
            }
        }
        return fallback;
    });
}

std::optional<Value> number_text(const std::string& text) {
    const std::string s = text;
    if (s.empty()) return std::nullopt;
    const size_t tick = s.find('\'');
    if (tick == std::string::npos) {
        size_t i = s[0] == '-' ? 1 : 0;
        // At most 12 digits keep the sum below well inside int64_t; the 32-bit range is checked
        // afterwards.
        if (i == s.size() || s.size() - i > 12) return std::nullopt;
        int64_t v = 0;
        for (; i < s.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        if (s[0] == '-') v = -v;
        if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
        // A plain decimal is a signed 32-bit value, so -5 is kept as 0xFFFFFFFB.
        return Value{static_cast<uint64_t>(v) & mask(32), 32, true, false};
    }
    // A based literal without a size, such as 'hFF, takes 32 bits.
    int width = 32;
    if (tick > 0) {
        if (tick > 2) return std::nullopt;
        width = 0;
        for (size_t i = 0; i < tick; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
            width = width * 10 + (s[i] - '0');
        }
        if (width < 1 || width > kMaxWidth) return std::nullopt;
    }
    size_t i = tick + 1;
    bool is_signed = false;
    if (i < s.size() && (s[i] == 's' || s[i] == 'S')) is_signed = true, ++i;
    if (i >= s.size()) return std::nullopt;
    const char base = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i++])));
    const int radix = base == 'b' ? 2 : base == 'o' ? 8 : base == 'd' ? 10 : base == 'h' ? 16 : 0;
    if (!radix) return std::nullopt;
    uint64_t v = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        if (s[i] == '_') continue;
        const int c = std::tolower(static_cast<unsigned char>(s[i]));
        const int d = std::isdigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 99;
        if (d >= radix) return std::nullopt;  // x, z, ? or no digit of the base
        // Tests for overflow before multiplying, because a wrapped value could pass the width
        // check at the end.
        if (v > (~uint64_t{0} - static_cast<uint64_t>(d)) / static_cast<uint64_t>(radix)) return std::nullopt;
        v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
        any = true;
    }
    // A literal too large for its size is refused, not cut: 4'd16 gives nullopt, as 16 exceeds 15.
    if (!any || v > mask(width)) return std::nullopt;
    return Value{v, width, is_signed, false};
}

}  // namespace orvane::ast_value
