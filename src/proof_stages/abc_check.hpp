// ABC's combinational check of gold against gate, as a sequence of child
// processes: the AIGER conversions (one yosys run, each side read on its
// own in turn), ABC's `cec`, and, for a NOT
// equivalent verdict, the replay of its counterexample (on each side at
// once). The sequence can run
// to its end at once (the ABC fallback step) or be started beside the Yosys
// step and advanced whenever the run looks (poll), so that a slow Yosys step
// does not hold it back. Nothing of it outlives the object: a child that
// still runs is stopped with its process group and reaped.
//
// The sequence itself decides nothing about the run's outcome; the ABC step
// (fallback_abc.cpp) reads its end under the acceptance rules.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "background_child.hpp"
#include "files.hpp"
#include "process.hpp"

namespace orvane::stages {

namespace py = pybind11;

struct CombRun;

class AbcCheck {
public:
    enum class End {
        Running,
        NoFiles,           // a conversion gave no AIGER file (the step ends without a line)
        Sequential,        // a side has latches: no verdict here
        Equivalent,        // ABC's own result line, in a run that exited 0
        Refuted,           // NOT equivalent, and the counterexample replays
        NoReplay,          // NOT equivalent, but the counterexample does not replay
        NoCounterexample,  // NOT equivalent, without a counterexample to replay
        Inconclusive,      // no verdict line
        Failed,            // a child could not start or ran out of time (raised by raise_failure)
    };

    // The ABC program ("yosys-abc", else "abc"), or "" when there is none or
    // there is no design to convert: then the step ends without a line.
    static std::string program(const CombRun& run);
    // The check set up for this run (the host's environment and path
    // checks, the scripts, the AIGER files in the bundle's _sec_work, any
    // left from an earlier run removed); raises what the step reports.
    AbcCheck(CombRun& run, std::string abc_bin);

    void start();   // the first conversion
    bool poll();    // advances without blocking; true once ended
    void finish();  // runs on to the end
    void stop();    // ends whatever still runs; the check ends Inconclusive

    End end() const { return end_; }
    // Equivalent, or refuted by a counterexample that replays.
    bool decided() const { return end_ == End::Equivalent || end_ == End::Refuted; }
    // Decided, or NOT equivalent with a counterexample that is being replayed.
    bool answered() const { return decided() || stage_ == Stage::Replay; }
    // The replay's summary (output, the two values, why it did not replay).
    const std::string& shown() const { return shown_; }
    // For End::Failed: the host's error (TimeoutExpired, OSError).
    [[noreturn]] void raise_failure() const;
    // A side whose conversion ran out of memory, or "".
    const std::string& out_of_memory() const { return out_of_memory_; }

private:
    enum class Stage { Conversion, Check, Replay, Done };
    void begin(Stage s);
    void stage_ended();
    void ended(RunResult r, std::optional<RunResult> second, const std::vector<std::string>& argv);
    void conversion_ended(const RunResult& r);
    void check_ended(const RunResult& r);
    void fail(const RunResult& r, const std::vector<std::string>& argv);
    RunOptions options(double seconds, const std::optional<std::string>& cwd) const;

    std::string abc_bin_, yosys_;
    Env env_;
    struct Side {
        std::string src, module, parameters, aig;
    };
    Side gold_, gate_;
    std::string limit_text_;
    double told_ = 0;
    Stage stage_ = Stage::Conversion;
    End end_ = End::Running;
    std::unique_ptr<BackgroundChild> child_, second_;  // second_: the gate side of the replay
    std::optional<ScratchDir> scratch_;  // ABC's and the replay's working directory
    std::string cex_output_;
    char cex_gold_ = 0, cex_gate_ = 0;
    std::vector<std::pair<std::string, char>> cex_inputs_;
    std::string shown_, out_of_memory_;
    // A child that could not start or ran out of time.
    std::vector<std::string> failed_argv_;
    double failed_limit_ = 0;
    int failed_errno_ = 0;
};

}  // namespace orvane::stages
