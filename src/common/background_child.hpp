// A child process that runs while its caller does other work: started as
// run_process starts one (argv, environment, session, time limit, output
// limit, memory limit), its output collected whenever the caller looks, and
// stopped (its whole group killed) and reaped at the latest when the object
// goes, so that nothing it started outlives the caller's call.
//
// It has no thread of its own: the caller polls it (poll() never blocks) or
// waits for it (wait()). While nobody looks, a child that fills a pipe
// waits until someone does.
#pragma once

#include <string>
#include <vector>

#include "process.hpp"

namespace orvane {

class BackgroundChild {
public:
    // Starts the child; when it cannot start, the result says so
    // (spawn_errno) and the child counts as finished.
    BackgroundChild(const std::vector<std::string>& argv, const RunOptions& opt);
    ~BackgroundChild();
    BackgroundChild(const BackgroundChild&) = delete;
    BackgroundChild& operator=(const BackgroundChild&) = delete;

    // Takes what the child has printed and, once it has ended, its status;
    // stops it at its time limit or output limit. True once finished.
    bool poll();
    // Blocks until the child has finished (or its limit passed) and returns
    // the result, as run_process would have.
    const RunResult& wait();
    // Stops a child that still runs (SIGKILL to its group) and reaps it.
    void stop();

    bool finished() const { return finished_; }
    const RunResult& result() const { return res_; }
    const std::vector<std::string>& argv() const { return argv_; }

private:
    // Reads what is there, waiting at most `wait_ms` for it; notes when the
    // output passes its limit.
    void drain(int wait_ms);
    void finish_with_status();
    void close_pipes();

    std::vector<std::string> argv_;
    RunOptions opt_;
    RunResult res_;
    double start_ = 0, deadline_ = 0;
    int out_ = -1, err_ = -1;
    bool finished_ = false;
    bool over_limit_ = false;
};

}  // namespace orvane
