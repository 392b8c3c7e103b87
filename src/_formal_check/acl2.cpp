// ACL2 algebraic discharge: an iteration that every other rung left
// inconclusive is handed to the host's ACL2 discharge, on the gate that the
// outcome record describes. A proof is accepted only through the obligation
// gate; a gate that bounded model checking refuted is not tried, since a
// refutation is final. Best-effort and silent beyond its entry test.
#include "formal_check.hpp"
#include "imports.hpp"

namespace orvane::formal {

namespace {

bool regular_file(const py::object& path) {
    return truthy(pyx::import("pathlib").attr("Path")(path).attr("is_file")());
}

}  // namespace

void acl2_rung(FormalRun& run) {
    if (run.outcome != "inconclusive" || !regular_file(run.gold_for_verify) || !regular_file(run.gate_for_verify))
        return;
    if (run.result_str == "FAIL") return;
    pyx::catch_exception([&] {
        py::object discharge = pyx::from_import("orvane.sec.closed_loop._acl2_discharge", "acl2_discharge");
        // Both designs whole: with dependency files, copies that hold them.
        py::object gold = whole_gold(run), gate = whole_gate(run);
        py::object result = discharge(py::arg("gold_sv") = gold, py::arg("gate_v") = gate,
                                      py::arg("gold_module") = run.gold_module, py::arg("gate_module") = run.gate_module,
                                      py::arg("timeout_sec") = run.timeout_sec);
        py::dict payload;
        payload["iteration_index"] = run.iteration_index;
        payload["parent_run_id"] = run.parent_run_id;
        payload["engine"] = "acl2_discharge";
        payload["result"] = truthy(result.attr("proved")) ? "PASS" : "INCONCLUSIVE";
        payload["elapsed_sec"] = result.attr("elapsed_sec");
        emit(run, "verify_attempt", payload);
        if (!truthy(result.attr("proved"))) return;
        SiteAnswer g = consult_gate(run, "acl2_equivalence", "acl2_discharge", /*bounded=*/false);
        run.outcome = g.accepted ? "accepted" : "inconclusive";
        run.outcome_reason =
            g.accepted ? cat({s("ACL2 algebraic discharge PROVED equivalence (EBMC was "), py::str(run.result_str),
                              s(", induct_hints was inconclusive)")})
                       : cat({s("ACL2 discharge but obligation gate rejected: "), rejection_detail(g.obligation)});
        run.bridges_used.append("acl2_algebraic_discharge");
    });
}

}  // namespace orvane::formal
