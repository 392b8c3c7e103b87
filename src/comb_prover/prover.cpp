// verify_combo_equiv: one yosys run of the equivalence passes on a gold and a
// gate module, in a session of its own, killed with its whole process group
// when the time limit passes.
#include <pybind11/pybind11.h>

#include <cmath>

#include "args.hpp"
#include "clock.hpp"
#include "comb_prover.hpp"
#include "host.hpp"
#include "process.hpp"
#include "record.hpp"

namespace orvane::comb {

using namespace orvane::pyx;

namespace {

constexpr const char* kSanitizer = "orvane.security.path_sanitizer";
constexpr const char* kEnvAllowlist = "orvane.security.env_allowlist";
constexpr double kKillGraceSec = 5.0;

// The record type, kept for the life of the process.
PyObject* g_result_type = nullptr;

py::object result_type() { return py::reinterpret_borrow<py::object>(g_result_type); }

py::object make_result(bool proved, bool refuted, py::int_ proven, py::int_ unproven, double elapsed,
                       const std::string& method, const std::string& detail) {
    return result_type()(proved, refuted, proven, unproven, elapsed, method, detail);
}

// Text as the host hands it to a child: os.fsencode (surrogate escapes kept).
std::string fs_bytes(py::handle text) {
    py::bytes b = py::module_::import("os").attr("fsencode")(text);
    return b;
}

// str(pathlib.Path(p).resolve()): absolute, symbolic links resolved, a missing
// file is no error.
py::str resolved(py::handle p) {
    return py::str(py::module_::import("pathlib").attr("Path")(p).attr("resolve")());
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
                                                kwonly("deps", py::none())});
    Bound b(sig, args, kwargs);
    py::object gold_path = b["gold_path"], gate_path = b["gate_path"];
    expect_str(b["gold_module"], "gold_module");
    expect_str(b["gate_module"], "gate_module");
    py::int_ base_timeout = to_int(b["timeout_sec"], "timeout_sec");
    expect_list(b["deps"], "deps", /*allow_none=*/true);
    py::str gold_module = b["gold_module"], gate_module = b["gate_module"];

    // 1. Module names that cannot stand unquoted in the script are refused.
    py::object validate = host_attr(kSanitizer, "validate_verilog_identifier");
    validate(gold_module, "gold_module");
    validate(gate_module, "gate_module");

    // 2. The effective limit (looked up on the module, so a patch applies).
    py::object timeout_sec = late(kModuleName, "_adaptive_timeout")(gold_path, base_timeout);

    // 3. yosys on the host's search path, looked up on every call.
    const std::string yosys = which("yosys");
    if (yosys.empty()) return make_result(false, false, py::int_(0), py::int_(0), 0.0, "comb_prover",
                                          "yosys not found on PATH");

    // 4-5. Resolved, then sanitised, gold and gate paths.
    py::str gold_resolved = resolved(gold_path);
    py::str gate_resolved = resolved(gate_path);
    py::object sanitize = host_attr(kSanitizer, "sanitize_yosys_path");
    std::string gold_operand = fs_bytes(py::str(sanitize(gold_resolved)));
    std::string gate_operand = fs_bytes(py::str(sanitize(gate_resolved)));

    // 6. Start mark.
    const double start = monotonic_seconds();

    // 7-8. Include flags and the script.
    py::list inc_paths;
    inc_paths.append(gold_resolved);
    inc_paths.append(gate_resolved);
    if (!b["deps"].is_none())
        for (auto d : py::reinterpret_borrow<py::list>(b["deps"])) inc_paths.append(d);
    std::string inc_flags = fs_bytes(py::str(host_attr(kSanitizer, "build_yosys_inc_flags")(inc_paths)));
    std::string script = "read_verilog -sv -DFORMAL=0 ";
    if (!inc_flags.empty()) script += inc_flags + " ";
    script += "\"" + gold_operand + "\" \"" + gate_operand + "\"; proc; memory; async2sync; opt; equiv_make ";
    script += fs_bytes(gold_module) + " " + fs_bytes(gate_module);
    script += " equiv; equiv_simple -seq 5; equiv_induct; equiv_status";

    // 9. The run, in a session of its own, with exactly the allowed environment.
    RunOptions opt;
    opt.env = env_from_mapping(host_attr(kEnvAllowlist, "safe_env_for_yosys")());
    opt.new_session = true;
    opt.timeout_sec = limit_seconds(timeout_sec);
    opt.kill_grace_sec = kKillGraceSec;
    opt.lookup_in_env_path = false;
    const std::vector<std::string> argv = {yosys, "-p", script};
    for (const auto& a : argv)
        if (a.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    RunResult run = run_nogil(argv, opt);
    if (run.spawn_errno != 0) raise_os_error(run.spawn_errno, yosys);
    if (run.timed_out) {
        if (!run.reaped) raise_obj(timeout_expired(argv, kKillGraceSec));
        const double elapsed = monotonic_seconds() - start;
        return make_result(false, false, py::int_(0), py::int_(0), elapsed, "comb_prover",
                           "yosys timed out after " + std::string(py::str(timeout_sec)) + "s");
    }

    // 10-13. Output text, counts, elapsed time, verdict.
    std::string log = std::string(decode_text(run.out, "replace")) + std::string(decode_text(run.err, "replace"));
    Verdict v = judge_equiv_run(log, run.exit_code);
    const double elapsed = monotonic_seconds() - start;
    return make_result(v.proved, v.refuted, v.proven_cells, v.unproven_cells, elapsed, v.method, v.detail);
}

}  // namespace

void register_prover(py::module_& m) {
    g_result_type = make_record_type(m, "CombProverResult",
                                     {field("proved"), field("refuted"), field("proven_cells"), field("unproven_cells"),
                                      field("elapsed_seconds"), field("method"), field("detail", py::str(""))})
                        .release()
                        .ptr();
    m.def("verify_combo_equiv", &verify_combo_equiv);
}

}  // namespace orvane::comb
