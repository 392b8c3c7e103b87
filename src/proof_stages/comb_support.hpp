// Support closures of the combinational run: its progress-line sink, the
// arithmetic-operator test of its Lean hint, and the engine names and
// per-property obligations of its obligation step.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace orvane::stages {

namespace py = pybind11;

// The operator tokens that make a gate worth a Lean hint, in test order.
py::tuple arithmetic_operator_tokens();
// True as soon as one token occurs in the gate text.
bool gate_text_has_arithmetic(const std::string& gate_text);

// _vlog(msg): hands one line to log_fn when log_fn is truthy.
py::cpp_function make_vlog(py::object log_fn);
// _obligation_engine_name(property_name), closing over the run's CombProverResult.
py::cpp_function make_obligation_engine_name(py::object yeq);
// One obligation per verdict-map entry, in the map's order, from the host's
// classify_obligation(property_name=, engine_verdict=, engine_name=).
py::list classified_obligations(const py::dict& property_verdicts, const py::object& classify_ob, const py::object& yeq);

}  // namespace orvane::stages
