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
// the failing output bit and the input bits it depends on, and yosys `sat`
// of each design, read from its source as above, must force that bit to the
// value ABC gives for it. One that does not replay is no refutation.
//
// AIGER holds no undefined value: a design with one (an x or z, an undriven
// net; the gold's would be a don't-care, the gate's free) gets no conversion
// and so no ABC verdict. Each side is read as the cell measurement reads it,
// at the parameters the block is used with.
//
// The children run one after the other (AbcCheck, abc_check.hpp), either all
// at once in this step or started beside the Yosys step (comb_run.cpp) and
// finished here.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "abc_check.hpp"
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

// The replay of a counterexample: in each design, read from its source at
// the block's parameters, ABC's input bits force the failing output bit to
// the value ABC gives for that design, whatever the other inputs are (yosys
// `sat -prove`, which stops the run where it fails).
std::string replay_script(const std::vector<std::pair<std::string, char>>& inputs, const std::string& output,
                          const std::vector<std::pair<const std::string*, char>>& sides_and_values,
                          const std::vector<std::pair<std::string, std::string>>& modules_and_parameters) {
    std::string sets;
    for (const auto& [name, bit] : inputs) sets += std::string(" -set ") + name + " 1'b" + bit;
    std::string script;
    for (size_t i = 0; i < sides_and_values.size(); ++i) {
        const auto& [src, value] = sides_and_values[i];
        const auto& [module, parameters] = modules_and_parameters[i];
        script += "read_verilog -sv -DFORMAL=0 " + *src + "; " + parameters + "hierarchy -check -top " + module +
                  "; proc; setattr -mod -unset keep_hierarchy; setattr -unset keep_hierarchy; "
                  "flatten; sat -verify -set-def-inputs" + sets + " -prove " + output + " 1'b" + value +
                  "; design -reset; ";
    }
    return script;
}

}  // namespace

std::string AbcCheck::program(const CombRun& run) {
    for (const py::object* p : {&run.gold_for_verify, &run.gate_for_verify})
        if (p->is_none() || pyx::fspath(*p).empty()) return "";
    std::string abc_bin = which("yosys-abc");
    return abc_bin.empty() ? which("abc") : abc_bin;
}

AbcCheck::AbcCheck(CombRun& run, std::string abc_bin) : abc_bin_(std::move(abc_bin)) {
    py::object work = run.sec_work();
    py::object gold_aig = join_path(work, py::str("gold.aig"));
    py::object gate_aig = join_path(work, py::str("gate.aig"));
    py::object safe_env = from_import("orvane.security.env_allowlist", "safe_env_for_yosys");
    py::object sanitize = from_import("orvane.security.path_sanitizer", "sanitize_yosys_path");
    yosys_ = which("yosys");
    if (yosys_.empty()) {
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
    gold_.src = reads + safe(run.gold_for_verify);
    gate_.src = reads + safe(run.gate_for_verify);
    gold_.aig = safe(py::str(absolute(gold_aig)));
    gate_.aig = safe(py::str(absolute(gate_aig)));
    std::string chparams;
    for (auto item : run.parameters)
        chparams += "chparam -set " + py::str(item.first).cast<std::string>() + " " +
                    pyx::parameter_value_text(item.first, item.second) + " %TOP%; ";
    gold_.module = py::str(run.gold_module).cast<std::string>();
    gate_.module = py::str(run.gate_module).cast<std::string>();
    if (!chparams.empty() && run.verify_gold_takes_parameters())
        gold_.parameters = replace_all(chparams, "%TOP%", gold_.module);
    if (!chparams.empty() && run.verify_gate_takes_parameters())
        gate_.parameters = replace_all(chparams, "%TOP%", gate_.module);
    env_ = pyx::design_tool_env_from(safe_env());
    py::object limit = min_int(run.timeout_sec, 300);
    told_ = py::float_(limit);
    limit_text_ = py::str(limit).cast<std::string>();
    // Only what this check writes may stand as its evidence.
    remove_stale(gold_aig);
    remove_stale(gate_aig);
}

RunOptions AbcCheck::options(double seconds, const std::optional<std::string>& cwd) const {
    RunOptions opt;
    opt.env = env_;
    opt.cwd = cwd;
    opt.timeout_sec = seconds;
    opt.new_session = true;
    opt.stdin_devnull = true;
    opt.lookup_in_env_path = false;
    return opt;
}

void AbcCheck::start() { begin(Stage::Conversion); }

void AbcCheck::begin(Stage s) {
    stage_ = s;
    child_.reset();
    second_.reset();
    scratch_.reset();
    std::vector<std::string> argv;
    double seconds = kConversionTimeout;
    std::optional<std::string> cwd;
    switch (s) {
        case Stage::Conversion:
            // One yosys run converts each side in turn, read on its own.
            argv = {yosys_, "-q", "-p",
                    conversion_script(gold_.src, gold_.module, gold_.parameters, gold_.aig) + "; design -reset; " +
                        conversion_script(gate_.src, gate_.module, gate_.parameters, gate_.aig)};
            seconds = 2 * kConversionTimeout;
            break;
        case Stage::Check:
            scratch_.emplace("orvane-abc-");
            argv = {abc_bin_, "-c", "read " + gold_.aig + "; cec -T " + limit_text_ + " " + gate_.aig};
            seconds = told_ + std::max(2.0, told_ / 5);
            cwd = scratch_->path();
            break;
        case Stage::Replay:
            // Each design on its own, both at once.
            scratch_.emplace("orvane-abc-replay-");
            cwd = scratch_->path();
            argv = {yosys_, "-q", "-p",
                    replay_script(cex_inputs_, cex_output_, {{&gold_.src, cex_gold_}},
                                  {{gold_.module, gold_.parameters}})};
            second_ = std::make_unique<BackgroundChild>(
                std::vector<std::string>{yosys_, "-q", "-p",
                                         replay_script(cex_inputs_, cex_output_, {{&gate_.src, cex_gate_}},
                                                       {{gate_.module, gate_.parameters}})},
                options(seconds, cwd));
            break;
        case Stage::Done:
            return;
    }
    child_ = std::make_unique<BackgroundChild>(argv, options(seconds, cwd));
}

bool AbcCheck::poll() {
    while (end_ == End::Running && child_ && child_->poll() && (!second_ || second_->poll())) stage_ended();
    return end_ != End::Running;
}

void AbcCheck::finish() {
    py::gil_scoped_release nogil;
    while (end_ == End::Running && child_) {
        child_->wait();
        if (second_) second_->wait();
        stage_ended();
    }
}

void AbcCheck::stop() {
    child_.reset();
    second_.reset();
    scratch_.reset();
    if (end_ == End::Running) end_ = End::Inconclusive;
}

// The stage's children have ended: the one whose run failed decides, else
// the first.
void AbcCheck::stage_ended() {
    const BackgroundChild* failed = child_.get();
    if (second_ && !(child_->result().spawn_errno || child_->result().timed_out) &&
        (second_->result().spawn_errno || second_->result().timed_out))
        failed = second_.get();
    ended(failed->result(), second_ ? std::optional<RunResult>(second_->result()) : std::nullopt,
          failed->argv());
}

void AbcCheck::fail(const RunResult& r, const std::vector<std::string>& argv) {
    failed_argv_ = argv;
    failed_errno_ = r.spawn_errno;
    failed_limit_ = stage_ == Stage::Check        ? told_ + std::max(2.0, told_ / 5)
                    : stage_ == Stage::Conversion ? 2 * kConversionTimeout
                                                  : kConversionTimeout;
    end_ = End::Failed;
}

void AbcCheck::raise_failure() const {
    if (failed_errno_) pyx::raise_os_error(failed_errno_, failed_argv_[0]);
    pyx::raise_obj(pyx::timeout_expired(failed_argv_, failed_limit_));
}

void AbcCheck::ended(RunResult r, std::optional<RunResult> second, const std::vector<std::string>& argv) {
    if (r.spawn_errno || r.timed_out) {
        fail(r, argv);
        child_.reset();
        second_.reset();
        scratch_.reset();
        return;
    }
    switch (stage_) {
        case Stage::Conversion:
            conversion_ended(r);
            if (!orvane::is_regular_file(gold_.aig) || !orvane::is_regular_file(gate_.aig)) {
                end_ = End::NoFiles;
            } else if (aiger_latches(gold_.aig) != 0 || aiger_latches(gate_.aig) != 0) {
                // Sequential AIGER: ABC cannot match these by name, so it gives no verdict here.
                end_ = End::Sequential;
            } else {
                begin(Stage::Check);
            }
            break;
        case Stage::Check:
            check_ended(r);
            break;
        case Stage::Replay: {
            shown_ = cex_output_ + " = " + cex_gold_ + " in the gold and " + cex_gate_ + " in the gate";
            const RunResult& bad = r.exit_code != 0 || !second ? r : *second;
            if (bad.exit_code != 0) shown_ += ": yosys " + status_text(bad);
            end_ = bad.exit_code == 0 ? End::Refuted : End::NoReplay;
            break;
        }
        case Stage::Done:
            break;
    }
    if (end_ != End::Running) {
        stage_ = Stage::Done;
        child_.reset();
        second_.reset();
        scratch_.reset();
    }
}

void AbcCheck::conversion_ended(const RunResult& r) {
    if (r.exit_code == 0) return;
    // The side that was converting when the run failed has no file yet.
    const char* side = orvane::is_regular_file(gold_.aig) ? "gate" : "gold";
    // A failed conversion is no evidence.
    std::remove(gold_.aig.c_str());
    std::remove(gate_.aig.c_str());
    if (r.out_of_memory && out_of_memory_.empty())
        out_of_memory_ = std::string("the ") + side + "'s AIGER conversion: yosys " + status_text(r);
}

void AbcCheck::check_ended(const RunResult& r) {
    AbcVerdict verdict = abc_verdict(r);
    if (verdict == AbcVerdict::Equivalent) {
        end_ = End::Equivalent;
    } else if (verdict == AbcVerdict::NotEquivalent) {
        auto cex = abc_counterexample(r);
        if (!cex) {
            end_ = End::NoCounterexample;
            return;
        }
        cex_output_ = cex->output;
        cex_gold_ = cex->gold;
        cex_gate_ = cex->gate;
        cex_inputs_ = cex->inputs;
        begin(Stage::Replay);
    } else {
        if (r.out_of_memory && out_of_memory_.empty()) out_of_memory_ = "ABC: " + status_text(r);
        end_ = End::Inconclusive;
    }
}



void abc_check(CombRun& run) {
    std::unique_ptr<AbcCheck> check = std::move(run.abc);
    if (!check) {
        std::string abc_bin = AbcCheck::program(run);
        if (abc_bin.empty()) return;
        run.log("  [engine] trying ABC dsec (unbounded sequential equiv)");
        check = std::make_unique<AbcCheck>(run, abc_bin);
        check->start();
    } else {
        run.log("  [engine] trying ABC dsec (unbounded sequential equiv)");
    }
    check->finish();

    switch (check->end()) {
        case AbcCheck::End::Equivalent: {
            auto [flag, ob] = gate_acceptance(kAbc);
            run.obligations.append(ob);
            const bool accepted = truthy(flag);
            run.outcome = accepted ? kAbc.outcome : "inconclusive";
            run.outcome_reason =
                accepted ? py::str("yosys+EBMC inconclusive but ABC dsec proved sequential equivalence (unbounded). "
                                   "Dual-engine: ABC dsec.")
                         : cat({py::str("ABC dsec proved but obligation gate rejected: "), refusal_detail(ob)});
            run.log("  [engine] ABC dsec proved equivalence");
            break;
        }
        case AbcCheck::End::Refuted:
            // A refutation is final, and the reason says so.
            run.refuted = true;
            run.outcome_reason = py::str("yosys inconclusive, ABC refuted (networks are NOT equivalent). "
                                         "Optimization may be unsound.");
            run.log("  [engine] ABC dsec: NOT equivalent");
            break;
        case AbcCheck::End::NoReplay:
            run.log("  [engine] ABC dsec: NOT equivalent, but its counterexample does not replay in simulation (" +
                    check->shown() + "): no refutation");
            break;
        case AbcCheck::End::NoCounterexample:
            run.log("  [engine] ABC dsec: NOT equivalent, without a counterexample to replay: no refutation");
            break;
        case AbcCheck::End::Failed:
            check->raise_failure();
        case AbcCheck::End::NoFiles:
            if (!check->out_of_memory().empty()) run.log("  [engine] ABC dsec inconclusive: " + check->out_of_memory());
            break;
        case AbcCheck::End::Sequential:
        case AbcCheck::End::Inconclusive:
        case AbcCheck::End::Running:
            run.log(check->out_of_memory().empty() ? std::string("  [engine] ABC dsec inconclusive")
                                                   : "  [engine] ABC dsec inconclusive: " + check->out_of_memory());
            break;
    }
    // A pair that ran out of memory says so in its reason.
    if (!check->out_of_memory().empty() && run.outcome == "inconclusive" && !run.refuted)
        run.outcome_reason = cat({run.outcome_reason, py::str("; ABC: " + check->out_of_memory())});
}

}  // namespace orvane::stages
