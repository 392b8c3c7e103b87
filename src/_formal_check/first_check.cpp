// The first bounded model check: the retry gate file, the host's check, the
// two EBMC audit captures, the classification and the verify-attempt record,
// its event and counterexample analysis; then the start of the escalation
// ladder with its target property, or the errored branch.
#include "clock.hpp"
#include "formal_check.hpp"
#include "text.hpp"

namespace orvane::formal {

namespace {

// Characters of an error's text kept in the record's "error".
constexpr Py_ssize_t kErrorChars = 300;

}  // namespace

py::object check_gate(const FormalRun& run, const py::object& gate, const py::object& bound) {
    return run.verify_sec_fn(
        py::arg("gold_sv") = run.gold_for_verify, py::arg("gate_v") = gate, py::arg("gold_module") = run.gold_module,
        py::arg("gate_module") = run.gate_module, py::arg("ports") = run.ports, py::arg("mode") = "bmc",
        py::arg("bound") = bound, py::arg("clock_port") = run.sig_get("clock_port", s("clk")),
        py::arg("reset_port") = run.sig_get("reset_port", s("rst_n")),
        py::arg("reset_active_low") = run.sig_get("reset_active_low", py::bool_(true)),
        py::arg("timeout_sec") = run.timeout_sec, py::arg("work_dir") = run.sec_work(),
        py::arg("dep_files") = run.deps_for_verify);
}

namespace {

py::object reset_expression(const FormalRun& run) {
    py::object port = run.sig_get("reset_port", s("rst_n"));
    if (truthy(run.sig_get("reset_active_low", py::bool_(true)))) return s("!") + py::str(port);
    return port;
}

// One audit capture: the engine on the miter, beside the gold and gate (made
// whole when the iteration has dependency files, as the miter is).
void capture(FormalRun& run, const py::object& reset_expr, const char* mode, const char* label) {
    py::object gold = whole_gold(run), gate = whole_gate(run);
    pyx::late(kModule, "_capture_ebmc_subprocess")(
        py::arg("miter_path") = run.miter_path(), py::arg("gold_path") = gold,
        py::arg("gate_path") = gate, py::arg("work_dir") = run.sec_work(), py::arg("mode") = mode,
        py::arg("bound") = run.bound, py::arg("top_module") = kMiterTop, py::arg("reset_expr") = reset_expr,
        py::arg("timeout_sec") = run.timeout_sec, py::arg("label") = label);
}

void set_result(FormalRun& run) {
    run.bmc_result_data["result"] = py::str(run.result_str);
    run.bmc_result_data["diagnostic_class"] = run.diag_class;
    run.bmc_result_data["elapsed_sec"] = py::float_(run.elapsed);
}

void set_error(FormalRun& run, const std::string& type_name, py::handle message) {
    run.bmc_result_data["error"] = py::str(type_name) + s(": ") + prefix(message, kErrorChars);
}

// Characters of the engine's reason kept in the outcome reason.
constexpr Py_ssize_t kReasonChars = 300;

// Why the engine gave no verdict, in its own words: the "  reason: " lines of
// its output (for instance that nothing was compared); "" when it says none.
py::str engine_reason(const py::object& result) {
    py::object out = attr_or(result, "stdout", py::none());
    if (!PyUnicode_Check(out.ptr())) return s("");
    std::vector<std::string> reasons;
    for (const std::string& line : lines_of(pyx::utf8(out)))
        if (starts_with(line, "  reason: ")) reasons.push_back(line.substr(10));
    return prefix(py::str(join(reasons, "; ")), kReasonChars);
}

// The verdict map's verdict, lower-cased, equals `wanted`.
bool verdict_is(py::handle verdict, const char* wanted) { return pyx::equals(verdict.attr("lower")(), wanted); }

}  // namespace

void prologue(FormalRun& run) {
    run.tmp_gate = path_join(run.iter_bundle, "retry_gate.v");
    py::object gate_sv = attr_or(run.proposal, "gate_sv", py::str(""));
    write_text_file(run.tmp_gate, py::str(gate_sv));
}

void first_check(FormalRun& run) {
    run.bmc_result_data["iteration_index"] = run.iteration_index;
    run.bmc_result_data["parent_run_id"] = run.parent_run_id;
    run.bmc_result_data["engine"] = "ebmc_bmc";
    run.bmc_result_data["bound"] = run.bound;
    const double t0 = wall_seconds();

    // The audit captures are evidence for the certificate, not the verdict:
    // one that fails is reported beside the verifier's verdict, never in its
    // place (see below).
    std::optional<py::object> capture_error;
    auto failed = pyx::catch_exception([&] {
        py::object result = check_gate(run, run.gate_for_verify, run.bound);
        run.bmc_result = result;
        if (truthy(run.miter_path().attr("exists")())) {
            capture_error = pyx::catch_exception([&] {
                py::object reset_expr = reset_expression(run);
                capture(run, reset_expr, "bmc", "bmc");
                capture(run, reset_expr, "k_induction", "kinduction_bare");
                // Each capture is an engine run of its own: a counterexample it
                // replayed refutes the gate.
                for (const char* label : {"bmc", "kinduction_bare"}) {
                    run.audit_refutation = capture_refutation(run, label);
                    if (run.audit_refutation) break;
                }
            });
        }
        run.elapsed = wall_seconds() - t0;
        auto [res, diag] = pyx::unpack_pair(pyx::late(kModule, "_iteration_outcome_from_bmc_result")(result));
        run.result_str = py::str(res).cast<std::string>();
        run.diag_class = diag;
        if (run.audit_refutation && run.result_str != "FAIL") {
            // The check found no counterexample, an audit capture did: final.
            run.result_str = "FAIL";
            run.diag_class = s("audit_capture_refuted");
        } else {
            run.audit_refutation.reset();  // the check's own counterexample stands
        }
        set_result(run);
        if (run.audit_refutation) run.bmc_result_data["audit_refutation"] = audit_reason(*run.audit_refutation, run);
        run.property_verdicts = new_dict(result.attr("property_verdicts"));
    });
    if (failed) {
        run.elapsed = wall_seconds() - t0;
        std::string type_name = py::str(py::type::handle_of(*failed).attr("__name__"));
        run.result_str = "SETUP_ERROR";
        run.diag_class = py::str(type_name == "ConfigurationError" ? "setup_error" : "verifier_unavailable");
        set_result(run);
        set_error(run, type_name, *failed);
        run.property_verdicts = py::dict();
        return;
    }
    if (capture_error) {
        // The verifier gave its verdict; the evidence for it could not be
        // written. Without its audit captures the iteration is errored, and
        // both the verdict and what failed stay in the record.
        std::string type_name = py::str(py::type::handle_of(*capture_error).attr("__name__"));
        run.capture_failed_after = run.result_str;
        run.result_str = "SETUP_ERROR";
        run.diag_class = s("audit_capture_failed");
        set_result(run);
        set_error(run, type_name, *capture_error);
    }
}

void attempt_event(FormalRun& run) {
    emit(run, "verify_attempt", run.bmc_result_data);
    if (run.result_str != "FAIL") return;
    py::object target = run.sig_get("target_module", s("unknown"));
    pyx::late(kModule, "_analyze_bmc_failure")(py::arg("bmc_result") = run.bmc_result,
                                               py::arg("bmc_result_data") = run.bmc_result_data,
                                               py::arg("target_module") = target, py::arg("log_fn") = run.log_fn);
}

void errored_branch(FormalRun& run) {
    run.outcome = "errored";
    py::object error = pyx::dict_get(run.bmc_result_data, "error", py::none());
    if (!run.capture_failed_after.empty()) {
        run.outcome_reason = cat({s("verifier returned "), py::str(run.capture_failed_after),
                                  s(" (see property_verdicts), but its EBMC audit capture failed ("),
                                  run.diag_class, s("): "), error});
        return;
    }
    run.outcome_reason = cat({s("verifier did not run ("), run.diag_class, s("): "), error});
}

void start_ladder(FormalRun& run) {
    run.outcome = "inconclusive";
    run.outcome_reason = s("BMC FAIL/INCONCLUSIVE; escalation pending");
    if (run.audit_refutation) {
        run.outcome_reason = run.outcome_reason + s(" (") + audit_reason(*run.audit_refutation, run) + s(")");
    } else if (run.result_str == "INCONCLUSIVE") {
        py::str why = engine_reason(run.bmc_result);
        if (py::len(why) > 0) run.outcome_reason = run.outcome_reason + s(" (the engine gave no verdict: ") + why + s(")");
    }
    const char* wanted = run.result_str == "FAIL" ? "refuted" : "inconclusive";
    run.target_property = s(kNoProperty);
    for (auto item : run.property_verdicts) {
        if (verdict_is(item.second, wanted)) {
            run.target_property = py::reinterpret_borrow<py::object>(item.first);
            break;
        }
    }
}

}  // namespace orvane::formal
