// The guard in front of the orchestrator: checks of run settings, proposals
// and prompt adjustments, each answered with a FlowAdvice verdict.
#pragma once

#include <pybind11/pybind11.h>

#include "host.hpp"


namespace orvane::run_sentry {

using pyx::cat;
using pyx::contains;
using pyx::truthy;


namespace py = pybind11;

inline constexpr const char* kModule = "orvane.sec.closed_loop.run_sentry";

// FlowAdvice and SAFETY_INVARIANTS; call first.
void register_flow(py::module_& m);
void register_proposal(py::module_& m);
void register_prompt(py::module_& m);
void register_advise(py::module_& m);

// FlowAdvice(valid, errors, suggestions, config), valid exactly when there
// are no errors; the lists are handed over as they are.
py::object make_advice(py::list errors, py::list suggestions, py::object config = py::none());

// validate_flow and validate_prompt_adjustments, for the advisory tool.
py::object check_flow(py::handle config);
py::object check_prompt(py::handle prompt_text);

}  // namespace orvane::run_sentry
