/*
 * Shares the module's dotted name and its function registration between the module's sources.
 */
#pragma once

#include <pybind11/pybind11.h>

namespace orvane::lineage {

namespace py = pybind11;

inline constexpr const char* kModule = "orvane.sec.closed_loop._metric_lineage";

void register_provenance(py::module_& m);

}  // namespace orvane::lineage
