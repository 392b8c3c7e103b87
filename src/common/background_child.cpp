/*
 * Runs a child process beside its caller, advancing only when the caller calls poll, wait or stop.
 * poll drains both pipes, then tests the output limit, the child's end and the deadline in that
 * order. Every path to the end sets finished_, after which poll and stop do nothing more and the
 * result stays fixed.
 */
#include "background_child.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "clock.hpp"

namespace orvane {

BackgroundChild::BackgroundChild(const std::vector<std::string>& argv, const RunOptions& opt)
    : argv_(argv), opt_(opt) {
    opt_.keep_running = nullptr;
    start_ = monotonic_seconds();
    // A negative timeout means no limit: 1e300 seconds is never reached.
    deadline_ = opt_.timeout_sec >= 0 ? start_ + opt_.timeout_sec : 1e300;
    PipedChild c = spawn_piped(argv, opt_);
    if (c.pid < 0) {
        res_.spawn_errno = c.spawn_errno;
        finished_ = true;
        return;
    }
    res_.pid = c.pid;
    ::close(c.in);  // nothing to say to it: its input ends at once
    out_ = c.out;
    err_ = c.err;
    // Without O_NONBLOCK a read from an empty pipe could block the caller inside poll.
    for (int fd : {out_, err_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

BackgroundChild::~BackgroundChild() { stop(); }

void BackgroundChild::close_pipes() {
    for (int* fd : {&out_, &err_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void BackgroundChild::drain(int wait_ms) {
    // Non-blocking pipes: read until neither has more for now.
    while (!over_limit_ && (out_ >= 0 || err_ >= 0)) {
        int fds[2] = {out_, err_};
        const PipeStep step = read_pipes_once(fds, res_.out, res_.err, opt_.max_output_bytes, wait_ms);
        bool ended = false;
        // A descriptor that turned negative in fds has ended, so its own copy is closed here. An
        // end counts as progress, and the loop goes round again even when no bytes came.
        for (auto [fd, now] : {std::pair{&out_, fds[0]}, std::pair{&err_, fds[1]}})
            if (*fd >= 0 && now < 0) {
                ::close(*fd);
                *fd = -1;
                ended = true;
            }
        over_limit_ = step.output_limit;
        if (step.poll_failed || (step.bytes == 0 && !ended)) return;
        // Only the first round may wait; later rounds take just what is already there.
        wait_ms = 0;
    }
}

void BackgroundChild::finish_with_status() {
    close_pipes();
    note_memory_end(opt_, res_);
    res_.elapsed_sec = monotonic_seconds() - start_;
    finished_ = true;
}

void BackgroundChild::stop() {
    if (finished_) return;
    close_pipes();
    stop_and_reap(res_.pid, opt_, res_);
    res_.elapsed_sec = monotonic_seconds() - start_;
    finished_ = true;
}

bool BackgroundChild::poll() {
    if (finished_) return true;
    drain(0);
    if (over_limit_) {
        // As run_process: nothing of a cut log is kept, and the text names the limit.
        stop();
        // Set after stop(), so that these values replace whatever reaping put in the result.
        res_.output_limited = true;
        res_.status_known = false;
        res_.exit_code = kUnknownExitStatus;
        res_.out.clear();
        res_.err = output_limit_text(opt_.max_output_bytes) + "\n";
        return true;
    }
    // Reaps only once both pipes have ended, so no output is lost. This comes before the deadline
    // test, so a child that has already ended is not reported as timed out.
    if (out_ < 0 && err_ < 0 && try_reap(res_.pid, res_)) {
        finish_with_status();
        return true;
    }
    if (monotonic_seconds() >= deadline_) {
        stop();
        res_.timed_out = true;
        return true;
    }
    return false;
}

const RunResult& BackgroundChild::wait() {
    while (!poll()) {
        const double left = deadline_ - monotonic_seconds();
        // Between 1 and 101 ms: 0.0625 s left gives 63, and no limit gives 101. The added 1 keeps
        // the loop from spinning just before the deadline.
        const int wait_ms = static_cast<int>(std::clamp(left * 1000.0, 0.0, 100.0)) + 1;
        if (out_ >= 0 || err_ >= 0) drain(wait_ms);
        else ::usleep(static_cast<useconds_t>(std::min(wait_ms, 5) * 1000));
    }
    return res_;
}

}  // namespace orvane
