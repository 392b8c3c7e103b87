// Engine selection and the classification of engine verdicts into
// (result, diagnostic class) pairs.
#include "args.hpp"
#include "host.hpp"
#include "stages.hpp"

namespace orvane::stages {

namespace {

using pyx::arg;
using pyx::Signature;

// The verdict pairs, created once at load and shared by every call.
struct Pairs {
    py::object fail_cex, pass_proved, pass_plain, inconc_bmc, inconc_empty, inconc_missing_inv, inconc_kind;
};
Pairs* pairs = nullptr;

py::object pair(const char* result, const char* diag) {
    return py::make_tuple(py::str(result), diag ? py::object(py::str(diag)) : py::object(py::none()));
}

py::object count_from(py::handle obj, const char* name) {
    py::object v = pyx::attr_or(obj, name, py::none());
    if (!truthy(v)) return py::int_(0);
    return v;
}

// "sequential" when the block has a clock port (the model-checking path),
// else "combo" (the combinational run).
py::str select_engine(const py::dict& sig) {
    py::object clock = pyx::dict_get(sig, "clock_port");
    return py::str(truthy(clock) ? "sequential" : "combo");
}

// A property verdict map as (result, diagnostic class): any REFUTED fails,
// all PROVED passes, anything else (or nothing) is inconclusive.
py::object classify_bmc_outcome(const py::dict& verdicts) {
    if (verdicts.empty()) return pairs->inconc_empty;
    // Every value is turned into upper-case text before any is compared.
    std::vector<py::object> upper;
    for (auto item : py::iter(verdicts.attr("values")())) upper.push_back(py::str(item).attr("upper")());
    for (const auto& u : upper)
        if (pyx::equals(u, "REFUTED")) return pairs->fail_cex;
    for (const auto& u : upper)
        if (!pyx::equals(u, "PROVED")) return pairs->inconc_bmc;
    return pairs->pass_proved;
}

// The proved / refuted / inconclusive flags of an EBMC run: a refutation
// wins, an open property keeps it inconclusive.
py::object diagnose_ebmc_outcome(bool proved, bool refuted, bool open) {
    if (refuted) return pairs->fail_cex;
    if (open) return pairs->inconc_missing_inv;
    if (proved) return pairs->pass_plain;
    return pairs->inconc_kind;
}

// An EBMC result through the host's shared verdict classifier.
py::object iteration_outcome_from_bmc_result(py::handle r) {
    py::object classify = from_import("orvane.verdict_invariants", "classify_property_verdicts");
    py::object verdicts = pyx::attr_or(r, "property_verdicts", py::none());
    py::object proved = count_from(r, "proved");
    py::object refuted = count_from(r, "refuted");
    py::object unknown = count_from(r, "unknown");
    py::object c = classify(verdicts, py::arg("aggregate_proved") = proved, py::arg("aggregate_refuted") = refuted,
                            py::arg("aggregate_unknown") = unknown);
    if (pyx::equals(c.attr("status"), "refuted")) return pairs->fail_cex;
    if (pyx::equals(c.attr("status"), "proved")) return pairs->pass_plain;
    if (pyx::equals(c.attr("reason"), "no_properties")) return pairs->inconc_empty;
    return pairs->inconc_missing_inv;
}

}  // namespace

void register_engine_select(py::module_& m) {
    pairs = new Pairs{pair("FAIL", "bmc_counterexample"),        pair("PASS", "bmc_proved"),
                      pair("PASS", nullptr),                     pair("INCONCLUSIVE", "bmc_inconclusive"),
                      pair("INCONCLUSIVE", "empty_verdicts"),    pair("INCONCLUSIVE", "missing_inductive_invariant"),
                      pair("INCONCLUSIVE", "kinduction_inconclusive")};

    static pyx::Signature select_sig("select_engine", {arg("sig")});
    m.def("select_engine", [](py::args a, py::kwargs k) {
        auto v = select_sig.bind(a, k);
        pyx::expect_dict(v[0], "sig");
        return select_engine(py::reinterpret_borrow<py::dict>(v[0]));
    }, "Route a block to the combinational run (\"combo\") or the model-checking path (\"sequential\").");

    static pyx::Signature classify_sig("classify_bmc_outcome", {arg("property_verdicts")});
    m.def("classify_bmc_outcome", [](py::args a, py::kwargs k) {
        auto v = classify_sig.bind(a, k);
        pyx::expect_dict(v[0], "property_verdicts");
        return classify_bmc_outcome(py::reinterpret_borrow<py::dict>(v[0]));
    }, "Classify a property verdict map into a (result, diagnostic class) pair.");

    static pyx::Signature diagnose_sig("diagnose_ebmc_outcome", {arg("proved"), arg("refuted"), arg("has_inconclusive_props")});
    m.def("diagnose_ebmc_outcome", [](py::args a, py::kwargs k) {
        auto v = diagnose_sig.bind(a, k);
        bool proved = truthy(v[0]);
        bool refuted = truthy(v[1]);
        bool open = truthy(v[2]);
        return diagnose_ebmc_outcome(proved, refuted, open);
    }, "Classify the proved / refuted / inconclusive flags of an EBMC run.");

    static pyx::Signature outcome_sig("iteration_outcome_from_bmc_result", {arg("bmc_result")});
    m.def("iteration_outcome_from_bmc_result", [](py::args a, py::kwargs k) {
        auto v = outcome_sig.bind(a, k);
        return iteration_outcome_from_bmc_result(v[0]);
    }, "Classify an EBMC result through the host's shared verdict classifier.");
}

}  // namespace orvane::stages
