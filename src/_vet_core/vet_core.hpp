/*
 * Gives the linter its registration entry and its late-lookup module path.
 */
#pragma once

#include <pybind11/pybind11.h>

namespace orvane::vet {

namespace py = pybind11;

inline constexpr const char* kModule = "orvane._vet_core";

void register_lint(py::module_& m);

}  // namespace orvane::vet
