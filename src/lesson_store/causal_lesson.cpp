// The transferable lesson a refutation teaches, by fixed keyword rules.
#include "args.hpp"
#include "lesson_store.hpp"
#include "text.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

namespace {

// Each keyword is tested on its own against the lower-cased reason, so several findings can be
// joined, in the fixed order equivalence, timing, counterexample. With class "retiming", reason
// "Timing and equivalence failed" and no summary, the result is "retiming breaks functional
// equivalence; retiming violates timing constraints".
py::object extract_causal_lesson(py::handle cls, py::handle reason, py::handle cex) {
    expect_str(cls, "transformation_class");
    expect_str(reason, "refutation_reason");
    expect_str(cex, "counterexample_summary");
    // An empty reason gives None even when a counterexample summary was passed.
    if (PyUnicode_GET_LENGTH(reason.ptr()) == 0) return py::none();
    py::object low = reason.attr("lower")();
    bool have_cex = PyUnicode_GET_LENGTH(cex.ptr()) > 0;
    std::string c = utf8(cls);
    std::vector<std::string> parts;
    if (pyx::contains(low, "equivalence")) parts.push_back(c + " breaks functional equivalence");
    if (pyx::contains(low, "timing")) parts.push_back(c + " violates timing constraints");
    // A non-empty summary counts as a counterexample even if the reason never mentions one, so the
    // plain "refuted" text appears only when there is no summary either.
    if (pyx::contains(low, "counterexample") || have_cex) parts.push_back("formal counterexample exists");
    if (parts.empty()) parts.push_back(c + " refuted");
    std::string out = join(parts, "; ");
    if (have_cex) out += ". Evidence: " + utf8(str_prefix(cex, 200));
    return to_text(out);
}

}  // namespace

void register_causal_lesson(py::module_& m) {
    static Signature sig("extract_causal_lesson",
                         {arg("transformation_class"), arg("refutation_reason"), arg("counterexample_summary")});
    m.def("extract_causal_lesson", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        return extract_causal_lesson(b["transformation_class"], b["refutation_reason"], b["counterexample_summary"]);
    });
}

}  // namespace orvane::lesson
