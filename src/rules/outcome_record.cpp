/*
 * Measures the area delta and builds the common start of an outcome record on Python objects
 * throughout, so that division and rounding follow Python's rules.
 */
#include "outcome_record.hpp"

#include "host.hpp"
#include "once.hpp"

namespace orvane::outcomes {

namespace {

pyx::Once<py::handle> g_round;  // builtins.round

}  // namespace

// A gate count of zero fails as well, although only the gold count is ever a divisor.
bool cells_measured(py::handle gold_cells, py::handle gate_cells) {
    return !gold_cells.is_none() && !gate_cells.is_none() && pyx::truthy(gold_cells) && pyx::truthy(gate_cells);
}

// With gold 300 and gate 200 this is -100 / 300 * 100, rounded to -33.33. A gold count of zero
// raises Python's division error, which is why measured_delta_pct tests the counts first.
py::object delta_pct(py::handle gold_cells, py::handle gate_cells) {
    py::object gold = py::reinterpret_borrow<py::object>(gold_cells);
    py::object gate = py::reinterpret_borrow<py::object>(gate_cells);
    return pyx::once_attr(g_round, "builtins", "round")((gate - gold) / gold * py::int_(100), 2);
}

py::object measured_delta_pct(py::handle gold_cells, py::handle gate_cells) {
    return cells_measured(gold_cells, gate_cells) ? delta_pct(gold_cells, gate_cells) : py::none();
}

py::dict outcome_record(py::handle iteration_index, const std::string& outcome, py::handle outcome_reason,
                        py::handle proposal, py::handle bridges_used, py::handle property_verdicts) {
    py::dict out;
    out["iteration_index"] = iteration_index;
    out["outcome"] = py::str(outcome);
    out["outcome_reason"] = outcome_reason;
    out["transformation_class"] = proposal.attr("transformation_class").attr("value");
    out["claimed_area_delta_pct"] = proposal.attr("claimed_area_delta_pct");
    out["bridges_used"] = bridges_used;
    out["property_verdicts"] = property_verdicts;
    return out;
}

}  // namespace orvane::outcomes
