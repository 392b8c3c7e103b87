// The iteration's dependency files for the rungs that take no list of them.
// The host's check (verify_sec_fn), the gate admission and the retries'
// elaboration read the dependency files themselves. The audit captures read
// the self-contained miter beside the gold and gate files, CEGAR is handed
// them as extra files and ACL2 as its two designs: each of those gets, when
// the iteration has dependency files, a copy of the file made whole from the
// same dependency files by the host's elaborator (flattened, at the
// parameters the check instantiates it with), so that no rung reads a design
// whose modules or includes it was not given.
#include "formal_check.hpp"
#include "imports.hpp"

namespace orvane::formal {

bool has_dependencies(const FormalRun& run) {
    return !run.deps_for_verify.is_none() && truthy(run.deps_for_verify);
}

py::object whole_design(FormalRun& run, const py::object& design, const py::object& module, const char* name) {
    if (!has_dependencies(run)) return design;
    const std::string key = pyx::fspath(design) + "\n" + std::string(py::str(module));
    auto found = run.whole_designs.find(key);
    if (found != run.whole_designs.end()) return found->second;
    py::object whole = design;
    // A copy that cannot be made leaves the rung the file itself: it reports
    // its own trouble reading it.
    pyx::catch_exception([&] {
        py::object elaborate = pyx::from_import("orvane.sec.preprocess", "yosys_elaborate_to_verilog");
        py::object dir = path_join(run.iter_bundle, "_deps_elab");
        dir.attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
        py::object r = elaborate(py::arg("rtl_path") = design, py::arg("top_module") = module,
                                 py::arg("dep_files") = run.deps_for_verify,
                                 py::arg("output_path") = path_join(dir, name), py::arg("log_dir") = dir,
                                 py::arg("timeout_sec") = run.timeout_sec, py::arg("parameter_overrides") = py::none());
        py::object made = pyx::import("pathlib").attr("Path")(r.attr("elaborated_path"));
        if (truthy(made.attr("is_file")())) whole = made;
    });
    run.whole_designs.emplace(key, whole);
    return whole;
}

py::object whole_gold(FormalRun& run) { return whole_design(run, run.gold_for_verify, run.gold_module, "gold.v"); }

py::object whole_gate(FormalRun& run) {
    // Each gate its own copy: a retry's refined gate is another file.
    const size_t before = run.whole_designs.size();
    const std::string name = "gate_" + std::to_string(before) + ".v";
    return whole_design(run, run.gate_for_verify, run.gate_module, name.c_str());
}

}  // namespace orvane::formal
