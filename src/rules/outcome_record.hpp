// The outcome record that both verification runs return for an iteration,
// and the measured area delta that the records, the learning store's
// successes and the knowledge capture carry.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace orvane::outcomes {

namespace py = pybind11;

// Whether both cell counts are known (not None) and non-zero: the condition
// of a measured delta.
bool cells_measured(py::handle gold_cells, py::handle gate_cells);

// (gate - gold) / gold * 100 in the host's arithmetic, rounded half to even
// to two decimals by the host's round(). The caller checks the counts.
py::object delta_pct(py::handle gold_cells, py::handle gate_cells);

// The measured delta: delta_pct when cells_measured, None otherwise.
py::object measured_delta_pct(py::handle gold_cells, py::handle gate_cells);

// A new outcome record holding, in their order, the seven keys that every
// iteration's record begins with: "iteration_index", "outcome",
// "outcome_reason", "transformation_class" (the proposal's class value),
// "claimed_area_delta_pct" (the proposal's claim), "bridges_used" and
// "property_verdicts". Each run then adds its own keys in its own order.
py::dict outcome_record(py::handle iteration_index, const std::string& outcome, py::handle outcome_reason,
                        py::handle proposal, py::handle bridges_used, py::handle property_verdicts);

}  // namespace orvane::outcomes
