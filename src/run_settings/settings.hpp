// The run-settings record and its loaders.
#pragma once

#include <pybind11/pybind11.h>

#include <array>

namespace orvane::run_settings {

namespace py = pybind11;

inline constexpr const char* kModule = "orvane.sec.closed_loop.run_settings";

// The record's fields, in record (and positional) order.
inline constexpr std::array<const char*, 22> kFields = {
    "combo_engine",          "sequential_engine",     "confirmatory_engine",   "require_multi_engine",
    "verification_timeout_sec", "proposer_timeout_sec", "ebmc_confirmatory_timeout_sec",
    "structural_gate_enabled", "toggle_power_gate_enabled", "toggle_power_threshold_pct",
    "models",                "max_proposals",         "max_inner_retries",     "proposer_mode",
    "max_cost_usd",          "max_wall_time_sec",     "mine_before_propose",   "elaborate_gold",
    "detect_patterns",       "cegar_escalation",      "k_induction_bound",     "liberty_file",
};

// RunSettings with its defaults and validation; `proposer_model` is the
// host's default proposer model id, the first of the default models.
void register_record(py::module_& m, py::object proposer_model);
// load_run_settings, load_preset and PRESETS.
void register_loading(py::module_& m);

}  // namespace orvane::run_settings
