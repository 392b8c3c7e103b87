// CEGAR escalation: the miter goes to the host's CEGAR engine within its
// bounds, and the closure decision judges the result. The engine runs with
// its environmental candidates auto-accepted (assumed), so no closure of it
// is ever discharged and the rung never changes the outcome. Best-effort and
// silent.
#include "formal_check.hpp"
#include "imports.hpp"

namespace orvane::formal {

namespace {

py::object smaller(const py::object& value, long cap) { return pyx::import("builtins").attr("min")(value, cap); }

}  // namespace

void cegar_rung(FormalRun& run) {
    pyx::catch_exception([&] {
        py::object run_cegar = pyx::from_import("orvane.sv.cegar", "cegar");
        py::object miter = run.miter_path();
        if (!truthy(miter.attr("is_file")())) return;
        // The designs beside the miter, made whole when there are dependency files.
        py::list extra;
        extra.append(py::str(whole_gold(run)));
        extra.append(py::str(whole_gate(run)));
        py::object result = run_cegar(
            py::arg("spec") = py::str(miter), py::arg("top_module") = kMiterTop,
            py::arg("bound") = smaller(run.bound, 10), py::arg("max_iter") = 3, py::arg("budget_usd") = 2.0,
            py::arg("walltime_sec") = smaller(run.timeout_sec, 300), py::arg("auto_accept_environmental") = true,
            py::arg("clk") = run.sig_get("clock_port", s("clk")), py::arg("extra_files") = extra);
        py::object decision = pyx::late(kModule, "_cegar_acceptance_decision")(
            result, py::arg("auto_accept_environmental") = true);
        // Under auto-accepted assumptions nothing is discharged: the outcome,
        // its reason, the bridges and the obligations stay as they are.
        (void)decision.attr("discharged");
    });
}

}  // namespace orvane::formal
