// orvane.sec.closed_loop.proof_stages: the verification stages. Binds its
// services at load (a missing one fails the import), creates the module
// logger and the gold cell-count cache, and registers one topic per file.
#include "host.hpp"
#include "module_entry.hpp"
#include "stages.hpp"

namespace py = pybind11;
using namespace orvane;

// Fills the module in three steps: services and shared state become module attributes, each topic
// adds its functions, and the public names are listed last. The topics reach the attributes by
// name through service() when they run, so a binding's name here must match the string used there,
// as with "measure_synthesis" in the structural gate.
ORVANE_MODULE(proof_stages, m) {
    // The results are discarded; importing here makes a failure surface at load instead of inside
    // a later call.
    for (const char* facility : {"logging", "re", "pathlib", "typing"}) py::module_::import(facility);

    struct Binding {
        const char* module;
        const char* name;
    };
    static const Binding bindings[] = {
        {"orvane.sec.closed_loop.measurement", "measure_synthesis"},
        {"orvane.sec.closed_loop.measurement", "measure_toggle_power"},
        {"orvane.security.env_allowlist", "safe_env_for_ebmc"},
        {"orvane.security.env_allowlist", "safe_env_for_yosys"},
        {"orvane.security.path_sanitizer", "build_yosys_inc_flags"},
        {"orvane.security.path_sanitizer", "sanitize_yosys_path"},
    };
    for (const auto& b : bindings) m.attr(b.name) = stages::from_import(b.module, b.name);

    m.attr("_log") = pyx::logger(stages::kLogger);
    // Starts empty and is filled by check_structural_gate, so counts are shared between calls.
    m.attr("_gold_synth_cache") = py::dict();

    stages::register_structural_gate(m);
    stages::register_toggle_gate(m);
    stages::register_engine_select(m);
    stages::register_ebmc_capture(m);
    stages::register_bundle(m);
    stages::register_elaboration(m);
    stages::register_timing_gate(m);
    stages::register_flop_gate(m);
    stages::register_cex_analysis(m);
    stages::register_comb_support(m);
    stages::register_comb_run(m);
    stages::register_register_gate(m);

    // Registered functions left out of this list, such as check_timing_gate, are still attributes
    // of the module.
    pyx::set_all(m, {"check_structural_gate", "check_toggle_power_gate", "select_engine", "classify_bmc_outcome",
                     "diagnose_ebmc_outcome", "iteration_outcome_from_bmc_result", "capture_ebmc_subprocess",
                     "run_comb_prover_verification", "prepare_iteration_bundle"});
}
