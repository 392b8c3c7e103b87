// Assertion injection: a copy of a source text whose target module ends with
// a reset-guarded immediate assertion of the mined expression, in the form
// that both yosys and EBMC read.
//
// The expression is the model's text, so it is injected only when it is one
// expression: nothing in it may end the statement, open a comment or a
// string, name a statement keyword (`assume`, `end`, ...), assign a value, or
// leave a parenthesis or bracket open or closed too often.
#include "args.hpp"
#include "host.hpp"
#include "premise.hpp"
#include "regex.hpp"
#include "sv_expression.hpp"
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
    if (!is_plain_identifier(label))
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
