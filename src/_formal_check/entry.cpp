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
    static Signature sig(kName, {kwonly("obs"), kwonly("iteration_index"), kwonly("proposal"), kwonly("parent_run_id"),
                                 kwonly("sig"), kwonly("inputs_dir"), kwonly("iter_bundle"), kwonly("gold_for_verify"),
                                 kwonly("gate_for_verify"), kwonly("gold_module"), kwonly("gate_module"),
                                 kwonly("deps_for_verify"), kwonly("ports"), kwonly("bound"), kwonly("timeout_sec"),
                                 kwonly("gold_cells_pre"), kwonly("gate_cells_pre"),
                                 kwonly("max_proposer_inner_retries"), kwonly("proposer_model"),
                                 kwonly("proposer_timeout_sec"), kwonly("verify_sec_fn"), kwonly("log_fn")});
    m.def(kName, [](py::args a, py::kwargs k) -> py::object {
        Bound b(sig, a, k);
        for (const char* name : {"iteration_index", "bound", "timeout_sec", "max_proposer_inner_retries",
                                 "proposer_timeout_sec"})
            b[name] = to_int(b[name], name);
        for (const char* name : {"gold_cells_pre", "gate_cells_pre"})
            if (!b[name].is_none()) b[name] = to_int(b[name], name);
        for (const char* name : {"parent_run_id", "gold_module", "gate_module", "proposer_model"}) expect_str(b[name], name);
        expect_dict(b["sig"], "sig");
        expect_list(b["ports"], "ports");
        expect_list(b["deps_for_verify"], "deps_for_verify", /*allow_none=*/true);

        FormalRun run;
        run.obs = b["obs"];
        run.iteration_index = b["iteration_index"];
        run.proposal = b["proposal"];
        run.parent_run_id = b["parent_run_id"];
        run.sig = py::reinterpret_borrow<py::dict>(b["sig"]);
        run.inputs_dir = b["inputs_dir"];
        run.iter_bundle = b["iter_bundle"];
        run.gold_for_verify = b["gold_for_verify"];
        run.gate_for_verify = b["gate_for_verify"];
        run.gold_module = b["gold_module"];
        run.gate_module = b["gate_module"];
        run.deps_for_verify = b["deps_for_verify"];
        run.ports = b["ports"];
        run.bound = b["bound"];
        run.timeout_sec = b["timeout_sec"];
        run.gold_cells_pre = b["gold_cells_pre"];
        run.gate_cells_pre = b["gate_cells_pre"];
        run.max_retries = b["max_proposer_inner_retries"];
        run.proposer_model = b["proposer_model"];
        run.proposer_timeout_sec = b["proposer_timeout_sec"];
        run.verify_sec_fn = b["verify_sec_fn"];
        run.log_fn = b["log_fn"];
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
