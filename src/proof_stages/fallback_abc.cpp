// The third fallback: ABC on AIGER conversions of gold and gate.
//
// ABC is asked for combinational equivalence (`cec`, since `dsec` refuses a
// network without latches) on AIGER files that carry their port names, and it
// matches inputs and outputs by those names, not by their position. Its
// verdict is read only from its own result line, in a run that exits with
// status 0; ABC runs in an empty directory, so that no abc.rc there can
// redefine its commands, with the allow-listed tool environment, and it gets
// a margin over the time limit it is told, so that it stops on its own.
//
// A "NOT equivalent" counts only once its counterexample replays: ABC names
// the failing output bit and the input bits it depends on, and yosys `eval`
// of each design, read from its source as above, must give that bit defined
// values that differ. One that does not replay is no refutation.
//
// AIGER holds no undefined value: a design with one (an x or z, an undriven
// net; the gold's would be a don't-care, the gate's free) gets no conversion
// and so no ABC verdict. Each side is read as the cell measurement reads it,
// at the parameters the block is used with.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "comb_run.hpp"
#include "files.hpp"
#include "gate_admission.hpp"
#include "host.hpp"
#include "process.hpp"
#include "regex.hpp"
#include "stages.hpp"
#include "text.hpp"

namespace orvane::stages {

namespace {

const int kConversionTimeout = 60;

[[noreturn]] void raise_timeout(const std::vector<std::string>& argv, double limit) {
    pyx::raise_obj(pyx::timeout_expired(argv, limit));
}

// One child with captured output; a time-out raises as the host's would.
RunResult run_child(const std::vector<std::string>& argv, double seconds, const Env& env,
                    const std::optional<std::string>& cwd = std::nullopt) {
    if (seconds <= 0) raise_timeout(argv, seconds);
    RunOptions opt;
    opt.env = env;
    opt.cwd = cwd;
    opt.timeout_sec = seconds;
    opt.new_session = true;
    opt.stdin_devnull = true;
    opt.lookup_in_env_path = false;
    RunResult r = pyx::run_nogil(argv, opt);
    if (r.spawn_errno) pyx::raise_os_error(r.spawn_errno, argv[0]);
    if (r.timed_out) raise_timeout(argv, seconds);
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

// ABC's counterexample for a NOT equivalent verdict: the failing output
// bit with its value in the gold (ABC's first network) and in the gate, and
// the input bits that decide it (the others do not matter).
struct AbcCounterexample {
    std::string output;
    char gold = 0, gate = 0;
    std::vector<std::pair<std::string, char>> inputs;
};

// A port bit as ABC names it from the AIGER symbols: `name` or `name[i]`.
bool plain_bit_name(const std::string& name) {
    static const Regex re(R"(^[A-Za-z_][A-Za-z0-9_]*(?:\[[0-9]+\])?$)");
    return re.match(name).has_value();
}

std::optional<AbcCounterexample> abc_counterexample(const RunResult& r) {
    static const Regex output_re(R"(^Output (\S+): Value in Network1 = ([01])\. Value in Network2 = ([01])\.$)");
    static const Regex bit_re(R"((\S+)=([01]))");
    std::optional<AbcCounterexample> cex;
    bool have_pattern = false;
    for (const auto& line : lines_of(universal_newlines(r.out))) {
        if (auto m = output_re.match(line); m && !cex) {
            cex = AbcCounterexample{m->group(1), m->group(2)[0], m->group(3)[0], {}};
        } else if (starts_with(line, "Input pattern:") && cex && !have_pattern) {
            have_pattern = true;
            const std::string pattern = line.substr(std::string("Input pattern:").size());
            for (const auto& b : bit_re.finditer(pattern)) cex->inputs.emplace_back(b.group(1), b.group(2)[0]);
        }
    }
    if (!cex || !have_pattern || cex->gold == cex->gate || !plain_bit_name(cex->output)) return std::nullopt;
    for (const auto& [name, _] : cex->inputs)
        if (!plain_bit_name(name)) return std::nullopt;
    return cex;
}

std::string absolute(const py::object& path) {
    return pyx::import("os.path").attr("abspath")(pyx::fspath(path)).cast<std::string>();
}

// The conversion of one side: no undefined value may be left, before or after
// the generic cells are mapped to gates.
std::string conversion_script(const std::string& src, const std::string& module, const std::string& parameters,
                              const std::string& aig) {
    return "read_verilog -sv -DFORMAL=0 " + src + "; " + parameters + "hierarchy -check -top " + module +
           "; proc; setattr -mod -unset keep_hierarchy; setattr -unset keep_hierarchy; flatten; opt_clean; "
           "setundef -undef; setundef -undriven -anyseq; setundef -anyseq; select -assert-none t:$anyseq; opt; techmap; "
           "setundef -undef; setundef -anyseq; select -assert-none t:$anyseq; opt; dffunmap; aigmap; opt_clean; "
           "write_aiger -zinit -symbols " + aig;
}

// Whether the counterexample replays: in each design, read from its source
// at the block's parameters, ABC's input bits force the failing output bit to
// the value ABC gives for that design, whatever the other inputs are (yosys
// `sat -prove`, which stops the run where it fails).
struct ReplaySide {
    std::string src, module, parameters;  // parameters: chparam commands for this side, or none
};

bool replays(const std::string& yosys, const Env& env, const AbcCounterexample& cex,
             const std::vector<ReplaySide>& sides, std::string& shown) {
    std::string sets;
    for (const auto& [name, bit] : cex.inputs) sets += std::string(" -set ") + name + " 1'b" + bit;
    std::string script;
    for (size_t i = 0; i < sides.size(); ++i) {
        const ReplaySide& side = sides[i];
        const char value = i == 0 ? cex.gold : cex.gate;
        script += "read_verilog -sv -DFORMAL=0 " + side.src + "; " + side.parameters + "hierarchy -check -top " +
                  side.module + "; proc; setattr -mod -unset keep_hierarchy; setattr -unset keep_hierarchy; "
                  "flatten; sat -verify -set-def-inputs" + sets + " -prove " + cex.output + " 1'b" + value +
                  "; design -reset; ";
    }
    ScratchDir scratch("orvane-abc-replay-");
    RunResult r = run_child({yosys, "-q", "-p", script}, kConversionTimeout, env, scratch.path());
    shown = cex.output + " = " + cex.gold + " in the gold and " + cex.gate + " in the gate";
    if (r.exit_code != 0) shown += ": yosys " + status_text(r);
    return r.exit_code == 0;
}

}  // namespace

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
    // Each side read with the iteration's dependency files, as every other reading of it.
    const pyx::DependencyFiles deps =
        pyx::dependency_files({run.gold_for_verify, run.gate_for_verify}, run.deps_for_verify);
    std::string reads = deps.include_flags.empty() ? std::string() : deps.include_flags + " ";
    for (const std::string& dep : deps.sources) reads += "\"" + dep + "\" ";
    std::string gold_src = reads + safe(run.gold_for_verify), gate_src = reads + safe(run.gate_for_verify);
    std::string gold_out = safe(py::str(absolute(gold_aig))), gate_out = safe(py::str(absolute(gate_aig)));
    std::string chparams;
    for (auto item : run.parameters)
        chparams += "chparam -set " + py::str(item.first).cast<std::string>() + " " +
                    pyx::parameter_value_text(item.first, item.second) + " %TOP%; ";

    remove_stale(gold_aig);
    remove_stale(gate_aig);
    struct Conversion {
        const std::string& src;
        const std::string& aig;
        const py::object& module;
        bool takes_parameters;
    };
    std::vector<ReplaySide> sides;
    for (const Conversion& c : {Conversion{gold_src, gold_out, run.gold_module, run.verify_gold_takes_parameters()},
                                Conversion{gate_src, gate_out, run.gate_module, run.verify_gate_takes_parameters()}}) {
        const std::string module = py::str(c.module).cast<std::string>();
        const std::string params = c.takes_parameters ? replace_all(chparams, "%TOP%", module) : std::string();
        sides.push_back({c.src, module, params});
        RunResult r = run_child({yosys, "-p", conversion_script(c.src, module, params, c.aig)}, kConversionTimeout,
                                pyx::design_tool_env_from(safe_env()));
        if (r.exit_code != 0) std::remove(c.aig.c_str());  // a failed conversion is no evidence
    }
    if (!is_regular_file(gold_aig) || !is_regular_file(gate_aig)) return;
    if (aiger_latches(gold_out) != 0 || aiger_latches(gate_out) != 0) {
        // Sequential AIGER: ABC cannot match these by name, so it gives no verdict here.
        run.log("  [engine] ABC dsec inconclusive");
        return;
    }

    py::object limit = min_int(run.timeout_sec, 300);
    const double told = py::float_(limit);
    std::string command = "read " + gold_out + "; cec -T " + py::str(limit).cast<std::string>() + " " + gate_out;
    RunResult r;
    {
        ScratchDir scratch("orvane-abc-");
        r = run_child({abc_bin, "-c", command}, told + std::max(2.0, told / 5), pyx::design_tool_env_from(safe_env()),
                      scratch.path());
    }
    AbcVerdict verdict = abc_verdict(r);
    if (verdict == AbcVerdict::Equivalent) {
        auto [flag, ob] = gate_acceptance(kAbc);
        run.obligations.append(ob);
        const bool accepted = truthy(flag);
        run.outcome = accepted ? kAbc.outcome : "inconclusive";
        run.outcome_reason =
            accepted ? py::str("yosys+EBMC inconclusive but ABC dsec proved sequential equivalence (unbounded). "
                               "Dual-engine: ABC dsec.")
                     : cat({py::str("ABC dsec proved but obligation gate rejected: "), refusal_detail(ob)});
        run.log("  [engine] ABC dsec proved equivalence");
    } else if (verdict == AbcVerdict::NotEquivalent) {
        std::string shown;
        auto cex = abc_counterexample(r);
        if (!cex || !replays(yosys, pyx::design_tool_env_from(safe_env()), *cex, sides, shown)) {
            run.log(cex ? "  [engine] ABC dsec: NOT equivalent, but its counterexample does not replay in simulation ("
                              + shown + "): no refutation"
                        : std::string("  [engine] ABC dsec: NOT equivalent, without a counterexample to replay: "
                                      "no refutation"));
            return;
        }
        // A refutation is final, and the reason says so.
        run.refuted = true;
        run.outcome_reason = py::str("yosys inconclusive, ABC refuted (networks are NOT equivalent). "
                                     "Optimization may be unsound.");
        run.log("  [engine] ABC dsec: NOT equivalent");
    } else {
        run.log("  [engine] ABC dsec inconclusive");
    }
}

}  // namespace orvane::stages
