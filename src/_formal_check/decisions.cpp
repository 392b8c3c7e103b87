// The closure soundness gates: whether a closure that k-induction reached
// under an assumed bridge invariant, or that CEGAR reached under assumed
// environmental invariants, establishes the equivalence or merely assumes it.
// A closure that rests on an assumption nothing proved fails closed to
// "inconclusive". Pure: no input or output, no state.
#include "args.hpp"
#include "formal_check.hpp"
#include "record.hpp"

namespace orvane::formal {

using namespace orvane::pyx;

namespace {

// The record type as the module holds it now, so that a patched one applies.
py::object decision(const char* outcome, py::object reason, bool discharged) {
    return pyx::late(kModule, "_BridgeDecision")(py::str(outcome), reason, py::bool_(discharged));
}

// A theorem reference names a theorem only when it is a text with something
// in it: an empty or blank reference, or a value that is no text, proves
// nothing, so the bridge it comes with stays an assumption.
bool names_a_theorem(py::handle ref) {
    if (ref.is_none() || !PyUnicode_Check(ref.ptr())) return false;
    return truthy(py::reinterpret_borrow<py::str>(ref).attr("strip")());
}

py::object bridge_acceptance_decision(py::handle chosen, py::handle lean_kind, py::handle bmc_verdict) {
    py::object ref = attr_or(chosen, "proves_obligation", py::none());
    py::object label = attr_or(chosen, "label", py::str("<unknown>"));
    py::str tail = cat({s(" (BMC initial verdict: "), py::reinterpret_borrow<py::object>(bmc_verdict), s(")")});
    if (names_a_theorem(ref))
        return decision("accepted",
                        cat({s("k-induction PASS, bridge "), label, s(" discharged by kernel-checked theorem "), ref,
                             tail}),
                        true);
    if (!lean_kind.is_none() && pyx::equals(lean_kind, "proof_axiom_clean"))
        return decision("accepted", cat({s("k-induction PASS, bridge "), label, s(" discharged by Lean (axiom-clean)"), tail}),
                        true);
    py::object kind = (lean_kind.is_none() || !truthy(lean_kind)) ? py::object(s("unavailable"))
                                                                  : py::reinterpret_borrow<py::object>(lean_kind);
    return decision("inconclusive",
                    cat({s("k-induction closed under assume-property bridge "), label,
                         s(", but the bridge invariant is ASSUMED and UNPROVEN (no kernel theorem; Lean discharge: "), kind,
                         s("). Equivalence is NOT established -- failing closed to INCONCLUSIVE (BMC initial verdict: "),
                         py::reinterpret_borrow<py::object>(bmc_verdict), s(").")}),
                    false);
}

py::object cegar_acceptance_decision(py::handle cegar_result, bool auto_accept_environmental) {
    py::object reason = attr_or(cegar_result, "terminated_reason", py::none());
    py::object iters = attr_or(cegar_result, "iterations", py::str("?"));
    if (!pyx::equals(reason, "all_proved"))
        return decision("inconclusive", cat({s("CEGAR did not close (terminated_reason="), reason, s(")")}), false);
    if (auto_accept_environmental)
        return decision("inconclusive",
                        cat({s("CEGAR closed after "), iters,
                             s(" iterations but under auto-accepted (assumed, undischarged) environmental invariants; "
                               "equivalence is NOT established -- failing closed to INCONCLUSIVE.")}),
                        false);
    return decision("accepted",
                    cat({s("CEGAR closed proof after "), iters,
                         s(" iterations with no auto-accepted environmental assumptions")}),
                    true);
}

}  // namespace

void register_decisions(py::module_& m) {
    make_record_type(m, "_BridgeDecision", {field("outcome"), field("reason"), field("discharged")});

    m.def("_bridge_acceptance_decision", [](py::args a, py::kwargs k) {
        static Signature sig("_bridge_acceptance_decision",
                             {arg("chosen"), arg("lean_kind"), kwonly("bmc_verdict")});
        Bound b(sig, a, k);
        expect_str(b["lean_kind"], "lean_kind", /*allow_none=*/true);
        expect_str(b["bmc_verdict"], "bmc_verdict");
        return bridge_acceptance_decision(b["chosen"], b["lean_kind"], b["bmc_verdict"]);
    }, "_bridge_acceptance_decision(chosen, lean_kind, *, bmc_verdict) -> _BridgeDecision");

    m.def("_cegar_acceptance_decision", [](py::args a, py::kwargs k) {
        static Signature sig("_cegar_acceptance_decision", {arg("cegar_result"), kwonly("auto_accept_environmental")});
        Bound b(sig, a, k);
        return cegar_acceptance_decision(b["cegar_result"], truthy(b["auto_accept_environmental"]));
    }, "_cegar_acceptance_decision(cegar_result, *, auto_accept_environmental) -> _BridgeDecision");
}

}  // namespace orvane::formal
