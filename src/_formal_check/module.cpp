// orvane.sec.closed_loop._formal_check: the model-checking path of clocked
// blocks. Binds its services of proof_stages and _induct_hints at load (a
// missing one fails the import) under the names the path looks up at each
// use, so that a patched module attribute applies.
#include "formal_check.hpp"
#include "imports.hpp"

namespace py = pybind11;

namespace {

void init(py::module_& m) {
    using namespace orvane;
    using pyx::from_import;
    pyx::init_module(m);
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

py::module_::module_def module_def;

}  // namespace

// The module's entry point; a load error reaches the importer as it is.
PYBIND11_PLUGIN_IMPL(_formal_check) {
    PYBIND11_CHECK_PYTHON_VERSION
    PYBIND11_ENSURE_INTERNALS_READY
    return orvane::pyx::create_module("_formal_check", &module_def, init);
}
