// JSON text of host objects, written natively, byte for byte what the host's
// json.dumps(obj, indent=N) gives: characters outside ASCII escaped (astral
// ones as surrogate pairs), floats in the host's repr, NaN and Infinity
// allowed, keys in insertion order, int/float/bool/None keys converted, no
// final newline. A value json cannot write raises the host's TypeError, a
// circular reference its ValueError.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace orvane::pyx {

namespace py = pybind11;

// json.dumps(obj, indent=indent) for indent >= 0.
std::string json_dumps_indented(py::handle obj, int indent);

}  // namespace orvane::pyx
