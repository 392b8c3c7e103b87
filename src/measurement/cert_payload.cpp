// build_cert_payload: the customer block-certificate payload from the loop's
// iteration trace: verdict rows, assumption stack, obligations and their
// surface, measured area/timing/toggle entries with their measurement
// conditions, the evidence chain and the coverage closure.
#include <string>
#include <vector>

#include "args.hpp"
#include "host.hpp"
#include "measurement.hpp"
#include "outcome_record.hpp"
#include "outcomes.hpp"

namespace orvane::measurement {

using namespace orvane::pyx;

namespace {

constexpr const char* kLineageModule = "orvane.sec.closed_loop._metric_lineage";
constexpr const char* kDischargeEngine = "EBMC BMC + k-induction with LLM-driven bridge invariants";
// Begins with a space because it is joined straight onto the iteration tag: bridge "b1" of
// iteration 3 becomes "b1 (iter_3)" followed by this text.
constexpr const char* kAssumptionTail = " [UNPROVEN -- assumed; v2.7 D-spike]";
constexpr const char* kToggleReason = "requires liberty power tables for absolute power";
constexpr const char* kTimingReason = "WNS/TNS unavailable; delay proxy only";

std::string text_of(py::handle v) { return py::str(v); }

py::object builtin(const char* name) { return host_attr("builtins", name); }

// An outcome the certificate counts as a proof.
bool is_accepted(py::handle outcome) {
    // A name the table lacks gives false here, not an error; verdict_of is the one that raises for
    // it.
    for (const outcomes::Outcome& o : outcomes::kOutcomes)
        if (o.accepted && equals(outcome, o.name)) return true;
    return false;
}

// The lists hold references to the caller's summary objects, not copies, in input order. Rejected
// summaries are just counted, because the summary sentence needs no more than their number.
struct Partition {
    py::list accepted, refuted, inconclusive, errored;
    size_t n_rejected = 0;
};

Partition partition(const py::list& summaries) {
    Partition p;
    for (auto s : summaries) {
        py::object outcome = item(s, "outcome");
        // The table's accepted flag is tested before the fixed names. An outcome that matches no
        // branch joins no group, so the group sizes can add up to less than the number of
        // summaries.
        if (is_accepted(outcome)) p.accepted.append(s);
        else if (equals(outcome, "refuted")) p.refuted.append(s);
        else if (equals(outcome, "inconclusive")) p.inconclusive.append(s);
        else if (equals(outcome, "errored")) p.errored.append(s);
        else if (equals(outcome, "rejected")) ++p.n_rejected;
    }
    return p;
}

// Smallest measured delta of the accepted summaries (0.0 when none).
py::object final_area_delta(const py::list& accepted) {
    // A default-constructed object is a null handle and means nothing measured yet. The tests on
    // best look at that pointer, not at Python truth, so a measured delta of 0.0 still counts as a
    // result.
    py::object best;
    for (auto s : accepted) {
        py::object gold = dict_get(s, "gold_cells");
        py::object gate = dict_get(s, "gate_cells");
        // None must be ruled out before the comparison, since Python raises TypeError for None >
        // 0. A gold count of 0 is skipped too, while a gate count of 0 is kept.
        if (gold.is_none() || !(gold > py::int_(0)) || gate.is_none()) continue;
        py::object delta = outcomes::delta_pct(gold, gate);
        // Deltas of -3.0, -12.5 and 4.0 give -12.5; deltas of 2.0 and 5.0 give 2.0, so the result
        // can be a growth. It is a minimum over the iterations, not their sum.
        if (!best || delta < best) best = delta;
    }
    return best ? best : py::float_(0.0);
}

// Takes the certificate wording from the outcome's table row, so a new outcome needs a row there
// before a summary may carry it.
py::object verdict_of(py::handle s, const py::object& outcome) {
    for (const outcomes::Outcome& o : outcomes::kOutcomes) {
        if (!equals(outcome, o.name)) continue;
        // Going through string_view compares the characters, not addresses. When both wordings are
        // the same, bridges_used is not looked at.
        if (o.certificate != std::string_view(o.certificate_with_bridges) && truthy(dict_get(s, "bridges_used")))
            return py::str(o.certificate_with_bridges);
        return py::str(o.certificate);
    }
    // The Python error is set first because error_already_set takes over the pending one. The
    // KeyError carries the outcome itself and ends the whole build, so an unmapped outcome yields
    // no certificate.
    PyErr_SetObject(PyExc_KeyError, outcome.ptr());
    throw py::error_already_set();
}

// Appends to the two lists the caller passes in: one row per summary, whatever its outcome, and
// one assumption line per bridge.
void verdict_rows(const py::list& summaries, py::list& per_property, py::list& assumption_stack) {
    size_t i = 0;
    for (auto s : summaries) {
        // The position stands in for a missing index: the third summary, with neither key present,
        // is labelled "iter_2_unknown".
        const std::string index = text_of(dict_get(s, "iteration_index", py::int_(i)));
        const std::string label = "iter_" + index + "_" + text_of(dict_get(s, "transformation_class", py::str("unknown")));
        py::object outcome = item(s, "outcome");
        py::object verdict = verdict_of(s, outcome);
        py::object bridges = dict_get(s, "bridges_used");
        py::dict row;
        row["property"] = label;
        row["verdict"] = verdict;
        // An empty or None value takes the else branch, which still writes both bridge keys, so
        // the rows share one set of keys.
        if (truthy(bridges)) {
            // Bridges ["b1", "b2"] give "bridges: b1, b2" here and the label "b1" below. The join
            // raises TypeError for an element that is not a str.
            row["bridge_invariant"] = py::str("bridges: ") + py::str(", ").attr("join")(bridges);
            row["bridge_label"] = bridges[py::int_(0)];
        } else {
            row["bridge_invariant"] = py::none();
            row["bridge_label"] = py::none();
        }
        row["diagnostic_class"] = equals(outcome, "refuted") ? py::object(py::str("bmc_counterexample")) : py::none();
        per_property.append(row);

        // A missing index shows as "?" here, not as the position used in the row label.
        py::object iter_index = dict_get(s, "iteration_index", py::str("?"));
        const std::string where = " (iter_" + text_of(iter_index) + ")";
        // Bridges are listed whatever the outcome, so those of refuted or rejected summaries reach
        // the stack as well.
        for (auto b : py::iter(dict_get(s, "bridges_used", py::list())))
            assumption_stack.append(py::str(text_of(b) + where + kAssumptionTail));
        ++i;
    }
}

py::list timing_entries(const py::list& accepted, const py::object& bundle_path, const py::object& policy) {
    py::list out;
    for (auto s : accepted) {
        py::object t = dict_get(s, "timing");
        // Skips a summary whose timing is None or another non-dict value, so the result can be
        // shorter than the accepted list.
        if (!PyDict_Check(t.ptr())) continue;
        py::object tool = dict_get(t, "tool");
        py::dict e;
        e["iteration_index"] = dict_get(s, "iteration_index");
        e["metric_kind"] = "timing";
        // Falls back to a default name when the tool is None or empty. The separate "tool" key
        // further down is written for a named tool alone, which keeps a stated source distinct
        // from the default.
        e["source"] = truthy(tool) ? tool : py::str("yosys_sta");
        e["units"] = "ns";
        e["input_artifact"] = bundle_path;
        e["policy_objective"] = policy;
        e["gold_delay"] = dict_get(t, "gold_delay");
        e["gate_delay"] = dict_get(t, "gate_delay");
        e["delay_delta_pct"] = dict_get(t, "delay_delta_pct");
        // Written now to fix the key's place in the entry; it is replaced below when no slack
        // value turns up.
        e["unavailable_reason"] = py::none();
        bool any_wns_tns = false;
        // A slack value that is None leaves its key out of the entry. One value, say gold_wns
        // alone, is enough to keep unavailable_reason at None.
        for (const char* k : {"gold_wns", "gate_wns", "gold_tns", "gate_tns"}) {
            py::object v = dict_get(t, k);
            if (!v.is_none()) {
                e[k] = v;
                any_wns_tns = true;
            }
        }
        // Tested by presence, not by truth, so a False result is still carried over.
        if (contains(t, "timing_met")) e["timing_met"] = item(t, "timing_met");
        if (truthy(tool)) e["tool"] = tool;
        if (!any_wns_tns) e["unavailable_reason"] = kTimingReason;
        out.append(e);
    }
    return out;
}

py::list toggle_entries(const py::list& accepted, const py::object& bundle_path, const py::object& policy) {
    py::list out;
    for (auto s : accepted) {
        py::object ta = dict_get(s, "toggle_activity");
        if (!PyDict_Check(ta.ptr())) continue;
        py::dict e;
        e["iteration_index"] = dict_get(s, "iteration_index");
        e["metric_kind"] = "toggle_count";
        e["source"] = "verilator_vcd_simulation";
        e["units"] = "transitions";
        e["input_artifact"] = bundle_path;
        e["policy_objective"] = policy;
        e["gold_toggles"] = dict_get(ta, "gold_toggles");
        e["gate_toggles"] = dict_get(ta, "gate_toggles");
        e["toggle_delta_pct"] = dict_get(ta, "toggle_delta_pct");
        // The simulation gives transition counts, not power, so both watt fields stay None and
        // unavailable_reason says why.
        e["leakage_watts"] = py::none();
        e["dynamic_watts"] = py::none();
        e["unavailable_reason"] = kToggleReason;
        out.append(e);
    }
    return out;
}

// Collects from the summaries of every outcome, not just accepted ones, and keeps their order. The
// class is looked up on the module at each call, so a replaced attribute takes effect.
py::list obligations(const py::list& summaries) {
    py::object make = own("ProofObligation");
    py::list out;
    for (auto s : summaries) {
        for (auto e : py::iter(dict_get(s, "proof_obligations", py::list()))) {
            if (PyDict_Check(e.ptr())) {
                // A dict entry becomes a ProofObligation, and gaps get the weakest reading:
                // without a status it is "assumed", without an evidence type "none".
                out.append(make(py::arg("property_name") = dict_get(e, "property", py::str("unknown")),
                                py::arg("status") = dict_get(e, "status", py::str("assumed")),
                                py::arg("evidence_type") = dict_get(e, "evidence_type", py::str("none")),
                                py::arg("lean_artifact") = dict_get(e, "lean_artifact"),
                                py::arg("engine_receipt") = dict_get(e, "engine_receipt"),
                                py::arg("accepted_invariant_count") = dict_get(e, "accepted_invariant_count", py::int_(0)),
                                py::arg("assumption_detail") = dict_get(e, "assumption_detail")));
            } else if (py::hasattr(e, "property_name")) {
                // An object that already has property_name passes through unchanged; an entry of
                // neither shape is skipped without an error.
                out.append(e);
            }
        }
    }
    return out;
}

py::dict stage(const char* name, py::object artifact, const char* evidence, const char* status) {
    py::dict d;
    d["stage"] = name;
    d["artifact"] = artifact;
    d["evidence_type"] = evidence;
    d["status"] = status;
    return d;
}

py::dict build(const py::object& block_name, const py::list& summaries, const py::object& bundle_path,
               const py::object& liberty_file) {
    // The objective first: a failure to load it ends the call before anything else runs.
    py::object load_objective = host_attr(kLineageModule, "load_cert_ppa_objective");
    py::object area_builder = host_attr(kLineageModule, "build_area_metric_summaries");
    // The first half goes into the payload as ppa_objective; the second is stamped on the area,
    // timing and toggle entries.
    auto [ppa_objective_dict, policy_objective] = pyx::unpack_pair(load_objective());

    // The iterations by outcome, the final area delta, the verdict rows and the assumptions.
    const size_t n_proposed = py::len(summaries);
    // Accepts unknown outcomes quietly; they raise a few lines on, in verdict_rows, before
    // anything is measured or classified.
    Partition p = partition(summaries);
    py::object final_delta = final_area_delta(p.accepted);
    py::list per_property, assumption_stack;
    verdict_rows(summaries, per_property, assumption_stack);

    // The measurement conditions and the area, timing and toggle entries.
    py::object conditions = own("measurement_conditions")(liberty_file);
    // The conditions object passed here is the one stored in the payload below, so a change made
    // to it by the builder would show there too.
    py::object area_summaries = area_builder(py::arg("accepted") = p.accepted, py::arg("conditions") = conditions,
                                             py::arg("bundle_path") = bundle_path,
                                             py::arg("policy_objective") = policy_objective);
    py::list timing_summaries = timing_entries(p.accepted, bundle_path, policy_objective);
    py::list toggle_summaries = toggle_entries(p.accepted, bundle_path, policy_objective);

    // The proof obligations and their surface.
    py::list all_obligations = obligations(summaries);
    // Stays None without obligations or when the classifier returns something falsy; the payload
    // key is written either way.
    py::object obligation_surface = py::none();
    if (py::len(all_obligations) > 0) {
        py::object surface = host_attr("orvane.assumption_surface", "classify_verification_output")(all_obligations);
        if (truthy(surface)) obligation_surface = surface.attr("as_dict")();
    }

    // The evidence chain, the payload and the coverage closure.
    py::object source_label = item(conditions, "source_label");
    py::list evidence_chain;
    evidence_chain.append(stage("source_bundle", bundle_path, "customer RTL bundle reference", "referenced"));
    py::dict second = stage("measurement_conditions", py::str("measurement_conditions"), "measurement provenance",
                            "included");
    // The engine is the label of where the cell counts come from, the same text that closes the
    // summary sentence.
    second["engine"] = source_label;
    evidence_chain.append(second);
    evidence_chain.append(stage("verdict_payload", py::str("per_property_verdicts"), "per-property outcome table",
                                "included"));

    // Five summaries might read "5 transformation(s) proposed -> 2 accepted, 1 refuted, 1
    // rejected, 1 inconclusive, 0 errored. Final area delta: -12.5% (measured with yosys (generic
    // cells))." The "+.1f" format keeps the sign, so no delta prints as +0.0.
    std::string summary = std::to_string(n_proposed) + " transformation(s) proposed -> " +
                          std::to_string(py::len(p.accepted)) + " accepted, " + std::to_string(py::len(p.refuted)) +
                          " refuted, " + std::to_string(p.n_rejected) + " rejected, " +
                          std::to_string(py::len(p.inconclusive)) + " inconclusive, " +
                          std::to_string(py::len(p.errored)) + " errored. Final area delta: " +
                          text_of(builtin("format")(final_delta, "+.1f")) + "% (measured with " +
                          text_of(source_label) + ").";

    py::dict payload;
    payload["block_name"] = block_name;
    payload["verdict_summary"] = summary;
    payload["measurement_conditions"] = conditions;
    payload["per_property_verdicts"] = per_property;
    payload["assumption_stack"] = assumption_stack;
    payload["lean_proves_obligations"] = py::list();
    payload["obligation_surface"] = obligation_surface;
    // Rejected and errored summaries have no count key and appear in the summary sentence instead,
    // so these three counts need not add up to total_properties.
    payload["n_proved"] = py::len(p.accepted);
    payload["n_refuted"] = py::len(p.refuted);
    payload["n_inconclusive"] = py::len(p.inconclusive);
    payload["total_properties"] = n_proposed;
    payload["discharge_engine"] = kDischargeEngine;
    payload["bundle_path"] = bundle_path;
    payload["evidence_chain"] = evidence_chain;
    // An empty section leaves its key out altogether, so readers must test for "area", "timing"
    // and "toggle_activity" before using them.
    if (truthy(area_summaries)) payload["area"] = area_summaries;
    if (py::len(timing_summaries) > 0) payload["timing"] = timing_summaries;
    if (py::len(toggle_summaries) > 0) payload["toggle_activity"] = toggle_summaries;
    payload["ppa_objective"] = ppa_objective_dict;

    // Each summary adds a verdict row, so this is skipped just for an empty trace, whose payload
    // then has no coverage_closure key.
    if (py::len(all_obligations) > 0 || py::len(per_property) > 0) {
        py::object build_closure = host_attr("orvane.coverage_closure", "build_coverage_closure");
        py::dict all_verdicts;
        // The row labels serve as keys here. Two summaries with the same index and class share one
        // label, and the later verdict then stands for both.
        for (auto row : per_property) all_verdicts[py::object(row["property"])] = py::object(row["verdict"]);
        py::object closure =
            build_closure(py::arg("property_verdicts") = all_verdicts,
                          py::arg("obligations") = py::len(all_obligations) > 0 ? py::object(all_obligations) : py::none(),
                          py::arg("engine_name") = "closed_loop_orchestrator");
        payload["coverage_closure"] = closure.attr("as_dict")();
    }
    return payload;
}

}  // namespace

void register_cert_payload(py::module_& m) {
    // Static storage lets the lambda use the signature without capturing it and keeps it alive for
    // later calls.
    static const Signature sig("build_cert_payload",
                               {kwonly("parent_run_id"), kwonly("block_name"), kwonly("iteration_summaries"),
                                kwonly("bundle_path"), kwonly("liberty_file", py::none())});
    m.def("build_cert_payload", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        expect_str(b["parent_run_id"], "parent_run_id");
        expect_str(b["block_name"], "block_name");
        expect_list(b["iteration_summaries"], "iteration_summaries");
        expect_str(b["bundle_path"], "bundle_path");
        // reinterpret_borrow checks no type itself, so it relies on expect_list having run first.
        py::list summaries = py::reinterpret_borrow<py::list>(b["iteration_summaries"]);
        return build(b["block_name"], summaries, b["bundle_path"], b["liberty_file"]);
    }, "The customer block-certificate payload built from the loop's iteration trace.");
}

}  // namespace orvane::measurement
