// The combinational verification run's shared state, and the steps that live
// in their own files: the fallback provers (one file each) and the
// learning-store write-back. The acceptance rules are in comb_acceptance.hpp.
#pragma once

#include <pybind11/pybind11.h>

#include "abc_check.hpp"
#include "comb_acceptance.hpp"
#include "host.hpp"

#include <memory>
#include <optional>
#include <string>

namespace orvane::stages {

namespace py = pybind11;

// Run f as one step under a catch-all for the host's ordinary errors; returns
// str() of the error that ended it.
template <typename F>
std::optional<py::str> absorb(F&& f) {
    auto exc = pyx::catch_exception(std::forward<F>(f));
    if (!exc) return std::nullopt;
    return py::str(*exc);
}

// Everything one call of run_comb_prover_verification keeps between its steps.
struct CombRun {
    // Arguments (integers already converted).
    py::dict sig;
    py::object iter_bundle, inputs_dir, gold_for_verify, gate_for_verify;
    py::object gold_module, gate_module, deps_for_verify;
    py::object timeout_sec, bound, ports, iteration_index, parent_run_id;
    py::object proposal, gold_cells_pre, gate_cells_pre, obs, verify_sec_fn;

    py::dict parameters;  // the overrides the block is used with (name -> value)
    py::object vlog;      // _vlog
    py::list obligations;
    py::object yeq = py::none();
    double yosys_t0 = 0, elapsed = 0;
    std::string result_str;
    py::dict property_verdicts;
    Confirmation confirmation = Confirmation::NotRun;
    std::string confirmation_error;  // why it failed, for the reason
    py::list bridges_used;
    std::string outcome;
    py::object outcome_reason = py::str("");
    bool refuted = false;  // a trusted fallback engine refuted: nothing after it may accept
    // ABC's check, started beside the Yosys step (comb_run.cpp) and finished
    // by the ABC fallback step; stopped as soon as nothing can use it.
    std::unique_ptr<AbcCheck> abc;
    bool abc_tried = false;
    // The Yosys step's own admission of the bundle's gate passed (its
    // equivalence passes began).
    bool yosys_admitted = false;

    // The admission of the copies the later engines read (gold_for_verify,
    // gate_for_verify): "" when admitted, else why not. Checked once, when
    // first asked.
    const std::string& verify_copies_refusal();
    // Whether the gold's and the gate's copy for the later engines take the
    // parameter overrides themselves (they are no elaborated copies): then a
    // miter, which instantiates them at their defaults, checks another design.
    bool verify_gold_takes_parameters() { return verify_copies_refusal(), verify_gold_params_; }
    bool verify_gate_takes_parameters() { return verify_copies_refusal(), verify_gate_params_; }
    bool verify_copy_takes_parameters() { return verify_gold_takes_parameters() || verify_gate_takes_parameters(); }

    void log(const std::string& line) const { vlog(py::str(line)); }
    // <iter_bundle>/_sec_work
    py::object sec_work() const;

private:
    std::optional<std::string> verify_refusal_;
    bool verify_gold_params_ = false, verify_gate_params_ = false;
};

// gate_acceptance(property_name=, engine_verdict="PROVED", engine_name=) of
// the host's obligation gate, imported at the call.
std::pair<py::object, py::object> gate_acceptance(const ProofRule& rule);
// min(value, cap) of a host integer.
py::object min_int(const py::object& value, long cap);
// Remove a work file left from an earlier run, so that only what this run
// writes can count as evidence. A missing file is no error.
void remove_stale(const py::object& path);
using pyx::cat;  // "".join(str(p) for p in parts)
// The reason text of a refused acceptance: the obligation's assumption detail,
// or "undischarged".
py::object refusal_detail(const py::object& obligation);

// The fallback provers for an inconclusive Yosys result, in order (fallbacks.cpp).
void run_fallbacks(CombRun& run);
void lean_hint(CombRun& run);        // fallback_lean.cpp
void kinduction(CombRun& run);       // fallback_kinduction.cpp
void abc_check(CombRun& run);        // fallback_abc.cpp
// The learning-store write-back (errors absorbed, one standard-error line).
void write_back(const CombRun& run);

}  // namespace orvane::stages
