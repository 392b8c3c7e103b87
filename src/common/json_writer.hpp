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

// json.dumps(obj, indent=indent) for indent >= 0. With `level` > 0, the text
// the host's json writes for obj where it stands that many levels deep in a
// document (its lines indented as there, the first one not).
std::string json_dumps_indented(py::handle obj, int indent, int level = 0);

}  // namespace orvane::pyx
