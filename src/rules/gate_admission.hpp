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
    // The dependency files gate_source is read with (see dependency_files);
    // None: those of the designs, `deps`.
    py::object source_deps = py::none();
    py::object parameters = py::none();   // mapping name -> int or Verilog number text, or None
    py::object deps = py::none();         // the design's dependency files (see dependency_files), or None
    double timeout_sec = -1;
    bool combinational = false;           // refuse state (the combinational road)
};

// Errors of the host's helpers reach the caller; a parameter whose value is
// neither an integer nor a Verilog number literal raises ValueError; a yosys
// that cannot be started raises the host's OSError. A missing yosys is a
// refusal ("yosys not found on PATH"). The GIL is released while yosys runs.
admission::Result admit_gate(const AdmissionRequest& request);

// A design's dependency files as every tool of the layer reads them: the
// directory of each of them, and of the design files, is an include
// directory; those that hold Verilog text (.v, .sv, .vh, .svh, .inc, in any
// letter case) are read as sources, in their order, before each design file,
// so that the modules, macros and packages they define resolve as the
// elaborator and the miter resolve them. A dependency that is one of the
// design files itself is not read again. Paths pass the host's sanitiser;
// its refusal propagates.
struct DependencyFiles {
    std::string include_flags;         // read_verilog include flags, "" for none
    std::vector<std::string> sources;  // each as it may stand between double quotes in a yosys script
};
DependencyFiles dependency_files(const std::vector<py::object>& designs, py::handle deps);

// A dependency file that is a header (.vh, .svh, .inc, in any letter case):
// what the designs include. Beside a miter, which holds the text of every
// dependency file already, an engine run is given the headers alone, so that
// the gold's and gate's includes are found in their folders.
bool is_header_file(py::handle path);

// The iteration bundle's copies of the signature's dependency files ("dep_files"
// relative to the bundle), in their order: those the bundle holds, which are
// all but one named like the gold file (the bundle does not copy that one)
// and any entry that would lie outside the bundle. What the bundle's own gold
// and gate copies, and a gate the model writes for it, are read with.
py::list bundle_dependency_files(const py::dict& sig, const py::object& iter_bundle);

// The text a parameter value takes in a yosys script, or ValueError.
std::string parameter_value_text(py::handle name, py::handle value);

// The parameter values a block is verified at, from its signature:
// name -> concrete_for_sec of each entry of sig["parameters"] that has both.
py::dict parameter_overrides(const py::dict& sig);

}  // namespace orvane::pyx
