// The model-checking path of one proposal for a clocked block: a first
// bounded model check with its audit captures, counterexample-feedback
// retries, CEGAR, a model-proposed bridge invariant and ACL2, every
// acceptance through the host's obligation gate, then the verdict event, the
// learning-store write-back, the knowledge capture and the outcome record.
//
// One FormalRun holds the working state that the steps share for one call;
// each step is a function of it, in its own file, named after the step.
#pragma once

#include <pybind11/pybind11.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host.hpp"

namespace orvane::formal {

namespace py = pybind11;
using pyx::truthy;

// A counterexample that an audit capture's engine run replayed.
struct AuditRefutation {
    std::string label;           // the capture's label
    std::string property;        // the refuted property, as the engine names it
    std::string cycle;           // the failing cycle
    std::string replay;          // what the replay showed
    std::string counterexample;  // the engine's counterexample lines
};

inline constexpr const char* kModule = "orvane.sec.closed_loop._formal_check";
inline constexpr const char* kMiterTop = "sec_miter";
inline constexpr const char* kSubtype = "theorem_proving";
inline constexpr const char* kNoProperty = "sec_miter.full_match";

struct FormalRun {
    // The entry's arguments.
    py::object obs, iteration_index, proposal, parent_run_id;
    py::dict sig;
    py::object inputs_dir, iter_bundle, gold_for_verify, gate_for_verify, gold_module, gate_module, deps_for_verify,
        ports, bound, timeout_sec, gold_cells_pre, gate_cells_pre, max_retries, proposer_model, proposer_timeout_sec,
        verify_sec_fn, log_fn;

    // Working state.
    py::object tmp_gate;             // <iter_bundle>/retry_gate.v
    py::object bmc_result;           // null handle: the first check raised
    py::dict bmc_result_data;        // the first check's verify-attempt record
    std::string result_str;          // PASS / FAIL / INCONCLUSIVE / SETUP_ERROR
    py::object diag_class = py::none();
    py::dict property_verdicts;
    double elapsed = 0;
    py::list bridges_used, obligations;
    py::object og;                   // the host's obligation-gate module
    std::string outcome;
    py::object outcome_reason = py::str("");
    py::object target_property;

    // The verifier's result when the audit capture after it failed.
    std::string capture_failed_after;
    // Set when the gate was refused before any check (admission step).
    bool refused_before_check = false;
    // Obligations that rest on a bounded check: their index in `obligations`.
    std::vector<size_t> bounded_obligations;
    // The first check, as the retries found it; the later rungs go back to it
    // unless a retry passed (see retries.cpp).
    struct FirstCheck {
        py::object gate_for_verify, bmc_result;
        py::dict property_verdicts;
        std::string result_str;
        std::optional<std::string> miter;  // the miter's bytes; nullopt when there was none
        bool miter_rewritten = false;      // a re-check has written its own miter since
    };
    std::optional<FirstCheck> first_check;
    // A retry's re-check passed: the record now describes the refined proposal.
    bool retry_passed = false;
    // An audit capture's replayed counterexample of the proposal's gate.
    std::optional<AuditRefutation> audit_refutation;
    // Self-contained copies of the verify files (dependencies.cpp), by file and module.
    std::map<std::string, py::object> whole_designs;

    py::object sec_work() const;   // <iter_bundle>/_sec_work
    py::object miter_path() const; // <iter_bundle>/_sec_work/miter.sv
    py::object sig_get(const char* key, py::handle fallback) const;  // sig.get(key, fallback)
};

// pathlib.Path(base) / part
py::object path_join(const py::object& base, const char* part);
using pyx::attr_or;
using pyx::cat;
inline py::str s(const char* text) { return py::str(text); }
// dict(mapping): a new dict, as the host builds one from any mapping.
py::dict new_dict(py::handle mapping);
// Emit one observer event: obs.emit(name, run_subtype="theorem_proving", payload=payload).
void emit(const FormalRun& run, const char* name, const py::dict& payload);
// First n code points of str(v).
py::str prefix(py::handle v, Py_ssize_t n);
// Write a whole text file (UTF-8), replacing it; OSError as the host raises it.
void write_text_file(const py::object& path, py::handle text);

// ---- first_check.cpp
// One bounded check of `gate` against the gold by the host's verify_sec_fn,
// with the first check's settings at `bound`.
py::object check_gate(const FormalRun& run, const py::object& gate, const py::object& bound);
void prologue(FormalRun& run);
void first_check(FormalRun& run);
void attempt_event(FormalRun& run);
void start_ladder(FormalRun& run);
void errored_branch(FormalRun& run);

// ---- audit.cpp
// The replayed refutation in the audit capture `label` of the work
// directory, or nullopt.
std::optional<AuditRefutation> capture_refutation(const FormalRun& run, const std::string& label);
// The outcome reason's account of it.
py::str audit_reason(const AuditRefutation& r, const FormalRun& run);

// ---- dependencies.cpp
bool has_dependencies(const FormalRun& run);
// The gold or gate to hand a rung that takes no dependency files: the verify
// file itself, or with dependency files a self-contained copy of it.
py::object whole_gold(FormalRun& run);
py::object whole_gate(FormalRun& run);

// ---- admission.cpp
struct Admission {
    enum class Kind { Admitted, Refused, TimedOut, Failed } kind = Kind::Admitted;
    std::string reason;
};
// The gate admission of `gate_path` against the gold, before any check of it.
Admission admit(const FormalRun& run, const py::object& gate_path);
// The admission step before the first check; false when it ended the iteration.
bool admission_step(FormalRun& run);

// ---- acceptance.cpp
void setup_obligation_gate(FormalRun& run);
struct SiteAnswer {
    bool accepted;
    py::object obligation;
};
// One consultation of the obligation gate (appends the obligation).
SiteAnswer consult_gate(FormalRun& run, const char* property_name, const char* engine_name, bool bounded);
// "detail" of a rejection: str(assumption_detail), or "undischarged".
py::str rejection_detail(const py::object& obligation);
// The text that an acceptance resting on a bounded check at `bound` adds to
// its reason.
py::str bound_note(const py::object& bound);
// A bounded check at `bound` compares no cycle (bound 0 checks the reset
// cycle alone), and the reason that says so for `what` ("BMC PASS").
bool compared_no_cycle(const py::object& bound);
py::str no_cycle_reason(const FormalRun& run, const char* what, const py::object& bound);
void first_check_acceptance(FormalRun& run);
// obligations_to_ledger of the collected obligations, bounded ones named.
py::object ledger(FormalRun& run);

// ---- retries.cpp
void counterexample_retries(FormalRun& run);
// After the retries: the later rungs work on the gate the record describes.
void back_to_recorded_gate(FormalRun& run);

// ---- cegar.cpp
void cegar_rung(FormalRun& run);

// ---- bridge.cpp
void bridge_rung(FormalRun& run);

// ---- acl2.cpp
void acl2_rung(FormalRun& run);

// ---- closing.cpp
py::dict closing_steps(FormalRun& run);

// ---- decisions.cpp
void register_decisions(py::module_& m);

// ---- entry.cpp
void register_entry(py::module_& m);

}  // namespace orvane::formal
