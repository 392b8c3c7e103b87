// The PPA objective payload and the area (cell-count) metric entries with
// their provenance: source, units, input bundle and objective.
#include "args.hpp"
#include "host.hpp"
#include "lineage.hpp"
#include "outcome_record.hpp"

namespace orvane::lineage {

using namespace orvane::pyx;

namespace {

constexpr const char* kUnavailable = "requires measured gold_cells and gate_cells";

py::tuple load_cert_ppa_objective() {
    // Looked up by name on the module at call time, where the module's load code has bound the
    // host's loader.
    py::object objective = late(kModule, "load_objective")();
    py::object payload = objective.attr("as_dict")();
    // Goes through the object's own item lookup, so a payload without a profile raises KeyError to
    // the caller. The new reference is stolen into the returned pair.
    PyObject* profile = PyObject_GetItem(payload.ptr(), py::str("profile").ptr());
    if (!profile) throw py::error_already_set();
    return py::make_tuple(payload, py::reinterpret_steal<py::object>(profile));
}

// Gives one entry per accepted summary in the same order. A summary without usable counts is kept,
// with no delta and a reason in its place.
py::list area_summaries(const py::list& accepted, const py::object& conditions, const py::object& bundle_path,
                        const py::object& policy_objective) {
    py::list out;
    for (auto s : accepted) {
        py::object gold = s.attr("get")("gold_cells");
        py::object gate = s.attr("get")("gate_cells");
        py::object delta = py::none();
        py::object reason = py::str(kUnavailable);
        // The order matters: truthy stops a gold count of None before the comparison, which would
        // raise TypeError. A gold count of zero or below gives no delta, but a gate count of 0 is
        // a real measurement and does.
        if (truthy(gold) && gold > py::int_(0) && !gate.is_none()) {
            delta = outcomes::delta_pct(gold, gate);
            reason = py::none();
        }
        py::dict e;
        e["iteration_index"] = s.attr("get")("iteration_index");
        e["metric_kind"] = "cell_count";
        // Read inside the loop, so a missing source_label raises KeyError only when there is an
        // entry to write; an empty accepted list never looks at it.
        PyObject* label = PyObject_GetItem(conditions.ptr(), py::str("source_label").ptr());
        if (!label) throw py::error_already_set();
        e["source"] = py::reinterpret_steal<py::object>(label);
        e["units"] = "cells";
        e["input_artifact"] = bundle_path;
        e["policy_objective"] = policy_objective;
        // The counts are copied as found, so None stays visible beside the reason.
        e["gold_cells"] = gold;
        e["gate_cells"] = gate;
        e["area_delta_pct"] = delta;
        e["unavailable_reason"] = reason;
        out.append(e);
    }
    return out;
}

}  // namespace

void register_provenance(py::module_& m) {
    // Static, so the lambda can use it without a capture and it outlives this function, as the
    // registered function needs.
    static const Signature objective_sig("load_cert_ppa_objective", {});
    m.def("load_cert_ppa_objective", [](py::args a, py::kwargs k) {
        Bound b(objective_sig, a, k);
        return load_cert_ppa_objective();
    }, "(objective payload, profile name) of the active PPA objective.");

    static const Signature area_sig("build_area_metric_summaries",
                                    {kwonly("accepted"), kwonly("conditions"), kwonly("bundle_path"),
                                     kwonly("policy_objective")});
    m.def("build_area_metric_summaries", [](py::args a, py::kwargs k) {
        Bound b(area_sig, a, k);
        // These checks must come before the cast below, because reinterpret_borrow does not test
        // the type itself.
        expect_list(b["accepted"], "accepted");
        expect_dict(b["conditions"], "conditions");
        expect_str(b["bundle_path"], "bundle_path");
        expect_str(b["policy_objective"], "policy_objective");
        return area_summaries(py::reinterpret_borrow<py::list>(b["accepted"]), b["conditions"], b["bundle_path"],
                              b["policy_objective"]);
    }, "One cell-count metric entry per accepted iteration summary.");
}

}  // namespace orvane::lineage
