// Combinational equivalence prover: one yosys run of the equivalence passes
// on a gold and a gate module, under a time limit that grows with the gold
// source, turned into a verdict record.
#pragma once

#include <pybind11/pybind11.h>

#include "admission.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::comb {

namespace py = pybind11;

inline constexpr const char* kModuleName = "orvane.sec.closed_loop.comb_prover";

// _adaptive_timeout(gold_path, default)
void register_adaptive_timeout(py::module_& m);
// CombProverResult and verify_combo_equiv(*, ...)
void register_prover(py::module_& m);

// The lines that yosys's own equiv_status printed about the equivalence
// module "equiv" and about the run as a whole, from the last equiv_status
// header of the log to the end of the pass. Lines that only echo design
// names (the unproven-cell list, the per-module headers) and the blocks of
// other modules are left out. nullopt when the log has no equiv_status
// header.
std::optional<std::string> equiv_status_report(const std::string& log);

using admission::kFailedPrefix;
using admission::kRefusedPrefix;

struct Side {
    std::string file;  // sanitised, between double quotes in the script
    std::string top;
};
// The script of the equivalence run, with the parameter overrides each top
// takes; `model_undefined` unless neither design has an undefined value.
// `dep_files` are read before each side's own file (dependency_files).
std::string equivalence_script(const std::string& include_flags, const std::vector<std::string>& dep_files,
                               const Side& gold, const Side& gate,
                               const std::vector<std::pair<std::string, std::string>>& gold_parameters,
                               const std::vector<std::pair<std::string, std::string>>& gate_parameters,
                               bool model_undefined);

struct Verdict {
    bool proved = false;
    bool refuted = false;
    py::int_ proven_cells{0};
    py::int_ unproven_cells{0};
    std::string method;
    std::string detail;
};

// Counts and verdict of one finished run. `log` is standard output followed
// by standard error (valid UTF-8, "\n" line ends). Nothing counts unless
// yosys ran the whole script (exit status 0), and then only what its
// equiv_status printed; a run that failed says so, with yosys's last error
// line.
Verdict judge_equiv_run(const std::string& log, int exit_code);

}  // namespace orvane::comb
