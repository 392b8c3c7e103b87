// Bridge-invariant escalation: behind the host's agent switch, the bridge
// generator proposes an invariant that closes the target property under
// k-induction when assumed in the miter. Every proposed bridge and the
// k-induction result are reported; a closing bridge is offered to the Lean
// formaliser, and the bridge decision says whether the closure discharges the
// equivalence or merely assumes it. An assumed bridge never accepts; a
// discharged one accepts only through the obligation gate, and never for a
// gate that bounded model checking refuted.
#include "args.hpp"
#include "formal_check.hpp"
#include "imports.hpp"

namespace orvane::formal {

namespace {

// Characters of the halt reason kept in the generic reason text.
constexpr Py_ssize_t kHaltChars = 80;

const char* const kTransient[] = {"overloaded", "rate_limit", "rate-limit", "ratelimiterror", "429",
                                  "503",        "504",        "timeout",    "timed out",      "connection"};

bool occurs(const py::object& haystack, const char* needle) { return pyx::contains(haystack, needle); }

py::str verdict_tail(const FormalRun& run) {
    return cat({s("(BMC initial verdict: "), py::str(run.result_str), s(")")});
}

void proposed_events(const FormalRun& run, const py::object& ig) {
    for (auto attempt : py::iter(ig.attr("attempts"))) {
        py::object c = attempt.attr("candidate");
        py::dict payload;
        payload["iteration_index"] = run.iteration_index;
        payload["parent_run_id"] = run.parent_run_id;
        payload["bridge_label"] = c.attr("label");
        payload["bridge_text"] = c.attr("sv_expression");
        payload["proposer_model"] = run.proposer_model;
        payload["lean_theorem_ref"] = c.attr("proves_obligation");
        emit(run, "bridge_invariant_proposed", payload);
    }
}

void kinduction_event(const FormalRun& run, const py::object& ig) {
    py::dict payload;
    payload["iteration_index"] = run.iteration_index;
    payload["parent_run_id"] = run.parent_run_id;
    payload["engine"] = "ebmc_kinduction";
    payload["bound"] = run.bound;
    payload["result"] = truthy(ig.attr("closed")) ? "PASS" : "INCONCLUSIVE";
    payload["diagnostic_class"] = truthy(ig.attr("closed")) ? py::object(py::none()) : py::object(s("kinduction_inconclusive"));
    payload["elapsed_sec"] = py::float_(0.0);
    emit(run, "verify_attempt", payload);
}

// The closing bridge as a Lean witness file in the bundle's work directory.
// The formaliser writes a theorem statement of the claim ("claim_only"); only
// an axiom-clean proof would discharge the bridge (see the bridge decision).
py::object lean_step(const FormalRun& run, const py::object& ig) {
    py::object lean_kind = py::none();
    pyx::catch_exception([&] {
        const char* const writer = "orvane.sec.closed_loop._claim_writer";
        py::object formalize = pyx::from_import(writer, "formalize_witness");
        py::object witness_type = pyx::from_import(writer, "ProvedWitness");
        py::object chosen = ig.attr("chosen");
        py::object label = chosen.attr("label");
        py::str claim = cat({s("assumed bridge invariant "), label, s(": "), chosen.attr("sv_expression"),
                             s("; k-induction closes "), run.target_property,
                             s(" of sec_miter under it (the invariant itself is not proved)")});
        py::object log_path = py::str(run.sec_work().attr("__truediv__")(cat({s("miter_with_"), label, s(".sv")})));
        py::object witness = witness_type(py::arg("property_label") = label, py::arg("claim_text") = claim,
                                          py::arg("engine") = "ebmc_kinduction", py::arg("bound") = run.bound,
                                          py::arg("log_path") = log_path);
        py::object result = formalize(witness, run.sec_work(), py::arg("verify") = true,
                                      py::arg("verify_timeout_sec") = run.timeout_sec);
        py::object kind = result.attr("kind");
        if (!kind.is_none() && !PyUnicode_Check(kind.ptr()))
            throw py::type_error("the Lean formaliser reported kind " + pyx::type_name(kind) + ", not str or None");
        lean_kind = kind;
        py::dict payload;
        payload["iteration_index"] = run.iteration_index;
        payload["parent_run_id"] = run.parent_run_id;
        payload["engine"] = "claim_writer";
        payload["result"] = kind;
        payload["elapsed_sec"] = py::float_(0.0);
        emit(run, "verify_attempt", payload);
    });
    return lean_kind;
}

void closed(FormalRun& run, const py::object& ig) {
    py::object lean_kind = lean_step(run, ig);
    py::object decision = pyx::late(kModule, "_bridge_acceptance_decision")(
        ig.attr("chosen"), lean_kind, py::arg("bmc_verdict") = py::str(run.result_str));
    run.bridges_used.append(ig.attr("chosen").attr("label"));
    py::object reason = decision.attr("reason");
    if (!truthy(decision.attr("discharged"))) {
        run.outcome = "inconclusive";
        run.outcome_reason = reason;
        return;
    }
    if (run.result_str == "FAIL") {
        // The gate has a counterexample within the bound: no bridge makes it right.
        run.outcome = "inconclusive";
        run.outcome_reason = cat({reason, s(" -- not accepted: bounded model checking refuted this gate with a "
                                            "counterexample, and a refutation is final")});
        return;
    }
    SiteAnswer g = consult_gate(run, "kinduction_equivalence", "ebmc_kinduction", /*bounded=*/false);
    run.outcome = g.accepted ? "accepted" : "inconclusive";
    run.outcome_reason = reason;
}

void not_closed(FormalRun& run, const py::object& ig) {
    py::object halt_reason = ig.attr("halt_reason");
    if (pyx::equals(halt_reason, "hard_refute")) {
        run.outcome = "refuted";
        run.outcome_reason =
            cat({s("k-induction hard_refute under bridge attempts: semantic divergence "), verdict_tail(run)});
        return;
    }
    run.outcome = "inconclusive";
    py::object halt = truthy(halt_reason) ? halt_reason : py::object(s(""));
    py::object lower = halt.attr("lower")();
    for (const char* p : kTransient) {
        if (occurs(lower, p)) {
            run.outcome_reason = cat({s("Bridge generation interrupted by transient LLM provider availability; retry "
                                        "budget exhausted without producing a closeable invariant. Re-run may close "
                                        "this iteration accept-or-refute. "),
                                      verdict_tail(run)});
            return;
        }
    }
    if (occurs(lower, "max_attempts") || occurs(lower, "exhausted")) {
        run.outcome_reason = cat({s("Bridge proposer exhausted retry budget without producing an invariant that "
                                    "closes k-induction. The proposed transformation may be closeable with a stronger "
                                    "bridge or a different proposer prompt. "),
                                  verdict_tail(run)});
        return;
    }
    if (occurs(lower, "parse_failure") || occurs(lower, "parse failure")) {
        run.outcome_reason = cat({s("Bridge proposer LLM returned malformed JSON; parser fail-closed without "
                                    "injecting an invariant. Re-run may produce a parseable candidate. "),
                                  verdict_tail(run)});
        return;
    }
    py::object text = py::str(halt);
    py::object shown = prefix(text, kHaltChars);
    if (py::len(text) > static_cast<size_t>(kHaltChars)) shown = shown + s("...");
    run.outcome_reason = cat({s("Bridge generation halted: "), shown, s(" "), verdict_tail(run)});
}

}  // namespace

void bridge_rung(FormalRun& run) {
    py::object enabled = pyx::from_import("orvane.config_resolver", "is_agent_enabled");
    if (run.outcome == "accepted") return;
    if (!truthy(enabled("induct_hints_generator"))) return;
    // The generator reads the gate that the bundle's signature names (the
    // proposal's gate.v) beside the miter. When a retry's refined gate passed
    // its check, the record describes that gate instead: no bridge for it.
    if (run.retry_passed) return;

    py::object ig = py::none();
    auto failed = pyx::catch_exception([&] {
        ig = pyx::late(kModule, "generate_invariant")(py::arg("bundle_path") = run.iter_bundle,
                                                      py::arg("target_property") = run.target_property,
                                                      py::arg("bound") = run.bound,
                                                      py::arg("timeout_sec") = run.timeout_sec);
    });
    if (failed) {
        run.outcome = "inconclusive";
        run.outcome_reason = cat({s("Bridge-invariant generator raised "), py::type::handle_of(*failed).attr("__name__"),
                                  s(" before producing a closeable candidate; verifier did not get a chance to "
                                    "discharge this iteration. Re-run may close it.")});
        return;
    }
    if (ig.is_none()) return;
    proposed_events(run, ig);
    kinduction_event(run, ig);
    if (truthy(ig.attr("closed")) && !ig.attr("chosen").is_none()) closed(run, ig);
    else not_closed(run, ig);
}

}  // namespace orvane::formal
