// The fallback provers of the combinational run, tried in order when Yosys
// was inconclusive: the Lean arithmetic hint (never an acceptance), EBMC
// k-induction on the miter, and ABC on AIGER conversions of gold and gate.
// Each step runs under its own catch-all: an error ends only that step, with
// one progress line.
//
// Evidence a verdict rests on is always this run's own: the miter and the
// AIGER files of an earlier run in the same bundle are removed before the
// step that writes them, and a conversion that fails leaves no file behind.
//
// ABC is asked for combinational equivalence (`cec`, since `dsec` refuses a
// network without latches) on AIGER files that carry their port names, and it
// matches inputs and outputs by those names, not by their position. Its
// verdict is read only from its own result line, in a run that exits with
// status 0; ABC runs in an empty directory, so that no abc.rc there can
// redefine its commands, with the allow-listed tool environment.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "comb_run.hpp"
#include "comb_support.hpp"
#include "host.hpp"
#include "process.hpp"
#include "regex.hpp"
#include "stages.hpp"
#include "text.hpp"

namespace orvane::stages {

namespace {

const char* const kLeanHint =
    "yosys inconclusive; Lean auto_theorem suggests arithmetic equivalence (HINT ONLY \u2014 not acceptance "
    "evidence; the regex Verilog->Lean translation is lossy). Continuing to EBMC for a real verdict.";
const int kConversionTimeout = 60;

py::str cat(std::initializer_list<py::object> parts) {
    py::list l;
    for (const auto& p : parts) l.append(py::str(p));
    return py::str("").attr("join")(l);
}

bool is_regular_file(const py::object& path) {
    struct stat st{};
    return ::stat(path_text(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The reason text of a refused acceptance.
py::object refusal_detail(const py::object& ob) {
    py::object detail = ob.attr("assumption_detail");
    return truthy(detail) ? py::object(py::str(detail)) : py::object(py::str("undischarged"));
}

// --- Step 1: the Lean arithmetic hint ------------------------------------

void lean_hint(CombRun& run) {
    py::object auto_theorem = from_import("orvane.lean_tiebreak", "auto_theorem");
    py::str gate_text = pyx::read_text(path_text(join_path(run.iter_bundle, py::str("gate.v"))), "replace");
    py::object gold_sv = run.sig[py::str("gold_sv")];
    py::str gold_text = pyx::read_text(path_text(join_path(run.iter_bundle, gold_sv)), "replace");
    if (!gate_text_has_arithmetic(gate_text.cast<std::string>())) return;
    // A hint file left by an earlier run in this bundle must not travel with this one.
    remove_stale(join_path(run.sec_work(), py::str("lean_proof.lean")));
    run.log("  [engine] arithmetic detected, trying Lean tiebreaker");
    py::object lean_v = auto_theorem(gold_text, gate_text, 16);
    if (truthy(lean_v.attr("proved"))) {
        run.outcome = "inconclusive";
        run.outcome_reason = py::str(kLeanHint);
        py::object source = lean_v.attr("theorem_source");
        if (truthy(source)) {
            if (!PyUnicode_Check(source.ptr())) {
                PyErr_Format(PyExc_TypeError, "data must be str, not %s", Py_TYPE(source.ptr())->tp_name);
                throw py::error_already_set();
            }
            py::object work = run.sec_work();
            mkdirs(work);
            write_text(path_text(join_path(work, py::str("lean_proof.lean"))), source.cast<std::string>());
        }
        run.log("  [engine] Lean tiebreaker: PROVED (hint only, not accepting)");
    } else if (truthy(lean_v.attr("refuted"))) {
        run.outcome = "inconclusive";
        run.outcome_reason =
            cat({py::str("Lean auto_theorem refuted: "), lean_v.attr("counterexample"),
                 py::str(". Optimization may be unsound.")});
        run.log("  [engine] Lean tiebreaker: REFUTED");
    } else {
        run.log("  [engine] Lean tiebreaker: inconclusive, falling through");
    }
}

// --- Step 2: EBMC k-induction on the miter ---------------------------------

// The miter is written by the host's sequential equivalence check; this
// run's Yosys step wrote none, so one written for an earlier gate may still
// lie in the bundle. Write it afresh for this gold and gate, with the same
// short check that confirms a Yosys proof.
void write_fresh_miter(const CombRun& run, const py::object& miter) {
    remove_stale(miter);
    run.verify_sec_fn(py::arg("gold_sv") = run.gold_for_verify, py::arg("gate_v") = run.gate_for_verify,
                      py::arg("gold_module") = run.gold_module, py::arg("gate_module") = run.gate_module,
                      py::arg("ports") = run.ports, py::arg("mode") = "bmc", py::arg("bound") = min_int(run.bound, 5),
                      py::arg("clock_port") = "", py::arg("reset_port") = "", py::arg("reset_active_low") = true,
                      py::arg("timeout_sec") = 60, py::arg("work_dir") = run.sec_work(),
                      py::arg("dep_files") = run.deps_for_verify);
}

void kinduction(CombRun& run) {
    py::object run_ebmc = from_import("orvane.sv.ebmc", "run_ebmc");
    py::object miter = join_path(run.sec_work(), py::str("miter.sv"));
    write_fresh_miter(run, miter);
    if (!is_regular_file(miter)) return;
    run.log("  [engine] yosys inconclusive, trying EBMC k-induction on miter");
    py::object r = run_ebmc(miter, py::arg("top_module") = "sec_miter", py::arg("bound") = 20,
                            py::arg("mode") = "k_induction", py::arg("timeout_sec") = min_int(run.timeout_sec, 300));
    auto [result, diagnostic] = pyx::unpack_pair(service("iteration_outcome_from_bmc_result")(r));
    if (result.equal(py::str("PASS"))) {
        auto [flag, ob] = gate_acceptance("kinduction_equivalence", "ebmc_kinduction");
        run.obligations.append(ob);
        run.outcome = truthy(flag) ? "accepted_single_engine" : "inconclusive";
        run.outcome_reason =
            truthy(flag) ? cat({py::str("yosys inconclusive but EBMC k-induction proved ("), r.attr("proved"),
                                py::str(" properties, k=20). Single-engine (EBMC only).")})
                         : cat({py::str("yosys inconclusive; EBMC k-induction proved but obligation gate rejected: "),
                                refusal_detail(ob)});
        run.log("  [engine] EBMC k-induction closed the gap");
    } else if (result.equal(py::str("FAIL"))) {
        run.outcome = "inconclusive";
        run.outcome_reason = cat({py::str("yosys inconclusive, EBMC refuted ("), r.attr("refuted"),
                                  py::str(" properties). Optimization may be unsound.")});
        run.log("  [engine] EBMC k-induction refuted");
    } else {
        std::string line = "  [engine] EBMC k-induction also inconclusive";
        if (truthy(diagnostic)) line += " (" + py::str(diagnostic).cast<std::string>() + ")";
        run.log(line);
    }
}

// --- Step 3: ABC on AIGER conversions --------------------------------------

[[noreturn]] void raise_timeout(const std::vector<std::string>& argv, const py::object& limit) {
    py::list cmd;
    for (const auto& a : argv) cmd.append(py::str(a));
    pyx::raise_obj(pyx::import("subprocess").attr("TimeoutExpired")(cmd, limit));
}

// One child with captured output; a time-out raises as the host's would.
RunResult run_child(const std::vector<std::string>& argv, const py::object& limit, const Env& env,
                    const std::optional<std::string>& cwd = std::nullopt) {
    double seconds = py::float_(limit);
    if (seconds <= 0) raise_timeout(argv, limit);
    RunOptions opt;
    opt.env = env;
    opt.cwd = cwd;
    opt.timeout_sec = seconds;
    opt.new_session = true;
    opt.stdin_devnull = true;
    opt.lookup_in_env_path = false;
    RunResult r = pyx::run_nogil(argv, opt);
    if (r.spawn_errno) pyx::raise_os_error(r.spawn_errno, argv[0]);
    if (r.timed_out) raise_timeout(argv, limit);
    return r;
}

// Latch count from an AIGER header ("aig M I L O A"); -1 when it is not one.
long aiger_latches(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string head;
    if (!f || !std::getline(f, head)) return -1;
    static const Regex re(R"(^a[ia]g (\d+) (\d+) (\d+) (\d+) (\d+)(?: \d+)*$)");
    auto m = re.match(head);
    if (!m) return -1;
    return std::strtol(m->group(3).c_str(), nullptr, 10);
}

enum class AbcVerdict { Equivalent, NotEquivalent, None };

// ABC's own result line: exactly one "Networks are ..." line, in a run that
// exited with status 0.
AbcVerdict abc_verdict(const RunResult& r) {
    int eq = 0, neq = 0;
    for (const auto& line : lines_of(universal_newlines(r.out))) {
        if (starts_with(line, "Networks are equivalent")) ++eq;
        else if (starts_with(line, "Networks are NOT EQUIVALENT")) ++neq;
    }
    if (r.exit_code != 0 || eq + neq != 1) return AbcVerdict::None;
    return eq ? AbcVerdict::Equivalent : AbcVerdict::NotEquivalent;
}

// A new empty directory for ABC's working directory, removed afterwards.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-abc-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) pyx::raise_os_error(errno, tmpl);
        path = buf.data();
    }
    ~ScratchDir() { ::rmdir(path.c_str()); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

std::string absolute(const py::object& path) {
    return pyx::import("os.path").attr("abspath")(pyx::fspath(path)).cast<std::string>();
}

void abc_check(CombRun& run) {
    std::string abc_bin = which("yosys-abc");
    if (abc_bin.empty()) abc_bin = which("abc");
    if (abc_bin.empty()) return;
    for (const py::object* p : {&run.gold_for_verify, &run.gate_for_verify})
        if (p->is_none() || pyx::fspath(*p).empty()) return;
    run.log("  [engine] trying ABC dsec (unbounded sequential equiv)");

    py::object work = run.sec_work();
    py::object gold_aig = join_path(work, py::str("gold.aig"));
    py::object gate_aig = join_path(work, py::str("gate.aig"));
    py::object safe_env = from_import("orvane.security.env_allowlist", "safe_env_for_yosys");
    py::object sanitize = from_import("orvane.security.path_sanitizer", "sanitize_yosys_path");
    std::string yosys = which("yosys");
    if (yosys.empty()) {
        PyErr_SetObject(PyExc_FileNotFoundError, py::str("yosys not found").ptr());
        throw py::error_already_set();
    }
    // Every path that enters a tool's command text, checked before any child starts.
    auto safe = [&](const py::object& p) { return sanitize(p).cast<std::string>(); };
    std::string gold_src = safe(run.gold_for_verify), gate_src = safe(run.gate_for_verify);
    std::string gold_out = safe(py::str(absolute(gold_aig))), gate_out = safe(py::str(absolute(gate_aig)));

    remove_stale(gold_aig);
    remove_stale(gate_aig);
    struct Conversion {
        const std::string& src;
        const std::string& aig;
        const py::object& module;
    };
    for (const Conversion& c : {Conversion{gold_src, gold_out, run.gold_module},
                                Conversion{gate_src, gate_out, run.gate_module}}) {
        std::string script = "read_verilog -sv -DFORMAL=0 " + c.src + "; hierarchy -top " +
                             py::str(c.module).cast<std::string>() +
                             "; proc; flatten; opt; techmap; opt; dffunmap; aigmap; opt_clean; "
                             "write_aiger -zinit -symbols " + c.aig;
        RunResult r = run_child({yosys, "-p", script}, py::int_(kConversionTimeout), pyx::env_from_mapping(safe_env()));
        if (r.exit_code != 0) std::remove(c.aig.c_str());  // a failed conversion is no evidence
    }
    if (!is_regular_file(gold_aig) || !is_regular_file(gate_aig)) return;
    if (aiger_latches(gold_out) != 0 || aiger_latches(gate_out) != 0) {
        // Sequential AIGER: ABC cannot match these by name, so it gives no verdict here.
        run.log("  [engine] ABC dsec inconclusive");
        return;
    }

    py::object limit = min_int(run.timeout_sec, 300);
    std::string command = "read " + gold_out + "; cec -T " + py::str(limit).cast<std::string>() + " " + gate_out;
    RunResult r;
    {
        ScratchDir scratch;
        r = run_child({abc_bin, "-c", command}, limit, pyx::env_from_mapping(safe_env()), scratch.path);
    }
    AbcVerdict verdict = abc_verdict(r);
    if (verdict == AbcVerdict::Equivalent) {
        auto [flag, ob] = gate_acceptance("abc_dsec_equivalence", "abc_dsec");
        run.obligations.append(ob);
        run.outcome = truthy(flag) ? "accepted" : "inconclusive";
        run.outcome_reason =
            truthy(flag) ? py::str("yosys+EBMC inconclusive but ABC dsec proved sequential equivalence (unbounded). "
                                   "Dual-engine: ABC dsec.")
                         : cat({py::str("ABC dsec proved but obligation gate rejected: "), refusal_detail(ob)});
        run.log("  [engine] ABC dsec proved equivalence");
    } else if (verdict == AbcVerdict::NotEquivalent) {
        run.log("  [engine] ABC dsec: NOT equivalent");
    } else {
        run.log("  [engine] ABC dsec inconclusive");
    }
}

// One fallback step under its catch-all; the error line itself is not guarded.
template <typename F>
void step(CombRun& run, const char* error_prefix, F&& f) {
    auto failed = absorb([&] { f(run); });
    if (failed) run.vlog(py::str(error_prefix) + *failed);
}

}  // namespace

void run_fallbacks(CombRun& run) {
    step(run, "  [engine] Lean tiebreaker error: ", lean_hint);
    if (run.outcome == "inconclusive") step(run, "  [engine] EBMC fallback error: ", kinduction);
    if (run.outcome == "inconclusive") step(run, "  [engine] ABC dsec error: ", abc_check);
}

}  // namespace orvane::stages
