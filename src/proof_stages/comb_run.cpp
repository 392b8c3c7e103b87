// The combinational verification run. Its support closures are in
// comb_support.cpp; the run itself is not built yet, so calling it says so.
#include "host.hpp"
#include "stages.hpp"

namespace orvane::stages {

void register_comb_run(py::module_& m) {
    m.def("run_comb_prover_verification", [](py::args, py::kwargs) -> py::object {
        PyErr_SetString(PyExc_NotImplementedError, "run_comb_prover_verification is not available in this build");
        throw py::error_already_set();
    }, "The combinational verification run (not available in this build).");
}

}  // namespace orvane::stages
