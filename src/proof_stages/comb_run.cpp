// The combinational verification run: Yosys equivalence, a short EBMC
// confirmation of a Yosys proof, the acceptance through the host's
// obligation gate, the fallback provers, the learning-store write-back, and
// the proof obligations and result. Which proof accepts what is told in
// comb_acceptance.hpp.
//
// A gate is checked before any engine reads it (the equivalence step checks
// the bundle's copies; the copies the confirmation and the fallbacks read
// are checked here when they are other files), and a proof is never taken on
// one engine's word where a second one disagrees or could not read the gate.
#include <unistd.h>

#include <cerrno>
#include <sys/stat.h>

#include "args.hpp"
#include "clock.hpp"
#include "comb_run.hpp"
#include "comb_support.hpp"
#include "files.hpp"
#include "gate_admission.hpp"
#include "host.hpp"
#include "numbers.hpp"
#include "outcome_record.hpp"
#include "stages.hpp"

namespace orvane::stages {

namespace {

using pyx::kwonly;

const char* const kEbmcDetail = "EBMC 60s confirmatory on combo block: ";

py::str s(const char* text) { return py::str(text); }

py::object dict_item(const py::dict& d, const char* key) {
    PyObject* v = PyDict_GetItemWithError(d.ptr(), py::str(key).ptr());
    if (!v) {
        if (PyErr_Occurred()) throw py::error_already_set();
        throw py::key_error(key);
    }
    return py::reinterpret_borrow<py::object>(v);
}

// ABC's check beside the Yosys step. A large design (either file past
// kLargeDesignBytes) gets it from the start; any other once the Yosys step
// has gone on for kBesideAfterSeconds without a verdict, which the small
// designs that Yosys decides at once never reach. The Yosys step asks the
// check while it runs (verify_combo_equiv's `_poll`); once ABC answers
// (equivalent, or NOT equivalent with a counterexample, whose replay then
// runs without the Yosys step beside it), the Yosys step stops,
// inconclusive; among the fallbacks, ABC's check then comes first
// (fallbacks.cpp). After a Yosys verdict it is stopped. So at most two
// large tool children run at a time.
constexpr long long kLargeDesignBytes = 16 * 1024;
constexpr double kBesideAfterSeconds = 2.0;

// Whether ABC can run beside the Yosys step at all: a program, both copies
// to convert, and no parameter overrides (whose admission comes later).
bool abc_can_run_beside(const CombRun& run) {
    return py::len(run.parameters) == 0 && !AbcCheck::program(run).empty();
}

bool large_design(const CombRun& run) {
    for (const py::object* p : {&run.gold_for_verify, &run.gate_for_verify}) {
        struct stat st{};
        if (::stat(path_text(*p).c_str(), &st) == 0 && st.st_size >= kLargeDesignBytes) return true;
    }
    return false;
}

// Starts the check once; a failure to set it up is left to the ABC step,
// which tries again and says what failed.
void start_abc_beside(CombRun& run) {
    if (run.abc || run.abc_tried) return;
    run.abc_tried = true;
    auto failed = pyx::catch_exception([&] {
        mkdirs(run.sec_work());
        auto check = std::make_unique<AbcCheck>(run, AbcCheck::program(run));
        check->start();
        run.abc = std::move(check);
    });
    (void)failed;
}

// verify_combo_equiv's `_poll`: called when its equivalence passes begin
// (the gate admitted) and then while they run; a text stops them. It acts
// only during the Yosys step of this run.
py::cpp_function abc_poll(const std::shared_ptr<CombRun*>& current) {
    return py::cpp_function([current]() -> py::object {
        CombRun* run = *current;
        if (!run) return py::none();
        run->yosys_admitted = true;
        if (!run->abc && wall_seconds() - run->yosys_t0 >= kBesideAfterSeconds) start_abc_beside(*run);
        if (!run->abc) return py::none();
        run->abc->poll();
        if (!run->abc->answered()) return py::none();
        return py::str(run->abc->end() == AbcCheck::End::Equivalent
                           ? "ABC decided first (networks are equivalent)"
                           : "ABC decided first (networks are NOT equivalent; its counterexample is replayed)");
    });
}

// Step 2: the Yosys equivalence passes and the first event.
void yosys_step(CombRun& run, const py::object& verify_combo_equiv) {
    run.yosys_t0 = wall_seconds();
    py::object gold_sv = dict_item(run.sig, "gold_sv");
    py::dict kw;
    kw["gold_path"] = join_path(run.iter_bundle, gold_sv);
    kw["gate_path"] = join_path(run.iter_bundle, py::str("gate.v"));
    kw["gold_module"] = run.gold_module;
    kw["gate_module"] = run.gate_module;
    kw["timeout_sec"] = run.timeout_sec;
    // The proof is of the design at the parameters the block is used with,
    // read with the bundle's dependency files as every other reading of them.
    if (py::len(run.parameters) > 0) kw["parameters"] = run.parameters;
    py::list deps = pyx::bundle_dependency_files(run.sig, run.iter_bundle);
    if (py::len(deps) > 0) kw["deps"] = deps;
    // Our own prover (not a stand-in the host put in its place) takes the
    // ABC check beside it.
    auto current = std::make_shared<CombRun*>(nullptr);
    if (PyCFunction_Check(verify_combo_equiv.ptr()) && abc_can_run_beside(run)) {
        *current = &run;
        if (large_design(run)) start_abc_beside(run);
        kw["_poll"] = abc_poll(current);
    }
    try {
        run.yeq = verify_combo_equiv(**kw);
    } catch (...) {
        *current = nullptr;
        throw;
    }
    *current = nullptr;
    run.elapsed = wall_seconds() - run.yosys_t0;
    // After a Yosys verdict nothing may use ABC's: its children go now.
    if (truthy(run.yeq.attr("proved")) || truthy(run.yeq.attr("refuted"))) run.abc.reset();

    py::dict payload;
    payload["iteration_index"] = run.iteration_index;
    payload["parent_run_id"] = run.parent_run_id;
    payload["engine"] = run.yeq.attr("method");
    payload["bound"] = py::int_(0);
    payload["elapsed_sec"] = py::float_(run.elapsed);

    bool proved = truthy(run.yeq.attr("proved"));
    bool refuted = truthy(run.yeq.attr("refuted"));
    const char* verdict;
    const char* diagnostic;
    if (proved && !refuted) {
        verdict = "PROVED", run.result_str = "PASS", diagnostic = "yosys_combo_equiv";
    } else if (refuted) {  // a result that also claims a proof contradicts itself: no proof
        verdict = "REFUTED", run.result_str = "FAIL", diagnostic = "yosys_combo_refuted";
    } else {
        verdict = "INCONCLUSIVE", run.result_str = "INCONCLUSIVE", diagnostic = "yosys_combo_inconclusive";
    }
    run.property_verdicts = py::dict();
    run.property_verdicts["combo_equiv"] = py::str(verdict);

    payload["result"] = py::str(run.result_str);
    payload["detail"] = run.yeq.attr("detail");
    payload["diagnostic_class"] = py::str(diagnostic);
    run.obs.attr("emit")("verify_attempt", py::arg("run_subtype") = "theorem_proving", py::arg("payload") = payload);
}

// Step 3: the EBMC bounded confirmation of a Yosys proof and the second event.
void confirmation_step(CombRun& run) {
    run.confirmation = Confirmation::NotRun;
    if (run.result_str != "PASS") return;
    const std::string& refusal = run.verify_copies_refusal();
    if (!refusal.empty()) {
        run.confirmation = Confirmation::Failed;
        run.confirmation_error = "its copy of the gate is refused: " + refusal;
    } else if (run.verify_copy_takes_parameters()) {
        run.confirmation = Confirmation::Failed;
        run.confirmation_error = "its copy of the gate is not elaborated at the parameters the block is used with";
    } else {
        auto exc = pyx::catch_exception([&] {
            py::object work = run.sec_work();
            // Only the miter this check writes may stand beside its verdict.
            remove_stale(join_path(work, py::str("miter.sv")));
            py::object r = run.verify_sec_fn(
                py::arg("gold_sv") = run.gold_for_verify, py::arg("gate_v") = run.gate_for_verify,
                py::arg("gold_module") = run.gold_module, py::arg("gate_module") = run.gate_module,
                py::arg("ports") = run.ports, py::arg("mode") = "bmc", py::arg("bound") = min_int(run.bound, 5),
                py::arg("clock_port") = "", py::arg("reset_port") = "", py::arg("reset_active_low") = true,
                py::arg("timeout_sec") = 60, py::arg("work_dir") = work, py::arg("dep_files") = run.deps_for_verify);
            bool proved = truthy(r.attr("proved"));
            bool refuted = truthy(r.attr("refuted"));
            // One refuted property outweighs any number of proved ones.
            run.confirmation = refuted ? Confirmation::Refuted : proved ? Confirmation::Proved : Confirmation::Inconclusive;
        });
        if (exc) {
            run.confirmation = is_time_limit(*exc) ? Confirmation::TimedOut : Confirmation::Failed;
            run.confirmation_error = pyx::exc_text(*exc);
        }
    }
    const std::string st = confirmation_status(run.confirmation);
    run.property_verdicts["ebmc_confirmatory"] = py::str(st);

    py::dict payload;
    payload["iteration_index"] = run.iteration_index;
    payload["parent_run_id"] = run.parent_run_id;
    payload["engine"] = "ebmc_bmc_confirmatory";
    payload["bound"] = min_int(run.bound, 5);
    payload["result"] = st == "PROVED" ? "PASS" : st == "REFUTED" ? "FAIL" : "INCONCLUSIVE";
    payload["elapsed_sec"] = py::float_(round_half_even(wall_seconds() - run.yosys_t0, 2));
    payload["diagnostic_class"] = "combo_ebmc_confirmatory";
    payload["detail"] = py::str(std::string(kEbmcDetail) + st);
    run.obs.attr("emit")("verify_attempt", py::arg("run_subtype") = "theorem_proving", py::arg("payload") = payload);
}

// Step 4: the outcome of a Yosys verdict, every acceptance through the gate.
void acceptance_step(CombRun& run) {
    run.bridges_used = py::list();
    const py::object& yeq = run.yeq;
    if (run.result_str == "PASS") {
        const std::string st = confirmation_status(run.confirmation);
        if (run.confirmation == Confirmation::Refuted) {
            run.outcome = "errored";
            run.outcome_reason = s("ENGINE DISAGREEMENT: yosys PROVED but EBMC REFUTED \u2014 investigate before shipping");
            return;
        }
        py::object method = yeq.attr("method");
        const ProofRule* rule = yosys_proof_rule(run.confirmation, py::str(method));
        if (!rule) {
            // The confirming engine gave no verdict, or could not check the gate.
            run.outcome = "inconclusive";
            run.outcome_reason =
                cat({s("yosys equiv_induct proved ("), yeq.attr("proven_cells"), s(" cells, "), method,
                     s(") but EBMC confirmatory: "), py::str(st),
                     py::str(run.confirmation_error.empty() ? "" : " (" + run.confirmation_error + ")"),
                     s(". Not accepted: a proof stands on one engine only when the confirmation ran out of time.")});
            return;
        }
        auto [flag, ob] = gate_acceptance(*rule);
        run.obligations.append(ob);
        const bool accepted = truthy(flag);
        run.outcome = accepted ? rule->outcome : "inconclusive";
        if (rule == &kYosysAndEbmc) {
            run.outcome_reason = accepted ? cat({s("yosys combo equiv proved ("), yeq.attr("proven_cells"),
                                                 s(" cells, "), method, s(") + EBMC PROVED")})
                                          : s("yosys+EBMC combo proved but obligation not discharged");
        } else if (rule == &kYosysDualEngine) {
            run.outcome_reason = accepted ? py::str("yosys dual-engine proved (equiv + SAT miter) + EBMC " + st +
                                                    ". Single-engine only: EBMC did not independently confirm.")
                                          : s("yosys dual-engine proved but obligation not discharged");
        } else {
            run.outcome_reason =
                accepted ? cat({s("yosys equiv_induct proved ("), yeq.attr("proven_cells"), s(" cells, "), method,
                                s("). EBMC confirmatory: "), py::str(st),
                                s(". Single-engine only: dual-engine confirmation required for full acceptance.")})
                         : s("yosys single-engine proved but obligation not discharged");
        }
        return;
    }
    run.outcome = "inconclusive";
    if (run.result_str == "FAIL")
        run.outcome_reason = cat({s("yosys combo equiv refuted: "), yeq.attr("detail")});
    else
        run.outcome_reason = cat({s("yosys combo equiv inconclusive: "), yeq.attr("detail")});
}

// Step 5: the fallbacks, when Yosys was inconclusive for a gate it could
// read. ABC's check beside the Yosys step is stopped where nothing may use it.
void fallback_step(CombRun& run) {
    if (run.result_str == "INCONCLUSIVE" && fallbacks_allowed(py::str(run.yeq.attr("detail")))) run_fallbacks(run);
    run.abc.reset();
}

// Step 7: the obligations and the twelve-key result.
py::dict result_step(CombRun& run) {
    py::object classify = from_import("orvane.proof_obligation", "classify_obligation");
    py::list gate_obligations(run.obligations.attr("copy")());
    py::list per_property;
    if (py::len(run.property_verdicts) > 0) per_property = classified_obligations(run.property_verdicts, classify, run.yeq);
    py::list all;
    for (auto ob : gate_obligations) all.append(ob);
    for (auto ob : per_property) all.append(ob);
    run.obligations = all;
    py::list ledger;
    for (auto ob : run.obligations) ledger.append(ob.attr("to_ledger_entry")());

    py::dict out = outcomes::outcome_record(run.iteration_index, run.outcome, run.outcome_reason, run.proposal,
                                            run.bridges_used, run.property_verdicts);
    out["proof_obligations"] = ledger;
    out["obligations"] = run.obligations;
    out["gold_cells"] = run.gold_cells_pre;
    out["gate_cells"] = run.gate_cells_pre;
    out["measured_delta_pct"] = outcomes::measured_delta_pct(run.gold_cells_pre, run.gate_cells_pre);
    return out;
}

// Whether two files hold the same bytes (both readable), with no backtick
// (no directive that reads another file or a macro from one).
bool same_bytes(const py::object& a, const py::object& b) {
    std::optional<std::string> x = read_file(path_text(a)), y = read_file(path_text(b));
    return x && y && *x == *y && x->find('`') == std::string::npos;
}

}  // namespace

const std::string& CombRun::verify_copies_refusal() {
    if (verify_refusal_) return *verify_refusal_;
    verify_refusal_ = std::string();
    for (const py::object* p : {&gold_for_verify, &gate_for_verify})
        if (p->is_none() || pyx::fspath(*p).empty()) return *verify_refusal_ = "there is no copy to check";
    // The Yosys step's admission of the very same bytes (which it passed
    // before its proof, or before its equivalence passes began) stands for
    // these checks, where no text can reach another file (an include).
    py::object gold_sv = dict_item(sig, "gold_sv");
    if ((yosys_admitted || truthy(yeq.attr("proved"))) && py::len(parameters) == 0 &&
        same_bytes(gold_for_verify, join_path(iter_bundle, gold_sv)) &&
        same_bytes(gate_for_verify, join_path(iter_bundle, py::str("gate.v"))))
        return *verify_refusal_;
    auto exc = pyx::catch_exception([&] {
        pyx::AdmissionRequest rq;
        rq.gold_path = gold_for_verify;
        rq.gate_path = gate_for_verify;
        rq.gold_module = gold_module;
        rq.gate_module = gate_module;
        // An elaborated copy has lost the gate's always blocks: the rules on
        // simulation against synthesis read the proposal's own text too.
        py::object own_gate = join_path(iter_bundle, py::str("gate.v"));
        if (is_regular_file(own_gate) && !same_bytes(own_gate, gate_for_verify)) {
            rq.gate_source = own_gate;
            rq.source_deps = pyx::bundle_dependency_files(sig, iter_bundle);
        }
        rq.parameters = parameters;
        rq.deps = deps_for_verify;
        rq.timeout_sec = py::float_(timeout_sec);
        rq.combinational = true;
        admission::Result r = pyx::admit_gate(rq);
        if (r.status != admission::Status::Admitted) verify_refusal_ = r.reason;
        verify_gold_params_ = r.gold_takes_parameters;
        verify_gate_params_ = r.gate_takes_parameters;
    });
    if (exc) verify_refusal_ = "it cannot be checked: " + pyx::exc_text(*exc);
    return *verify_refusal_;
}

py::object CombRun::sec_work() const { return join_path(iter_bundle, py::str("_sec_work")); }

std::pair<py::object, py::object> gate_acceptance(const ProofRule& rule) {
    py::module_ gate = pyx::import("orvane.sec.closed_loop.obligation_gate");
    py::object answer = gate.attr("gate_acceptance")(py::arg("property_name") = rule.property_name,
                                                     py::arg("engine_verdict") = "PROVED",
                                                     py::arg("engine_name") = rule.engine_name);
    return pyx::unpack_pair(answer);
}

py::object min_int(const py::object& value, long cap) {
    py::int_ c(cap);
    int lt = PyObject_RichCompareBool(c.ptr(), value.ptr(), Py_LT);
    if (lt < 0) throw py::error_already_set();
    return lt ? py::object(c) : value;
}

void remove_stale(const py::object& path) {
    std::string p = path_text(path);
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        pyx::raise_os_error(errno, p);
    }
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) pyx::raise_os_error(errno, p);
}

py::object refusal_detail(const py::object& ob) {
    py::object detail = ob.attr("assumption_detail");
    return truthy(detail) ? py::object(py::str(detail)) : py::object(py::str("undischarged"));
}

void register_comb_run(py::module_& m) {
    using pyx::Conv;
    using pyx::kwonly;
    using R = CombRun;
    static const pyx::Unpack<R> unpack(
        "run_comb_prover_verification",
        {{kwonly("sig"), &R::sig}, {kwonly("iter_bundle"), &R::iter_bundle}, {kwonly("inputs_dir"), &R::inputs_dir},
         {kwonly("gold_for_verify"), &R::gold_for_verify}, {kwonly("gate_for_verify"), &R::gate_for_verify},
         {kwonly("gold_module"), &R::gold_module}, {kwonly("gate_module"), &R::gate_module},
         {kwonly("deps_for_verify"), &R::deps_for_verify}, {kwonly("timeout_sec"), &R::timeout_sec},
         {kwonly("bound"), &R::bound}, {kwonly("ports"), &R::ports}, {kwonly("iteration_index"), &R::iteration_index},
         {kwonly("parent_run_id"), &R::parent_run_id}, {kwonly("proposal"), &R::proposal},
         {kwonly("gold_cells_pre"), &R::gold_cells_pre}, {kwonly("gate_cells_pre"), &R::gate_cells_pre},
         {kwonly("obs"), &R::obs}, {kwonly("verify_sec_fn"), &R::verify_sec_fn}, {kwonly("log_fn", py::none()), {}}},
        {{"timeout_sec", Conv::Int}, {"bound", Conv::Int}, {"iteration_index", Conv::Int},
         {"gold_cells_pre", Conv::IntOrNone}, {"gate_cells_pre", Conv::IntOrNone}, {"sig", Conv::Dict},
         {"gold_module", Conv::Str}, {"gate_module", Conv::Str}, {"deps_for_verify", Conv::List},
         {"ports", Conv::List}, {"parent_run_id", Conv::Str}});
    m.def("run_comb_prover_verification", [](py::args a, py::kwargs k) -> py::object {
        CombRun run;
        pyx::Bound b = unpack.into(run, a, k);

        // No obligations yet; the log, and the parameters the block is used with.
        run.obligations = py::list();
        run.vlog = make_vlog(b["log_fn"]);
        run.parameters = pyx::parameter_overrides(run.sig);
        py::object verify_combo_equiv = from_import("orvane.sec.closed_loop.comb_prover", "verify_combo_equiv");
        // The Yosys proof, its EBMC confirmation, and what the two give.
        yosys_step(run, verify_combo_equiv);
        confirmation_step(run);
        acceptance_step(run);
        // Only an inconclusive Yosys run goes on to the fallback provers.
        fallback_step(run);
        // The learning store's record, then the iteration's outcome.
        write_back(run);
        return result_step(run);
    }, "Verify one combinational proposal: Yosys equivalence, EBMC confirmation, fallback provers, "
       "acceptance through the obligation gate, learning-store write-back; returns the iteration outcome.");
}

}  // namespace orvane::stages
