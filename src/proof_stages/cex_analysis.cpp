// Counterexample analysis: root-cause evidence, first divergence, observed
// signals, a readable summary and (when grounded) the model's explanation,
// added in place to the caller's verify-attempt record. Best-effort: any
// failure ends the analysis quietly with what was already written.
#include "args.hpp"
#include "host.hpp"
#include "stages.hpp"

namespace orvane::stages {

namespace {

// The attribute when present and truthy, else "" (a missing one counts as "").
py::object attr_or_empty(py::handle obj, const char* name) {
    // None, zero and empty containers become "" as well, so the py::str applied to the
    // counterexample later gives empty text and not "None".
    py::object v = py::getattr(obj, name, py::none());
    return truthy(v) ? v : py::object(py::str(""));
}

// text[:n] with the host's slicing.
py::object prefix(const py::object& text, long n) {
    // PySlice_New returns a new reference, which the steal below takes over. A text shorter than n
    // comes back whole; a longer one is cut at n characters, not bytes.
    PyObject* sl = PySlice_New(Py_None, py::int_(n).ptr(), Py_None);
    if (!sl) throw py::error_already_set();
    return text[py::reinterpret_steal<py::object>(sl)];
}

}  // namespace

void register_cex_analysis(py::module_& m) {
    static pyx::Signature sig("analyze_bmc_failure", {pyx::arg("bmc_result"), pyx::arg("bmc_result_data"),
                                                      pyx::arg("target_module"), pyx::arg("log_fn", py::none())});
    m.def("analyze_bmc_failure", [](py::args a, py::kwargs k) {
        pyx::Bound b(sig, a, k);
        // The argument checks stand outside the guard, so a call with wrong types raises to the
        // caller instead of ending quietly.
        pyx::expect_dict(b["bmc_result_data"], "bmc_result_data");
        pyx::expect_str(b["target_module"], "target_module");
        py::object result = b["bmc_result"];
        py::dict data = py::reinterpret_borrow<py::dict>(b["bmc_result_data"]);
        py::object log_fn = b["log_fn"];
        std::string target = b["target_module"].cast<std::string>();

        // The outer guard covers the whole analysis. Findings go into data as soon as they are
        // known, so a failure part way keeps the earlier keys.
        pyx::guard([&] {
            py::object wf = from_import("orvane.sv.waveform", "analyze_from_ebmc_result")(result);
            // Has a guard of its own so that a failure in the root-cause evidence does not cost
            // the divergence fields below. It also runs before the violations test, so
            // rca_evidence can be present when no violation was found.
            pyx::guard([&] {
                py::object rca = from_import("orvane.sv.rca_evidence", "build_waveform_rca_from_ebmc_result")(result);
                data["rca_evidence"] = rca.attr("to_dict")();
            });
            py::object violations = wf.attr("violations");
            if (!truthy(violations)) return;
            // Only the first violation is reported; the emptiness test above makes index 0 valid.
            py::object v = violations[py::int_(0)];
            data["first_divergent_signal"] = v.attr("first_divergent_signal");
            data["first_divergent_cycle"] = v.attr("first_divergent_cycle");
            data["signals_observed_count"] = py::int_(py::len(wf.attr("signals_observed")));
            data["counterexample_summary"] = wf.attr("format_human_readable")();
            // An exception from log_fn at this point leaves the outer guard, so the explanation is
            // not attempted, but the four fields above are already stored.
            if (truthy(log_fn))
                log_fn(py::str("  [cex] First divergence: ") + py::str(v.attr("first_divergent_signal")) +
                       py::str(" at cycle ") + py::str(v.attr("first_divergent_cycle")));
            // The explanation comes last and under its own guard, because the record is already
            // useful without it.
            pyx::guard([&] {
                py::object explain = from_import("orvane.sv.counterexample", "explain");
                py::object out = attr_or_empty(result, "stdout");
                py::object err = attr_or_empty(result, "stderr");
                py::object cex = attr_or_empty(result, "counterexample");
                py::object cex_explanation =
                    explain(py::arg("ebmc_stdout") = out, py::arg("ebmc_stderr") = err,
                            py::arg("counterexample") = py::str(cex),
                            py::arg("spec_context") = "equivalence check: " + target + " gold vs gate",
                            py::arg("timeout_sec") = 30);
                py::object text = cex_explanation.attr("explanation");
                // Text that is not marked as grounded is dropped entirely. The record gets the
                // full text, while the log line shows at most 150 characters.
                if (truthy(text) && truthy(cex_explanation.attr("grounded"))) {
                    data["counterexample_explanation"] = text;
                    if (truthy(log_fn))
                        log_fn(py::str("  [cex] Explanation: ") + prefix(text, 150));
                }
            });
        });
    }, "Add counterexample findings to a verify-attempt record in place (best-effort).");
}

}  // namespace orvane::stages
