// The combinational verification run's shared state, and the steps that live
// in their own files: the fallback provers and the learning-store write-back.
#pragma once

#include <pybind11/pybind11.h>

#include "host.hpp"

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

    py::object vlog;  // _vlog
    py::list obligations;
    py::object yeq = py::none();
    double yosys_t0 = 0, elapsed = 0;
    std::string result_str;
    py::dict property_verdicts;
    std::string ebmc_confirmatory = "not_run";
    py::list bridges_used;
    std::string outcome;
    py::object outcome_reason = py::str("");

    void log(const std::string& line) const { vlog(py::str(line)); }
    // <iter_bundle>/_sec_work
    py::object sec_work() const;
};

// gate_acceptance(property_name=, engine_verdict="PROVED", engine_name=) of
// the host's obligation gate, imported at the call.
std::pair<py::object, py::object> gate_acceptance(const char* property_name, const char* engine_name);
// min(value, cap) of a host integer.
py::object min_int(const py::object& value, long cap);
// Remove a work file left from an earlier run, so that only what this run
// writes can count as evidence. A missing file is no error.
void remove_stale(const py::object& path);

// The fallback provers for an inconclusive Yosys result: the Lean hint, EBMC
// k-induction on a freshly written miter, ABC on AIGER conversions.
void run_fallbacks(CombRun& run);
// The learning-store write-back (errors absorbed, one standard-error line).
void write_back(const CombRun& run);

}  // namespace orvane::stages
