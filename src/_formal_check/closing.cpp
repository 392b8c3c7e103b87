// The closing steps of every run: the iteration-verdict event, the
// learning-store write-back and the knowledge capture (both best-effort and
// silent), and the eleven-key outcome record.
#include "formal_check.hpp"
#include "imports.hpp"
#include "outcome_record.hpp"

namespace orvane::formal {

namespace {

// The same text first_check puts in the attempt record's "engine"; both stores receive it
// whichever rung settled the outcome.
const char* const kEngine = "ebmc_bmc";
// Characters of the counterexample text given to the learning store.
constexpr Py_ssize_t kCexChars = 200;

// Runs outside any catch in closing_steps, so an exception raised here reaches the caller and no
// outcome record is returned.
void verdict_event(FormalRun& run) {
    py::dict payload;
    payload["iteration_index"] = run.iteration_index;
    payload["parent_run_id"] = run.parent_run_id;
    payload["outcome"] = py::str(run.outcome);
    payload["outcome_reason"] = run.outcome_reason;
    // A claimed saving is reported only for an accepted gate; every other outcome sends None. Both
    // branches are wrapped as py::object because the conditional needs one common type.
    payload["area_delta_pct"] =
        run.outcome == "accepted" ? run.proposal.attr("claimed_area_delta_pct") : py::object(py::none());
    payload["bridges_used"] = run.bridges_used;
    emit(run, "iteration_verdict", payload);
}

void write_back(FormalRun& run) {
    py::object record = pyx::from_import("orvane.sec.closed_loop.lesson_store", "record_iteration_outcome");
    py::object gold_sv = run.sig_get("gold_sv", py::none());
    // A missing, None or empty gold_sv gives the empty text; otherwise "a.sv" under inputs_dir
    // "in" gives "in/a.sv". By pathlib's rules an absolute gold_sv replaces inputs_dir.
    py::object gold_path = (!gold_sv.is_none() && truthy(gold_sv))
                               ? py::object(py::str(pyx::import("pathlib").attr("Path")(run.inputs_dir).attr("__truediv__")(gold_sv)))
                               : py::object(s(""));
    py::object tclass = run.proposal.attr("transformation_class").attr("value");
    py::object claimed = run.proposal.attr("claimed_area_delta_pct");
    // Without a check result there is nothing to learn from, unless the gate
    // was refused before any check: that refusal is the proposal's lesson.
    py::object cex = s("");
    // This tests the handle, not Python truth: it is null when the first check raised or never
    // ran.
    if (run.bmc_result) {
        py::object c = attr_or(run.bmc_result, "counterexample", py::none());
        // An absent or empty counterexample leaves the summary empty; a text of 500 code points
        // keeps its first 200.
        if (truthy(c)) cex = prefix(c, kCexChars);
    } else if (!run.refused_before_check) {
        return;
    }
    // Unlike the verdict event, the store gets the claimed delta for every outcome, so the outcome
    // must be read with it.
    record(py::arg("gold_path") = gold_path, py::arg("outcome") = py::str(run.outcome),
           py::arg("outcome_reason") = run.outcome_reason, py::arg("transformation_class") = tclass,
           py::arg("claimed_delta_pct") = claimed, py::arg("gold_cells") = run.gold_cells_pre,
           py::arg("gate_cells") = run.gate_cells_pre, py::arg("engine") = kEngine,
           py::arg("elapsed_seconds") = py::float_(run.elapsed), py::arg("counterexample_summary") = cex);
}

void knowledge_capture(FormalRun& run) {
    py::object capture = pyx::from_import("orvane.auto_capture", "auto_capture_optimization_result");
    py::object write = pyx::from_import("orvane.auto_capture", "write_to_knowledge_entries");
    // The knowledge entries say "proved" where the run says "accepted"; other outcomes, such as
    // "inconclusive", pass unchanged.
    py::object outcome = py::str(run.outcome == "accepted" ? std::string("proved") : run.outcome);
    py::object block = run.sig_get("target_module", s("unknown"));
    // Computed from the cell counts, not taken from the proposal's claim; either count may be
    // None.
    py::object delta = outcomes::measured_delta_pct(run.gold_cells_pre, run.gate_cells_pre);
    py::object agent = pyx::env_get("ORVANE_AGENT_ID", "unknown");
    py::object record = capture(py::arg("block_name") = block, py::arg("outcome") = outcome,
                                py::arg("delta_pct") = delta, py::arg("engine") = kEngine,
                                py::arg("run_id") = run.parent_run_id, py::arg("agent_id") = agent);
    write(record);
}

}  // namespace

py::dict closing_steps(FormalRun& run) {
    verdict_event(run);
    // Each store has its own catch, so a failed write-back neither stops the knowledge capture nor
    // changes the record returned.
    pyx::catch_exception([&] { write_back(run); });
    pyx::catch_exception([&] { knowledge_capture(run); });

    py::dict out = outcomes::outcome_record(run.iteration_index, run.outcome, run.outcome_reason, run.proposal,
                                            run.bridges_used, run.property_verdicts);
    out["gold_cells"] = run.gold_cells_pre;
    out["gate_cells"] = run.gate_cells_pre;
    out["measured_delta_pct"] = outcomes::measured_delta_pct(run.gold_cells_pre, run.gate_cells_pre);
    // Built from the obligations collected during the run, so it must come after the last
    // consultation of the obligation gate.
    out["proof_obligations"] = ledger(run);
    return out;
}

}  // namespace orvane::formal
