// verify_combo_equiv: the admission checks of a gate, then one yosys run of
// the equivalence passes on the gold and the gate, each read on its own as
// the cell measurement reads it, both in sessions of their own and killed
// with their whole process group when the time limit passes.
#include <pybind11/pybind11.h>

#include <cmath>

#include "admission.hpp"
#include "args.hpp"
#include "clock.hpp"
#include "comb_prover.hpp"
#include "gate_admission.hpp"
#include "host.hpp"
#include "numbers.hpp"
#include "process.hpp"
#include "record.hpp"

namespace orvane::comb {

using namespace orvane::pyx;

namespace {

constexpr const char* kSanitizer = "orvane.security.path_sanitizer";
constexpr const char* kEnvAllowlist = "orvane.security.env_allowlist";
constexpr double kKillGraceSec = 5.0;
// How often a caller's `_poll` is asked while the equivalence passes run.
constexpr double kPollSeconds = 0.002;

Kept g_result_type;  // CombProverResult

py::object result_type() { return g_result_type.get(); }

py::object make_result(bool proved, bool refuted, py::int_ proven, py::int_ unproven, double elapsed,
                       const std::string& method, const std::string& detail) {
    return result_type()(proved, refuted, proven, unproven, elapsed, method, detail);
}

// Seconds of the effective limit for the runner: a negative limit has already
// passed; one too large for a float never passes.
double limit_seconds(py::handle limit) {
    PyObject* f = PyNumber_Float(limit.ptr());
    if (!f) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        return HUGE_VAL;
    }
    double d = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    if (std::isnan(d)) return 0.0;
    return d < 0 ? 0.0 : d;
}

py::object verify_combo_equiv(py::args args, py::kwargs kwargs) {
    static Signature sig("verify_combo_equiv", {kwonly("gold_path"), kwonly("gate_path"), kwonly("gold_module"),
                                                kwonly("gate_module"), kwonly("timeout_sec", py::int_(120)),
                                                kwonly("deps", py::none()), kwonly("parameters", py::none()),
                                                kwonly("_poll", py::none())});
    Bound b(sig, args, kwargs);
    py::object gold_path = b["gold_path"], gate_path = b["gate_path"];
    expect_str(b["gold_module"], "gold_module");
    expect_str(b["gate_module"], "gate_module");
    py::int_ base_timeout = to_int(b["timeout_sec"], "timeout_sec");
    expect_list(b["deps"], "deps", /*allow_none=*/true);
    expect_dict(b["parameters"], "parameters", /*allow_none=*/true);
    py::str gold_module = b["gold_module"], gate_module = b["gate_module"];

    // Module names that cannot stand unquoted in the script are refused,
    // and so are parameter names and values that could not.
    py::object validate = host_attr(kSanitizer, "validate_verilog_identifier");
    validate(gold_module, "gold_module");
    validate(gate_module, "gate_module");
    std::vector<std::pair<std::string, std::string>> parameters;
    if (!b["parameters"].is_none()) {
        for (auto item : py::reinterpret_borrow<py::dict>(b["parameters"])) {
            validate(item.first, "parameter");
            parameters.emplace_back(fspath(item.first), parameter_value_text(item.first, item.second));
        }
    }

    // The effective limit (looked up on the module, so a patch applies).
    py::object timeout_sec = late(kModuleName, "_adaptive_timeout")(gold_path, base_timeout);

    // yosys on the host's search path, looked up on every call.
    const std::string yosys = which("yosys");
    if (yosys.empty()) return make_result(false, false, py::int_(0), py::int_(0), 0.0, "comb_prover",
                                          "yosys not found on PATH");

    // Resolved, then sanitised, gold and gate paths.
    py::str gold_resolved = resolved_path(gold_path);
    py::str gate_resolved = resolved_path(gate_path);
    py::object sanitize = host_attr(kSanitizer, "sanitize_yosys_path");
    std::string gold_operand = fspath(py::str(sanitize(gold_resolved)));
    std::string gate_operand = fspath(py::str(sanitize(gate_resolved)));

    // The run's time counts from here.
    const double start = monotonic_seconds();

    // Include directories of both files and of the dependencies, and the
    // dependencies read as sources.
    const DependencyFiles deps = dependency_files({gold_resolved, gate_resolved}, b["deps"]);
    const std::string& inc_flags = deps.include_flags;
    std::vector<std::string> parts = {gold_operand, gate_operand, inc_flags};
    parts.insert(parts.end(), deps.sources.begin(), deps.sources.end());
    for (const std::string& part : parts)
        if (part.find('\0') != std::string::npos) throw py::value_error("embedded null byte");

    // The admission checks, then the run, each in a session of its own,
    // with exactly the allowed environment, within one time limit.
    const Env env = design_tool_env_from(host_attr(kEnvAllowlist, "safe_env_for_yosys")());
    const double limit = limit_seconds(timeout_sec);
    auto timed_out = [&]() {
        return make_result(false, false, py::int_(0), py::int_(0), monotonic_seconds() - start, "comb_prover",
                           "yosys timed out after " + std::string(py::str(timeout_sec)) + "s");
    };
    admission::Request admit;
    admit.yosys = yosys;
    admit.env = env;
    admit.include_flags = inc_flags;
    admit.dep_files = deps.sources;
    admit.gold = {gold_operand, fspath(gold_module)};
    admit.gate = {gate_operand, fspath(gate_module)};
    admit.parameters = parameters;
    admit.combinational = true;
    admit.timeout_sec = limit;
    admission::Result admitted;
    {
        py::gil_scoped_release nogil;
        admitted = admission::admit(admit);
    }
    if (admitted.spawn_errno != 0) raise_os_error(admitted.spawn_errno, yosys);
    if (admitted.status == admission::Status::TimedOut) {
        if (!admitted.reaped) raise_obj(timeout_expired({yosys}, kKillGraceSec));
        return timed_out();
    }
    if (admitted.status != admission::Status::Admitted)
        return make_result(false, false, py::int_(0), py::int_(0), monotonic_seconds() - start, "comb_prover",
                           std::string(kRefusedPrefix) + admitted.reason);

    // A caller that runs other checks beside this one (the combinational
    // run's fallbacks) is asked, once the gate is admitted and then while
    // the equivalence passes run, whether this run should go on: an answer
    // other than None stops it, inconclusive, with that answer as the reason.
    py::object poll = b["_poll"];
    std::optional<std::string> stop_reason;
    std::optional<py::error_already_set> poll_error;
    auto ask = [&]() {
        py::object answer = poll();
        if (!answer.is_none()) stop_reason = std::string(py::str(answer));
        return !stop_reason;
    };
    auto stopped = [&]() {
        const double elapsed = monotonic_seconds() - start;
        return make_result(false, false, py::int_(0), py::int_(0), elapsed, "comb_prover",
                           "yosys stopped after " + format_fixed(elapsed, 1) + "s: " + *stop_reason);
    };
    if (!poll.is_none() && !ask()) return stopped();

    const std::vector<std::pair<std::string, std::string>> none;
    const std::string script = equivalence_script(
        inc_flags, deps.sources, {gold_operand, fspath(gold_module)}, {gate_operand, fspath(gate_module)},
        admitted.gold_takes_parameters ? parameters : none, admitted.gate_takes_parameters ? parameters : none,
        !(admitted.gold_defined && admitted.gate_defined));
    RunOptions opt;
    opt.env = env;
    opt.new_session = true;
    opt.timeout_sec = std::isinf(limit) ? limit : std::max(0.0, limit - (monotonic_seconds() - start));
    opt.kill_grace_sec = kKillGraceSec;
    opt.lookup_in_env_path = false;
    if (!poll.is_none()) {
        opt.poll_interval_sec = kPollSeconds;
        opt.keep_running = [&]() {
            py::gil_scoped_acquire gil;
            try {
                return ask();
            } catch (py::error_already_set& e) {
                poll_error.emplace(std::move(e));
                return false;
            }
        };
    }
    const std::vector<std::string> argv = {yosys, "-p", script};
    RunResult run = run_nogil(argv, opt);
    if (poll_error) throw std::move(*poll_error);
    if (run.spawn_errno != 0) raise_os_error(run.spawn_errno, yosys);
    if (run.stopped) {
        if (!run.reaped) raise_obj(timeout_expired(argv, kKillGraceSec));
        return stopped();
    }
    if (run.timed_out) {
        if (!run.reaped) raise_obj(timeout_expired(argv, kKillGraceSec));
        return timed_out();
    }

    // A run that ran out of memory says so; the gate was admitted, so the
    // checks beside or after this one may still decide.
    if (run.out_of_memory)
        return make_result(false, false, py::int_(0), py::int_(0), monotonic_seconds() - start, "comb_prover",
                           "yosys ended early: " + status_text(run));
    // A run whose exit status was lost, or whose output passed the limit,
    // gives no report that counts.
    if (!run.status_known || run.output_limited)
        return make_result(false, false, py::int_(0), py::int_(0), monotonic_seconds() - start, "comb_prover",
                           std::string(kFailedPrefix) + status_text(run) + ")");

    // The verdict from yosys's log and exit status, with the cell counts.
    std::string log = std::string(decode_text(run.out, "replace")) + std::string(decode_text(run.err, "replace"));
    Verdict v = judge_equiv_run(log, run.exit_code);
    const double elapsed = monotonic_seconds() - start;
    return make_result(v.proved, v.refuted, v.proven_cells, v.unproven_cells, elapsed, v.method, v.detail);
}

}  // namespace

std::string equivalence_script(const std::string& include_flags, const std::vector<std::string>& dep_files,
                               const Side& gold, const Side& gate,
                               const std::vector<std::pair<std::string, std::string>>& gold_parameters,
                               const std::vector<std::pair<std::string, std::string>>& gate_parameters,
                               bool model_undefined) {
    std::string s;
    // Each side on its own (after the dependency files), as the cell
    // measurement reads it: no define or module of one file reaches the
    // other, and gold and gate may share module names. Elaborated at the parameters the block is used with and
    // flattened (a z is one more undefined value; assertions and assumptions
    // of the designs play no part), the two tops become the modules gold and
    // gate.
    for (const auto* side : {&gold, &gate}) {
        s += "read_verilog -sv -DFORMAL=0 ";
        if (!include_flags.empty()) s += include_flags + " ";
        for (const std::string& dep : dep_files) s += "\"" + dep + "\" ";
        s += "\"" + side->file + "\"; ";
        for (const auto& [name, value] : side == &gold ? gold_parameters : gate_parameters)
            s += "chparam -set " + name + " " + value + " " + side->top + "; ";
        s += "hierarchy -check -top " + side->top +
             "; proc; chformal -remove; setundef -undef; setattr -mod -unset keep_hierarchy; setattr -unset keep_hierarchy; "
             "flatten; design -stash __orvane_" +
             std::string(side == &gold ? "gold" : "gate") + "; ";
    }
    s += "design -copy-from __orvane_gold -as gold " + gold.top + "; ";
    s += "design -copy-from __orvane_gate -as gate " + gate.top + "; ";
    // Undefined values modelled: an x of the gold is a don't-care, one of
    // the gate must match whatever the gold's defined value is. (Where
    // neither design has any, two values are all there is.) No optimisation
    // may take an x for a value it likes: `t | x` is not `t`, and a mux
    // whose select is x is no choice of one input (which opt_muxtree makes).
    const std::string undef = model_undefined ? " -undef" : "";
    s += "memory; async2sync; opt_expr -keepdc; opt_merge -keepdc; opt_clean; equiv_make gold gate equiv; equiv_simple" + undef + " -seq 5; equiv_induct" +
         undef + "; equiv_status";
    return s;
}

void register_prover(py::module_& m) {
    make_record_type(g_result_type, m, "CombProverResult",
                     {field("proved"), field("refuted"), field("proven_cells"), field("unproven_cells"),
                      field("elapsed_seconds"), field("method"), field("detail", py::str(""))});
    m.def("verify_combo_equiv", &verify_combo_equiv);
}

}  // namespace orvane::comb
