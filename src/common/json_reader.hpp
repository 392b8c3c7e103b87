// JSON text to host objects, parsed natively, with the results and errors
// of the host's json.loads.
#pragma once

#include <pybind11/pybind11.h>

namespace orvane::pyx {

namespace py = pybind11;

// json.loads(text) for a str. Plain JSON is parsed natively into exactly the
// objects the host's json builds (dicts in text order, a repeated key's last
// value, ints and floats as the host converts them); anything else (a syntax
// error, NaN or Infinity, an integer past the host's digit limit, nesting
// near the recursion limit) is handed to the host's json.loads, so that what
// the caller gets back or sees raised is always the host's.
py::object json_loads_str(py::handle text);

}  // namespace orvane::pyx
