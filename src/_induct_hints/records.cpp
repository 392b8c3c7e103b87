// The three value records of the generator, the customer-facing assumption
// line of a closed result, and the theorem registry that would mark a bridge
// as proved. Nothing is registered, so every bridge stays an assumption.
#include "args.hpp"
#include "host.hpp"
#include "induct_hints.hpp"
#include "record.hpp"

namespace orvane::induct {

using namespace orvane::pyx;

namespace {

Kept g_candidate, g_attempt, g_result;

// Appended to an assumption line whose bridge no theorem proves.
constexpr const char* kUnprovenMarker = "  [UNPROVEN \u2014 assumed; v0 D-spike]";

py::str text_of(py::handle v) { return py::str(v); }

// assumption_stack(): no line unless closed with a chosen candidate; else the
// candidate's "label: expression" and its proof status.
py::list assumption_stack(py::object self) {
    py::list lines;
    py::object chosen = self.attr("chosen");
    if (!truthy(self.attr("closed")) || chosen.is_none()) return lines;
    py::list parts;
    parts.append(text_of(chosen.attr("label")));
    parts.append(py::str(": "));
    parts.append(text_of(chosen.attr("sv_expression")));
    py::object ref = chosen.attr("proves_obligation");
    if (ref.is_none()) {
        parts.append(py::str(kUnprovenMarker));
    } else {
        parts.append(py::str("  [proved by "));
        parts.append(text_of(ref));
        parts.append(py::str("]"));
    }
    lines.append(py::str("").attr("join")(parts));
    return lines;
}

py::dict candidate_to_dict(py::handle c) {
    py::dict d;
    for (const char* key : {"sv_expression", "label", "rationale", "proves_obligation"}) d[key] = c.attr(key);
    return d;
}

// The registered theorem for the property stamped onto the candidate; with no
// theorem the very same candidate comes back.
py::object stamp_proves_obligation(py::object candidate, py::handle target_property) {
    py::object registry = late(kModuleName, "_CANONICAL_BRIDGE_THEOREMS");
    py::object ref = registry.attr("get")(target_property);
    if (ref.is_none()) return candidate;
    return candidate_type()(candidate.attr("sv_expression"), candidate.attr("label"), candidate.attr("rationale"),
                            ref);
}

}  // namespace

py::object candidate_type() { return g_candidate.get(); }
py::object attempt_type() { return g_attempt.get(); }
py::object result_type() { return g_result.get(); }

void register_records(py::module_& m) {
    make_record_type(g_candidate, m, "InvariantCandidate",
                     {field("sv_expression"), field("label"), field("rationale"), field("proves_obligation", py::none())});
    make_record_type(g_attempt, m, "InductHintsAttempt",
                     {field("candidate"), field("closed_target_property"), field("new_verdict_reason"),
                      field("counter_example_text", py::none())});
    py::object result = make_record_type(g_result, m, "InductHintsResult",
                                         {field("closed"), field("target_property"), field("chosen"),
                                          field_new_list("attempts"), field("halt_reason", py::str("")),
                                          field("run_id", py::none())});
    add_plain_method(result, "assumption_stack", [](py::object self) { return assumption_stack(self); });

    // Target property -> reference of the kernel-checked theorem that proves
    // its bridge. Empty: no bridge is proved, each one is only assumed.
    m.attr("_CANONICAL_BRIDGE_THEOREMS") = py::dict();

    m.def("_stamp_proves_obligation", [](py::args a, py::kwargs k) {
        static Signature sig("_stamp_proves_obligation", {arg("candidate"), arg("target_property")});
        Bound b(sig, a, k);
        expect_str(b["target_property"], "target_property");
        return stamp_proves_obligation(b["candidate"], b["target_property"]);
    });
    m.def("_candidate_to_dict", [](py::args a, py::kwargs k) {
        static Signature sig("_candidate_to_dict", {arg("c")});
        Bound b(sig, a, k);
        return candidate_to_dict(b["c"]);
    });
}

}  // namespace orvane::induct
