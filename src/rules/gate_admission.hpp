// Admission of a gate (admission.hpp) as the host's tools read the designs:
// module and parameter names pass the host's identifier check, paths are
// resolved and passed through the host's path sanitiser, the include flags
// and the child's environment come from the host's helpers, and yosys is the
// one on the host's search path. Every road calls this before its first
// proof of a gate: the combinational run (through the equivalence step) and
// the clocked model-checking path.
#pragma once

#include <pybind11/pybind11.h>

#include "admission.hpp"

namespace orvane::pyx {

namespace py = pybind11;

struct AdmissionRequest {
    py::object gold_path, gate_path;      // text or path objects
    py::object gold_module, gate_module;  // text
    // The gate as its author wrote it (text or path object), when gate_path
    // is a copy that yosys wrote after elaboration; None when gate_path is it.
    py::object gate_source = py::none();
    py::object parameters = py::none();   // mapping name -> int or Verilog number text, or None
    py::object deps = py::none();         // list of paths (include directories only), or None
    double timeout_sec = -1;
    bool combinational = false;           // refuse state (the combinational road)
};

// Errors of the host's helpers reach the caller; a parameter whose value is
// neither an integer nor a Verilog number literal raises ValueError; a yosys
// that cannot be started raises the host's OSError. A missing yosys is a
// refusal ("yosys not found on PATH"). The GIL is released while yosys runs.
admission::Result admit_gate(const AdmissionRequest& request);

// The text a parameter value takes in a yosys script, or ValueError.
std::string parameter_value_text(py::handle name, py::handle value);

// The parameter values a block is verified at, from its signature:
// name -> concrete_for_sec of each entry of sig["parameters"] that has both.
py::dict parameter_overrides(const py::dict& sig);

}  // namespace orvane::pyx
