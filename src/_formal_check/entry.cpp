// run_formal_check_path: the argument checks and the control flow that
// strings the steps together, each step in its own file.
#include "args.hpp"
#include "formal_check.hpp"

namespace orvane::formal {

using namespace orvane::pyx;

namespace {

const char* const kName = "run_formal_check_path";

py::dict run_path(FormalRun& run) {
    // 1. The gate file for the retries.
    prologue(run);
    // The gate must be a circuit that every engine reads alike before any
    // check of it; a refused gate ends the iteration here.
    const bool admitted = admission_step(run);
    if (admitted) {
        // 2.-3. The first check, its event and counterexample analysis.
        first_check(run);
        attempt_event(run);
    }
    // 4. The obligation gate, on every path.
    setup_obligation_gate(run);
    if (admitted) {
        // 5. One branch by the first check's result.
        if (run.result_str == "PASS") {
            first_check_acceptance(run);
        } else if (run.result_str == "SETUP_ERROR") {
            errored_branch(run);
        } else {
            start_ladder(run);
            if (run.max_retries > py::int_(0) && run.result_str == "FAIL") counterexample_retries(run);
            back_to_recorded_gate(run);
            if (run.outcome != "accepted") cegar_rung(run);
            bridge_rung(run);
        }
        // 6. ACL2 for an iteration still inconclusive.
        acl2_rung(run);
    }
    // 7. Verdict event, write-back, knowledge capture, outcome record.
    return closing_steps(run);
}

}  // namespace

void register_entry(py::module_& m) {
    using R = FormalRun;
    static const Unpack<R> unpack(
        kName,
        {{kwonly("obs"), &R::obs}, {kwonly("iteration_index"), &R::iteration_index}, {kwonly("proposal"), &R::proposal},
         {kwonly("parent_run_id"), &R::parent_run_id}, {kwonly("sig"), &R::sig}, {kwonly("inputs_dir"), &R::inputs_dir},
         {kwonly("iter_bundle"), &R::iter_bundle}, {kwonly("gold_for_verify"), &R::gold_for_verify},
         {kwonly("gate_for_verify"), &R::gate_for_verify}, {kwonly("gold_module"), &R::gold_module},
         {kwonly("gate_module"), &R::gate_module}, {kwonly("deps_for_verify"), &R::deps_for_verify},
         {kwonly("ports"), &R::ports}, {kwonly("bound"), &R::bound}, {kwonly("timeout_sec"), &R::timeout_sec},
         {kwonly("gold_cells_pre"), &R::gold_cells_pre}, {kwonly("gate_cells_pre"), &R::gate_cells_pre},
         {kwonly("max_proposer_inner_retries"), &R::max_retries}, {kwonly("proposer_model"), &R::proposer_model},
         {kwonly("proposer_timeout_sec"), &R::proposer_timeout_sec}, {kwonly("verify_sec_fn"), &R::verify_sec_fn},
         {kwonly("log_fn"), &R::log_fn}},
        {{"iteration_index", Conv::Int}, {"bound", Conv::Int}, {"timeout_sec", Conv::Int},
         {"max_proposer_inner_retries", Conv::Int}, {"proposer_timeout_sec", Conv::Int},
         {"gold_cells_pre", Conv::IntOrNone}, {"gate_cells_pre", Conv::IntOrNone}, {"parent_run_id", Conv::Str},
         {"gold_module", Conv::Str}, {"gate_module", Conv::Str}, {"proposer_model", Conv::Str},
         {"sig", Conv::Dict}, {"ports", Conv::List}, {"deps_for_verify", Conv::ListOrNone}});
    m.def(kName, [](py::args a, py::kwargs k) -> py::object {
        FormalRun run;
        unpack.into(run, a, k);
        return run_path(run);
    }, "run_formal_check_path(*, obs, iteration_index, proposal, parent_run_id, sig, inputs_dir, iter_bundle, "
       "gold_for_verify, gate_for_verify, gold_module, gate_module, deps_for_verify, ports, bound, timeout_sec, "
       "gold_cells_pre, gate_cells_pre, max_proposer_inner_retries, proposer_model, proposer_timeout_sec, "
       "verify_sec_fn, log_fn) -> dict\n\n"
       "Verify one proposal of a clocked block: bounded model checking with audit captures, counterexample-"
       "feedback retries, CEGAR, a bridge invariant and ACL2, every acceptance through the host's obligation "
       "gate; returns the iteration outcome record.");
}

}  // namespace orvane::formal
