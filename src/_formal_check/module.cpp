// orvane.sec.closed_loop._formal_check: the model-checking path of clocked
// blocks. Binds its services of proof_stages and _induct_hints at load (a
// missing one fails the import, with its own error) under the names the path
// looks up at each use, so that a patched module attribute applies.
#include "formal_check.hpp"
#include "imports.hpp"
#include "module_entry.hpp"

namespace py = pybind11;

ORVANE_MODULE(_formal_check, m) {
    using namespace orvane;
    using pyx::from_import;
    for (const char* facility : {"os", "pathlib"}) py::module_::import(facility);
    const char* const stages = "orvane.sec.closed_loop.proof_stages";
    m.attr("_iteration_outcome_from_bmc_result") = from_import(stages, "iteration_outcome_from_bmc_result");
    m.attr("_analyze_bmc_failure") = from_import(stages, "analyze_bmc_failure");
    m.attr("_capture_ebmc_subprocess") = from_import(stages, "capture_ebmc_subprocess");
    m.attr("generate_invariant") = from_import("orvane.sec.closed_loop._induct_hints", "generate_invariant");
    formal::register_decisions(m);
    formal::register_entry(m);
    pyx::set_all(m, {"run_formal_check_path"});
}
