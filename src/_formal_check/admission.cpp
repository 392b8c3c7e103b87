// Gate admission before any check: a gate that yosys cannot read alike under
// every define set, that is no circuit (loops, conflicting drivers), whose
// ports differ from the gold's, whose instances do not resolve or whose
// module names the miter reserves, never reaches an engine. Every gate this
// path checks passes it first: the proposal's before the first check, each
// refined gate before its re-check.
#include "formal_check.hpp"
#include "gate_admission.hpp"
#include "numbers.hpp"

namespace orvane::formal {

Admission admit(const FormalRun& run, const py::object& gate_path) {
    Admission out;
    auto failed = pyx::catch_exception([&] {
        pyx::AdmissionRequest rq;
        rq.gold_path = run.gold_for_verify;
        rq.gate_path = gate_path;
        rq.gold_module = run.gold_module;
        rq.gate_module = run.gate_module;
        // The proposal's text as its author wrote it (the retries' file):
        // a copy the host elaborated has lost the gate's always blocks, and
        // the rules on simulation against synthesis read both.
        rq.gate_source = run.tmp_gate;
        rq.source_deps = pyx::bundle_dependency_files(run.sig, run.iter_bundle);
        // The verify files carry their parameters already (the host elaborates
        // a parameterised block), as the engine reads them.
        rq.parameters = py::none();
        rq.deps = run.deps_for_verify;
        rq.timeout_sec = run.timeout_sec.cast<double>();
        rq.combinational = false;
        admission::Result r = pyx::admit_gate(rq);
        switch (r.status) {
            case admission::Status::Admitted:
                out.kind = Admission::Kind::Admitted;
                break;
            case admission::Status::Refused:
                out.kind = Admission::Kind::Refused;
                out.reason = r.reason;
                break;
            case admission::Status::TimedOut:
                out.kind = Admission::Kind::TimedOut;
                out.reason = "gate admission did not finish within " + std::string(py::str(run.timeout_sec)) + "s";
                break;
        }
    });
    if (failed) {
        out.kind = Admission::Kind::Failed;
        out.reason = std::string(prefix(py::str(pyx::exc_text(*failed)), 300));
    }
    return out;
}

bool admission_step(FormalRun& run) {
    Admission a = admit(run, run.gate_for_verify);
    switch (a.kind) {
        case Admission::Kind::Admitted:
            return true;
        case Admission::Kind::Refused:
            run.outcome = "inconclusive";
            run.outcome_reason = py::str("gate refused before any check: " + a.reason);
            break;
        case Admission::Kind::TimedOut:
            run.outcome = "errored";
            run.outcome_reason = py::str(a.reason);
            break;
        case Admission::Kind::Failed:
            run.outcome = "errored";
            run.outcome_reason = py::str("gate admission could not run: " + a.reason);
            break;
    }
    run.refused_before_check = true;
    return false;
}

}  // namespace orvane::formal
