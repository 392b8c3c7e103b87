// Shared declarations of the measurement module's topic files.
#pragma once

#include <pybind11/pybind11.h>

#include "host.hpp"

#include <utility>

namespace orvane::measurement {

using pyx::truthy;


namespace py = pybind11;

inline constexpr const char* kModule = "orvane.sec.closed_loop.measurement";

// One of this module's own attributes (a bound host helper, the logger or
// one of its functions), looked up at the time of the call.
py::object own(const char* attr);



void register_synthesis(py::module_& m);
void register_conditions(py::module_& m);
void register_toggle(py::module_& m);
void register_cert_payload(py::module_& m);

}  // namespace orvane::measurement
