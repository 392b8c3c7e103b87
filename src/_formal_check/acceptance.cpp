// Obligation-gated acceptance: no rung accepts by itself. A rung with a
// proved equivalence asks the host's obligation gate; its flag decides
// between "accepted" and "inconclusive", and its obligation goes into the
// outcome record's ledger. An acceptance that rests on a bounded check names
// the bound: in its reason, and in the engine receipt of its ledger entry.
#include "formal_check.hpp"

namespace orvane::formal {

void setup_obligation_gate(FormalRun& run) {
    run.bridges_used = py::list();
    run.obligations = py::list();
    run.og = pyx::import("orvane.sec.closed_loop.obligation_gate");
}

SiteAnswer consult_gate(FormalRun& run, const char* property_name, const char* engine_name, bool bounded) {
    py::object answer = run.og.attr("gate_acceptance")(py::arg("property_name") = property_name,
                                                       py::arg("engine_verdict") = "PROVED",
                                                       py::arg("engine_name") = engine_name);
    auto [flag, obligation] = pyx::unpack_pair(answer);
    if (bounded) run.bounded_obligations.push_back(py::len(run.obligations));
    run.obligations.append(obligation);
    return {truthy(flag), obligation};
}

py::str rejection_detail(const py::object& obligation) {
    py::object detail = obligation.attr("assumption_detail");
    return truthy(detail) ? py::str(detail) : s("undischarged");
}

py::str bound_note(const py::object& bound) {
    py::str k(bound);
    return cat({s(" (k="), k, s(": cycles 0 to "), k, s(" checked; nothing past the bound is proved)")});
}

bool compared_no_cycle(const py::object& bound) { return bound < py::int_(1); }

py::str no_cycle_reason(const FormalRun& run, const char* what, const py::object& bound) {
    // Bound 0 checks cycle 0 alone: with a reset, the reset cycle, whose
    // comparison is off; without one, a single state before any clock edge.
    const bool reset = truthy(run.sig_get("reset_port", s("rst_n")));
    return cat({s(what), s(" at bound "), py::str(bound),
                s(reset ? " compared no cycle: it checks cycle 0 alone, the reset cycle, where the outputs are not "
                          "compared"
                        : " compared no cycle after a clock edge: it checks cycle 0 alone"),
                s(", so nothing was proved; an acceptance needs at least one compared cycle (a bound of 1 or "
                  "more)")});
}

void first_check_acceptance(FormalRun& run) {
    if (compared_no_cycle(run.bound)) {
        // A pass that compared nothing proves nothing: there is nothing to gate.
        run.outcome = "inconclusive";
        run.outcome_reason = no_cycle_reason(run, "BMC PASS", run.bound);
        return;
    }
    SiteAnswer a = consult_gate(run, "bmc_equivalence", "ebmc_bmc", /*bounded=*/true);
    run.outcome = a.accepted ? "accepted" : "inconclusive";
    run.outcome_reason = a.accepted ? cat({s("EBMC BMC verifier proved equivalence at bound k"), bound_note(run.bound)})
                                    : cat({s("BMC PASS but obligation gate rejected: "), rejection_detail(a.obligation)});
}

py::object ledger(FormalRun& run) {
    py::object entries = run.og.attr("obligations_to_ledger")(run.obligations);
    // The gate's receipt says what the engine answered; for a bounded check
    // it says up to which bound, as the engine's own verdict line does.
    if (!PyList_Check(entries.ptr()) || py::len(entries) != py::len(run.obligations)) return entries;
    py::list list = py::reinterpret_borrow<py::list>(entries);
    for (size_t i : run.bounded_obligations) {
        py::object entry = list[i];
        if (!PyDict_Check(entry.ptr())) continue;
        py::object receipt = pyx::dict_get(entry, "engine_receipt", py::none());
        if (!PyUnicode_Check(receipt.ptr())) continue;
        entry["engine_receipt"] = receipt + s(" up to bound ") + py::str(run.bound);
    }
    return entries;
}

}  // namespace orvane::formal
