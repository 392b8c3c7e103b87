// Counterexample-feedback retries: a refuted proposal goes back to the
// proposer with its counterexample, at most the budget's number of times.
// Each refined gate passes the proposal check and the gate admission before
// any tool reads it, is re-elaborated when the iteration has dependency
// files, and is checked again like the first; a pass is accepted only through
// the obligation gate.
//
// Afterwards the rest of the ladder works on the gate the outcome record
// describes: the refined one of a re-check that passed, or else the
// proposal's own, with the first check's result, verdicts and miter.
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "files.hpp"
#include "args.hpp"
#include "formal_check.hpp"
#include "gate_admission.hpp"
#include "imports.hpp"
#include "text.hpp"

namespace orvane::formal {

namespace {

const char* const kRefineModule = "orvane.sec.closed_loop.refine_after_refutation";
const char* const kLogger = "orvane._formal_check";
// Characters of counterexample text passed on.
constexpr Py_ssize_t kCexChars = 300;
// Characters of a failed attempt's error kept in the reason.
constexpr size_t kErrorChars = 300;

py::object feedback_record(const FormalRun& run, const py::object& feedback_type, const py::object& current,
                           long long retry_idx, const py::list& prior) {
    py::object gate_text = pyx::read_text(pyx::fspath(run.tmp_gate));
    py::object cex = attr_or(run.bmc_result, "counterexample", py::none());
    // The proposal's own gate refuted by an audit capture: that capture's counterexample.
    if (!truthy(cex) && run.audit_refutation && run.bmc_result.is(run.first_check->bmc_result))
        cex = py::str(run.audit_refutation->counterexample);
    py::object summary = truthy(cex) ? py::object(prefix(cex, kCexChars)) : py::object(s(""));
    if (!truthy(summary)) summary = s("<no counterexample text>");
    py::object log_path = pyx::dict_get(run.bmc_result_data, "subprocess_log_path", py::none());
    return feedback_type(py::arg("refuted_class") = current.attr("transformation_class"),
                         py::arg("refuted_gate_sv") = gate_text, py::arg("counterexample_summary") = summary,
                         py::arg("ebmc_log_path") = truthy(log_path) ? py::object(py::str(log_path)) : py::object(s("")),
                         py::arg("refuted_at_property") = run.target_property,
                         py::arg("prior_attempt_index") = py::int_(retry_idx),
                         py::arg("prior_attempts") = py::tuple(prior));
}

// The proposal check of the run settings' guard on a refined proposal, as
// the host runs it on the first: "" when it passes, else why not.
std::string proposal_problem(const FormalRun& run, const py::object& refined) {
    std::string problem;
    auto failed = pyx::catch_exception([&] {
        py::object gate_sv = attr_or(refined, "gate_sv", py::none());
        if (!PyUnicode_Check(gate_sv.ptr())) {
            problem = "its gate_sv is " + pyx::type_name(gate_sv) + ", not text";
            return;
        }
        py::dict shape;
        shape["gate_sv"] = gate_sv;
        shape["claimed_area_delta_pct"] = attr_or(refined, "claimed_area_delta_pct", py::none());
        py::object validate = pyx::host_attr("orvane.sec.closed_loop.run_sentry", "validate_proposal");
        py::object advice = validate(shape, run.ports, run.gate_module);
        if (truthy(advice.attr("valid"))) return;
        problem = py::str("; ").attr("join")(advice.attr("errors")).cast<std::string>();
        if (problem.empty()) problem = "the proposal check refused it";
    });
    if (failed) problem = "the proposal check could not run: " + pyx::exc_text(*failed);
    return problem;
}

// The bound of a re-check: the first check's, or, when an audit capture
// refuted the proposal's gate in a later cycle, up to that cycle, so that a
// refined gate that fails there as well (the same gate again, or one alike)
// is refuted too.
py::object recheck_bound(const FormalRun& run) {
    if (!run.audit_refutation) return run.bound;
    py::int_ cycle(std::stoll(run.audit_refutation->cycle));
    return run.bound < cycle ? py::object(cycle) : run.bound;
}

std::optional<std::string> read_miter(const FormalRun& run) { return read_file(pyx::fspath(run.miter_path())); }

struct Attempt {
    bool checked = false;          // the re-check returned and its state was taken
    std::string refusal;           // the admission refused the refined gate
    std::string failure;           // the attempt raised before its check returned: the error
    std::string retry_str;
};

// Guard B of one attempt: write, elaborate, admit, re-check, classify.
Attempt recheck(FormalRun& run, const py::object& refined_proposal, bool& miter_rewritten) {
    Attempt out;
    py::object previous_text = pyx::read_text(pyx::fspath(run.tmp_gate));
    auto failed = pyx::catch_exception([&] {
        write_text_file(run.tmp_gate, refined_proposal.attr("gate_sv"));
        py::object retry_gate = run.tmp_gate;
        // The refined gate is written against the design's dependency files:
        // the iteration's, or where the verify files were elaborated already
        // (and so come without them), the bundle's copies of the block's.
        py::object deps = has_dependencies(run) ? run.deps_for_verify
                                                : py::object(pyx::bundle_dependency_files(run.sig, run.iter_bundle));
        if (truthy(deps)) {
            py::object elaborate = pyx::from_import("orvane.sec.preprocess", "yosys_elaborate_to_verilog");
            py::object elab_dir = path_join(run.iter_bundle, "_retry_elab");
            elab_dir.attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
            py::object overrides = run.sig_get("parameter_overrides", py::none());
            py::object r = elaborate(
                py::arg("rtl_path") = run.tmp_gate, py::arg("top_module") = run.gate_module,
                py::arg("dep_files") = deps,
                py::arg("output_path") = path_join(elab_dir, "gate_elab.v"), py::arg("log_dir") = elab_dir,
                py::arg("timeout_sec") = run.timeout_sec,
                py::arg("parameter_overrides") = truthy(overrides) ? overrides : py::object(py::none()));
            retry_gate = pyx::import("pathlib").attr("Path")(r.attr("elaborated_path"));
        }
        Admission a = admit(run, retry_gate);
        if (a.kind != Admission::Kind::Admitted) {
            out.refusal = a.reason;
            return;
        }
        miter_rewritten = true;
        py::object retry_bmc = check_gate(run, retry_gate, recheck_bound(run));
        auto [res, diag] = pyx::unpack_pair(pyx::late(kModule, "_iteration_outcome_from_bmc_result")(retry_bmc));
        (void)diag;
        py::dict verdicts = new_dict(retry_bmc.attr("property_verdicts"));
        out.retry_str = py::str(res).cast<std::string>();
        run.property_verdicts = verdicts;
        run.bmc_result = retry_bmc;
        run.gate_for_verify = retry_gate;
        out.checked = true;
    });
    if (failed) out.failure = pyx::exc_text(*failed);
    // A gate refused, or never checked, is no retry gate: the next feedback
    // pairs the gate in the file with the counterexample that refuted it.
    if (!out.refusal.empty() || failed) write_text_file(run.tmp_gate, previous_text);
    return out;
}

void restore_miter(const FormalRun& run, const std::optional<std::string>& first) {
    const std::string miter = pyx::fspath(run.miter_path());
    const std::string aside = pyx::fspath(path_join(run.sec_work(), "miter_last_retry.sv"));
    if (::rename(miter.c_str(), aside.c_str()) != 0 && errno != ENOENT) pyx::raise_os_error(errno, miter);
    if (!first) return;
    try {
        atomic_write(miter, *first, /*durable=*/false);
    } catch (const std::system_error& e) {
        pyx::raise_os_error(e.code().value(), miter);
    }
}

}  // namespace

void counterexample_retries(FormalRun& run) {
    py::object feedback_type = pyx::from_import(kRefineModule, "CounterexampleFeedback");
    py::object refine = pyx::from_import(kRefineModule, "refine_proposal_after_refutation");
    run.first_check = FormalRun::FirstCheck{run.gate_for_verify, run.bmc_result, run.property_verdicts,
                                            run.result_str, read_miter(run), false};

    py::object current = run.proposal;
    py::list prior;
    std::vector<std::string> refusals, failures;
    const long long n = pyx::to_ll(run.max_retries, "max_proposer_inner_retries");
    for (long long retry_idx = 0; retry_idx < n; ++retry_idx) {
        py::object feedback = feedback_record(run, feedback_type, current, retry_idx, prior);

        py::object refined;
        auto failed = pyx::catch_exception([&] {
            refined = refine(py::arg("bundle_path") = run.inputs_dir, py::arg("target_module") = run.gold_module,
                             py::arg("feedback") = feedback, py::arg("model") = run.proposer_model,
                             py::arg("max_proposals") = 1, py::arg("timeout_sec") = run.proposer_timeout_sec);
        });
        if (failed) break;
        if (!pyx::equals(refined.attr("halt_reason"), "ok") || !truthy(refined.attr("proposals"))) break;
        py::object refined_proposal = refined.attr("proposals")[py::int_(0)];

        // A refined gate is the model's text: it is checked before any tool
        // reads it, as the first proposal was.
        std::string problem = proposal_problem(run, refined_proposal);
        if (!problem.empty()) {
            refusals.push_back("retry " + std::to_string(retry_idx + 1) + ": " + problem);
            continue;
        }
        Attempt a = recheck(run, refined_proposal, run.first_check->miter_rewritten);
        const std::string attempt = "retry " + std::to_string(retry_idx + 1) + ": ";
        if (!a.refusal.empty()) refusals.push_back(attempt + a.refusal);
        if (!a.failure.empty()) {
            // The attempt is dropped and the next one starts, but not without a word.
            pyx::log_warning(pyx::logger(kLogger), "counterexample-feedback retry %s of iteration %s was dropped: %s",
                             py::int_(retry_idx + 1), run.iteration_index, py::str(a.failure));
            failures.push_back(attempt + cp_prefix(a.failure, kErrorChars));
        }
        if (!a.checked) continue;

        if (a.retry_str == "PASS") {
            run.proposal = refined_proposal;
            run.result_str = "PASS";
            run.retry_passed = true;
            // The re-check's own bound, which a capture's refutation may have raised.
            const py::object bound = recheck_bound(run);
            if (compared_no_cycle(bound)) {
                run.outcome = "inconclusive";
                run.outcome_reason = no_cycle_reason(run, "BMC retry PASS", bound);
                break;
            }
            SiteAnswer g = consult_gate(run, "bmc_retry_equivalence", "ebmc_bmc", /*bounded=*/true);
            run.outcome = g.accepted ? "accepted" : "inconclusive";
            run.outcome_reason =
                g.accepted ? cat({s("EBMC BMC verifier proved equivalence at bound k after "),
                                  py::int_(retry_idx + 1), s(" counterexample-feedback retry attempt(s)"),
                                  bound_note(bound)})
                           : cat({s("BMC retry PASS but obligation gate rejected: "), rejection_detail(g.obligation)});
            break;
        }
        if (a.retry_str == "INCONCLUSIVE") {
            run.result_str = "INCONCLUSIVE";
            break;
        }
        prior.append(feedback);
        current = refined_proposal;
    }
    if (!refusals.empty())
        run.outcome_reason = run.outcome_reason + py::str("; refined gates refused before any check: " +
                                                          join(refusals, " | "));
    if (!failures.empty())
        run.outcome_reason = run.outcome_reason + py::str("; refined gates never checked (the attempt failed): " +
                                                          join(failures, " | "));
}

void back_to_recorded_gate(FormalRun& run) {
    if (!run.first_check || run.retry_passed) return;
    FormalRun::FirstCheck& first = *run.first_check;
    run.gate_for_verify = first.gate_for_verify;
    run.bmc_result = first.bmc_result;
    run.property_verdicts = first.property_verdicts;
    run.result_str = first.result_str;
    if (first.miter_rewritten) restore_miter(run, first.miter);
}

}  // namespace orvane::formal
