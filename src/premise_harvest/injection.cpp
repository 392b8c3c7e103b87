// Assertion injection: a copy of a source text whose target module ends with
// a reset-guarded immediate assertion of the mined expression, in the form
// that both yosys and EBMC read.
//
// The expression is the model's text, so it is injected only when it is one
// expression: nothing in it may end the statement, open a comment or a
// string, name a statement keyword (`assume`, `end`, ...), assign a value, or
// leave a parenthesis or bracket open or closed too often.
#include <vector>

#include "args.hpp"
#include "host.hpp"
#include "premise.hpp"
#include "regex.hpp"
#include "text.hpp"

namespace orvane::premise {

using namespace orvane::pyx;

namespace {

// A clocked property wrapper the model may still send: rising edge on one
// signal, an optional disable clause on one (possibly negated) signal.
const Regex& wrapped_re() {
    static const Regex re(
        "assert\\s+property\\s*\\(\\s*@\\s*\\(\\s*posedge\\s+\\w+\\s*\\)\\s*"
        "(?:disable\\s+iff\\s*\\(\\s*!?\\w+\\s*\\)\\s*)?(.+)\\)",
        Regex::DOTALL);
    return re;
}

const Regex& plain_ident_re() {
    static const Regex re("[A-Za-z_][A-Za-z0-9_$]*");
    return re;
}

// Words that begin or end statements, blocks, declarations or formal
// statements. None of them can appear inside an expression.
constexpr std::string_view kStatementWords[] = {
    "always",     "always_comb", "always_ff",  "always_latch", "assert",      "assign",     "assume",
    "automatic",  "begin",       "bind",       "case",         "casex",       "casez",      "class",
    "cover",      "deassign",    "defparam",   "disable",      "else",        "end",        "endcase",
    "endclass",   "endfunction", "endgenerate", "endinterface", "endmodule",  "endpackage", "endprogram",
    "endproperty", "endsequence", "endtask",   "expect",       "export",      "final",      "for",
    "force",      "forever",     "fork",       "function",     "generate",    "genvar",     "if",
    "import",     "initial",     "integer",    "interface",    "join",        "join_any",   "join_none",
    "localparam", "logic",       "module",     "package",      "parameter",   "program",    "property",
    "reg",        "release",     "repeat",     "restrict",     "return",      "sequence",    "task",
    "wait",       "while",       "wire",
};

bool is_statement_word(std::string_view w) {
    for (auto k : kStatementWords)
        if (k == w) return true;
    return false;
}

bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '$'; }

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
    if (contains(s, "++") || contains(s, "--")) return true;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '=') continue;
        if (i + 1 < s.size() && s[i + 1] == '=') {  // a comparison run
            while (i + 1 < s.size() && s[i + 1] == '=') ++i;
            continue;
        }
        const char p = i > 0 ? s[i - 1] : '\0';
        if (p == '!') continue;
        if ((p == '<' || p == '>') && !(i > 1 && s[i - 2] == p)) continue;
        return true;
    }
    return false;
}

}  // namespace

std::optional<size_t> target_module_end(std::string_view rtl, std::string_view target) {
    const Regex mod_re("(\\bmodule\\s+" + Regex::escape(target) + "\\b.*?)(\\bendmodule\\b)", Regex::DOTALL);
    auto m = mod_re.search(rtl);
    if (!m) return std::nullopt;
    return m->start(2);
}

bool uses_word(std::string_view rtl, std::string_view name) {
    const Regex word("\\b" + Regex::escape(name) + "\\b");
    return word.search(rtl).has_value();
}

std::optional<std::string> expression_fault(std::string_view s) {
    if (strip_ascii(s).empty()) return "the expression is empty";
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return "it holds a control character";
    if (contains(s, ";")) return "a ';' would end the statement";
    if (contains(s, "//") || contains(s, "/*") || contains(s, "*/")) return "it holds a comment";
    if (contains(s, "\"")) return "it holds a string";
    if (contains(s, "`")) return "it holds a compiler directive or macro";
    if (contains(s, "\\")) return "it holds an escaped identifier";
    if (contains(s, "@") || contains(s, "#")) return "it holds an event control or a delay";
    if (auto f = bracket_fault(s)) return f;
    for (size_t i = 0; i < s.size();) {
        const bool word_start = ident_start(s[i]) && (i == 0 || !(ident_char(s[i - 1]) || s[i - 1] == '\''));
        if (!word_start) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && ident_char(s[j])) ++j;
        const std::string_view w = s.substr(i, j - i);
        if (is_statement_word(w)) return "it holds the keyword '" + std::string(w) + "'";
        i = j;
    }
    if (assigns(s)) return "it assigns a value";
    return std::nullopt;
}

py::str clean_expression(py::handle sva_text) {
    py::str s = py::str(sva_text).attr("strip")();
    s = py::str(s.attr("rstrip")(";")).attr("strip")();
    const std::string text = s;
    if (auto m = wrapped_re().match(text)) return py::str(py::str(m->group(1)).attr("strip")());
    return s;
}

namespace {

py::object inject_assertion(py::args args, py::kwargs kwargs) {
    static Signature sig("_inject_assertion_into_module",
                         {arg("rtl_text"), arg("target_module"), arg("assertion_label"), arg("sva_text"),
                          arg("reset_port", py::str("reset_n"))});
    Bound b(sig, args, kwargs);
    for (const char* name : {"rtl_text", "target_module", "assertion_label", "sva_text", "reset_port"})
        expect_str(b[name], name);
    const std::string rtl = py::str(b["rtl_text"]);
    auto end = target_module_end(rtl, std::string(py::str(b["target_module"])));
    if (!end) return b["rtl_text"];

    const std::string label = py::str(b["assertion_label"]);
    const std::string reset = py::str(b["reset_port"]);
    const std::string expr = clean_expression(b["sva_text"]);
    if (!plain_ident_re().fullmatch(label))
        throw py::value_error("assertion label must be a plain identifier, got " + std::string(py::repr(b["assertion_label"])));
    if (auto f = expression_fault(expr))
        throw py::value_error("assertion " + label + " is not one expression (" + *f + "): " + expr);
    if (!reset.empty())
        if (auto f = expression_fault(reset))
            throw py::value_error("reset guard of assertion " + label + " is not one expression (" + *f + "): " + reset);

    const std::string guard = reset.empty() ? "" : "if (" + reset + ") ";
    std::string insertion = "\n  // [premise_harvest] injected assertion " + label + "\n  always @(*) begin\n    " +
                            guard + label + "_check : assert (" + expr + ");\n  end\n";
    std::string out;
    out.reserve(rtl.size() + insertion.size());
    out.append(rtl, 0, *end);
    out += insertion;
    out.append(rtl, *end, std::string::npos);
    return py::str(out);
}

}  // namespace

void register_injection(py::module_& m) { m.def("_inject_assertion_into_module", &inject_assertion); }

}  // namespace orvane::premise
