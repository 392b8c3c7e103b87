// The second fallback: EBMC k-induction on the bundle's miter. The miter is
// written for this gold and gate by the host's sequential equivalence check,
// asked for the cheapest check it can do (cycle 0 only, a short limit):
// only the miter counts, so a check that runs out of time or fails after
// writing it does not stop the k-induction step, which is the real check.
#include "comb_run.hpp"
#include "files.hpp"
#include "host.hpp"
#include "stages.hpp"

namespace orvane::stages {

namespace {

constexpr long kMiterCheckSeconds = 30;

// Writes <sec_work>/miter.sv afresh; an error of the host check propagates
// only when it left no miter.
void write_miter(const CombRun& run, const py::object& miter) {
    remove_stale(miter);
    auto exc = pyx::catch_exception([&] {
        run.verify_sec_fn(py::arg("gold_sv") = run.gold_for_verify, py::arg("gate_v") = run.gate_for_verify,
                          py::arg("gold_module") = run.gold_module, py::arg("gate_module") = run.gate_module,
                          py::arg("ports") = run.ports, py::arg("mode") = "bmc", py::arg("bound") = 0,
                          py::arg("clock_port") = "", py::arg("reset_port") = "", py::arg("reset_active_low") = true,
                          py::arg("timeout_sec") = min_int(run.timeout_sec, kMiterCheckSeconds),
                          py::arg("work_dir") = run.sec_work(), py::arg("dep_files") = run.deps_for_verify);
    });
    if (exc && !is_regular_file(miter)) pyx::raise_obj(*exc);
}

}  // namespace

void kinduction(CombRun& run) {
    py::object run_ebmc = from_import("orvane.sv.ebmc", "run_ebmc");
    if (run.verify_copy_takes_parameters()) {
        // A miter instantiates gold and gate at their defaults.
        run.log("  [engine] EBMC k-induction skipped: the copies it reads are not elaborated at the parameters "
                "the block is used with");
        return;
    }
    py::object miter = join_path(run.sec_work(), py::str("miter.sv"));
    write_miter(run, miter);
    if (!is_regular_file(miter)) return;
    run.log("  [engine] yosys inconclusive, trying EBMC k-induction on miter");
    py::object r = run_ebmc(miter, py::arg("top_module") = "sec_miter", py::arg("bound") = 20,
                            py::arg("mode") = "k_induction", py::arg("timeout_sec") = min_int(run.timeout_sec, 300));
    auto [result, diagnostic] = pyx::unpack_pair(service("iteration_outcome_from_bmc_result")(r));
    if (result.equal(py::str("PASS"))) {
        auto [flag, ob] = gate_acceptance(kKInduction);
        run.obligations.append(ob);
        const bool accepted = truthy(flag);
        run.outcome = accepted ? kKInduction.outcome : "inconclusive";
        run.outcome_reason =
            accepted ? cat({py::str("yosys inconclusive but EBMC k-induction proved ("), r.attr("proved"),
                            py::str(" properties, k=20). Single-engine (EBMC only).")})
                     : cat({py::str("yosys inconclusive; EBMC k-induction proved but obligation gate rejected: "),
                            refusal_detail(ob)});
        run.log("  [engine] EBMC k-induction closed the gap");
    } else if (result.equal(py::str("FAIL"))) {
        // A replayed counterexample: final.
        run.outcome = "inconclusive";
        run.refuted = true;
        run.outcome_reason = cat({py::str("yosys inconclusive, EBMC refuted ("), r.attr("refuted"),
                                  py::str(" properties). Optimization may be unsound.")});
        run.log("  [engine] EBMC k-induction refuted");
    } else {
        std::string line = "  [engine] EBMC k-induction also inconclusive";
        if (truthy(diagnostic)) line += " (" + py::str(diagnostic).cast<std::string>() + ")";
        run.log(line);
    }
}

}  // namespace orvane::stages
