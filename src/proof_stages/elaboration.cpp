// Elaboration for verification: when the design has dependency files,
// concrete parameter values or a pre-elaborated gold, the host's elaborator
// writes _elab/gold_elab.v and _elab/gate_elab.v; a failing gate elaboration
// comes back as an errored result.
#include "args.hpp"
#include "gate_admission.hpp"
#include "host.hpp"
#include "text.hpp"
#include "stages.hpp"

namespace orvane::stages {

namespace {

using pyx::kwonly;

// Both non-errored returns go through here, so callers find the same four keys whether or not
// anything was elaborated.
py::dict result(py::object gold, py::object gate, py::object deps, py::dict overrides) {
    py::dict r;
    r["gold_path"] = gold;
    r["gate_path"] = gate;
    r["deps"] = deps;
    r["param_overrides"] = overrides;
    return r;
}

}  // namespace

void register_elaboration(py::module_& m) {
    // Static because the lambda below uses it without a capture, long after this function has
    // returned.
    static pyx::Signature sig("elaborate_for_verification",
                              {kwonly("sig"), kwonly("iter_bundle"), kwonly("dep_files_iter"), kwonly("gold_for_verify"),
                               kwonly("gate_for_verify"), kwonly("gold_module"), kwonly("gate_module"),
                               kwonly("timeout_sec")});
    m.def("elaborate_for_verification", [](py::args a, py::kwargs k) -> py::object {
        pyx::Bound b(sig, a, k);
        pyx::expect_dict(b["sig"], "sig");
        pyx::expect_list(b["dep_files_iter"], "dep_files_iter");
        pyx::expect_str(b["gold_module"], "gold_module");
        pyx::expect_str(b["gate_module"], "gate_module");
        py::int_ timeout = pyx::to_int(b["timeout_sec"], "timeout_sec");
        // reinterpret_borrow checks no types, so this cast and the next rely on the expect_dict
        // and expect_list calls above.
        py::dict s = py::reinterpret_borrow<py::dict>(b["sig"]);
        py::list deps_iter = py::reinterpret_borrow<py::list>(b["dep_files_iter"]);

        py::dict overrides = pyx::parameter_overrides(s);
        py::object pre = s.attr("get")("_gold_pre_elaborated", py::bool_(false));
        py::object gold_path = b["gold_for_verify"], gate_path = b["gate_for_verify"];
        // An empty list is reported as None in the result; the elaborator calls below still get
        // deps_iter itself, as a list.
        py::object deps = deps_iter.empty() ? py::object(py::none()) : py::object(deps_iter);

        // One reason is enough to go on: a single dependency file with no overrides still
        // elaborates both sides. With none, the paths come back as given and no _elab directory is
        // made.
        if (deps_iter.empty() && overrides.empty() && !truthy(pre))
            return result(gold_path, gate_path, deps, overrides);

        py::object elaborate = from_import("orvane.sec.preprocess", "yosys_elaborate_to_verilog");
        py::object path_cls = pyx::import("pathlib").attr("Path");
        py::object elab_dir = path_cls(b["iter_bundle"]).attr("__truediv__")("_elab");
        mkdirs(elab_dir);
        py::object param = overrides.empty() ? py::object(py::none()) : py::object(overrides);

        // A pre-elaborated gold keeps the path it came with. This call sits outside the try, so a
        // failing gold elaboration raises to the caller, while a failing gate becomes an errored
        // result.
        if (!truthy(pre)) {
            py::object r = elaborate(py::arg("rtl_path") = b["gold_for_verify"], py::arg("top_module") = b["gold_module"],
                                     py::arg("dep_files") = deps_iter,
                                     py::arg("output_path") = elab_dir.attr("__truediv__")("gold_elab.v"),
                                     py::arg("log_dir") = elab_dir, py::arg("timeout_sec") = timeout,
                                     py::arg("parameter_overrides") = param);
            py::object produced = path_cls(r.attr("elaborated_path"));
            // Without a file at the reported path, the gold stays at gold_for_verify.
            if (truthy(produced.attr("is_file")())) gold_path = produced;
        }

        try {
            // Same dependency files and overrides as the gold, so both sides are elaborated at the
            // same parameters; only this call passes flatten as false.
            py::object r = elaborate(py::arg("rtl_path") = b["gate_for_verify"], py::arg("top_module") = b["gate_module"],
                                     py::arg("dep_files") = deps_iter,
                                     py::arg("output_path") = elab_dir.attr("__truediv__")("gate_elab.v"),
                                     py::arg("log_dir") = elab_dir, py::arg("timeout_sec") = timeout,
                                     py::arg("parameter_overrides") = param, py::arg("flatten") = false);
            gate_path = path_cls(r.attr("elaborated_path"));
            // The elaborator has already been given the dependency files, so the result carries
            // None even when the caller passed a list.
            deps = py::none();
        } catch (py::error_already_set& e) {
            // Errors that is_exception turns down are rethrown and never become an errored result.
            if (!pyx::is_exception(e)) throw;
            py::dict errored;
            errored["errored"] = true;
            errored["error_detail"] = "Gate elaboration failed: " + cp_prefix(pyx::exc_str(e), 2000);
            try {
                py::object sanitize =
                    from_import("orvane.sec.closed_loop._orchestrator", "_sanitize_error_for_customer");
                // The sanitiser gets the exception object itself, not the shortened text in
                // error_detail.
                errored["error_reason"] = sanitize(e.value(), "gate_elaborate_failed");
            } catch (py::error_already_set& inner) {
                // The sanitiser's own failure reaches the host, chained to the gate error.
                PyException_SetContext(inner.value().ptr(), e.value().inc_ref().ptr());
                // Rethrows the inner error. PyException_SetContext steals a reference, hence the
                // inc_ref on the gate error, which e still owns.
                throw;
            }
            // This dict has none of the result() keys, so callers must test for errored before
            // reading paths.
            return errored;
        }
        return result(gold_path, gate_path, deps, overrides);
    }, "Elaborate gold and gate into the bundle's _elab directory when verification needs it.");
}

}  // namespace orvane::stages
