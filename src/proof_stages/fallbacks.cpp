// The fallback provers of the combinational run, tried in order when Yosys
// was inconclusive on a gate it could read: the Lean arithmetic hint (never
// an acceptance), EBMC k-induction on the miter, and ABC on AIGER
// conversions of gold and gate (one file each). Where ABC's check was
// started beside the Yosys step (a large design, or a slow Yosys step), it
// is seen to its end first, and the k-induction step runs only if the
// outcome is still open after it (ABC gave no verdict, or the obligation
// gate refused its proof): on a large combinational pair ABC decides in a
// fraction of the time a k-induction check takes, and a verdict in hand is
// not held back by one that may never come. Each step runs under its own
// catch-all: an error ends only that step, with one progress line. The later
// steps run only while the outcome is still inconclusive and no trusted
// engine has refuted the gate (comb_acceptance.hpp).
//
// Evidence a verdict rests on is always this run's own: the miter and the
// AIGER files of an earlier run in the same bundle are removed before the
// step that writes them, and a conversion that fails leaves no file behind.
#include "comb_run.hpp"
#include "host.hpp"
#include "stages.hpp"

namespace orvane::stages {

namespace {

// One fallback step under its catch-all; the error line itself is not guarded.
template <typename F>
void step(CombRun& run, const char* error_prefix, F&& f) {
    auto failed = absorb([&] { f(run); });
    if (failed) run.vlog(py::str(error_prefix) + *failed);
}

bool still_open(const CombRun& run) { return run.outcome == "inconclusive" && !run.refuted; }

}  // namespace

void run_fallbacks(CombRun& run) {
    step(run, "  [engine] Lean tiebreaker error: ", lean_hint);
    if (!still_open(run)) return;
    // The engines after the hint read the copies chosen for verification:
    // they must pass the same checks before any of them may accept.
    const std::string& refusal = run.verify_copies_refusal();
    if (!refusal.empty()) {
        // Nothing an earlier run left may pass for this one's evidence (and
        // nothing started beside the Yosys step writes any more).
        run.abc.reset();
        for (const char* name : {"miter.sv", "gold.aig", "gate.aig"})
            remove_stale(join_path(run.sec_work(), py::str(name)));
        run.outcome_reason = cat({run.outcome_reason, py::str("; the fallback provers did not run: their copy of "
                                                              "the gate is refused: " + refusal)});
        run.log("  [engine] fallback provers skipped: their copy of the gate is refused: " + refusal);
        return;
    }
    if (run.abc) {
        // ABC's check, started beside the Yosys step, is seen to its end first.
        step(run, "  [engine] ABC dsec error: ", abc_check);
        if (still_open(run)) step(run, "  [engine] EBMC fallback error: ", kinduction);
        return;
    }
    step(run, "  [engine] EBMC fallback error: ", kinduction);
    if (still_open(run)) step(run, "  [engine] ABC dsec error: ", abc_check);
}

}  // namespace orvane::stages
