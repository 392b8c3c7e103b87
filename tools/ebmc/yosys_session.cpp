// One yosys process for a whole check: each stage's script is written to a
// file of the work directory, and yosys, reading its commands from a pipe,
// is told to run it and then to print a token that no design can know.
// Seeing the token means the stage ran to its end; yosys ending first means
// it stopped on an error. The design read by one stage stays loaded for the
// next, so the check starts from what the probe has read.
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include <random>

#include "engine.hpp"
#include "files.hpp"
#include "process.hpp"

namespace ebmc {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string random_hex() {
    std::random_device rd;
    std::string t;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        unsigned v = rd();
        for (int k = 0; k < 4; ++k) t += hex[(v >> (4 * k)) & 15];
    }
    return t;
}

YosysSession::YosysSession(const std::string& yosys, const std::vector<std::string>& options, const std::string& dir)
    // A design printing at read time cannot forge the end of a stage.
    : dir_(dir), token_("__orvane_done_" + random_hex()) {
    std::vector<std::string> argv = {yosys};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-s", "-"});
    orvane::RunOptions opt;
    opt.cwd = dir;
    opt.lookup_in_env_path = false;
    opt.env = orvane::design_tool_env(orvane::current_env());  // no history file in the user's home
    const orvane::PipedChild child = orvane::spawn_piped(argv, opt);
    spawn_errno_ = child.spawn_errno;
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
    err_ = child.err;
}

void YosysSession::abandon() {
    pending_ = false;
    if (pid_ <= 0) return;
    limited_ = false;
    ::kill(pid_, SIGKILL);
    finish();
}

void YosysSession::stop() {
    pending_ = false;
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

// Every stage that was waited for has written its files: nothing yosys does
// after it is needed, so it is stopped rather than left to tear down.
YosysSession::~YosysSession() { abandon(); }

bool YosysSession::start(const std::string& script, const std::string& name) {
    if (!alive()) return false;
    orvane::atomic_write(dir_ + "/" + name, script, false);
    ++stage_;
    mark_ = token_ + "_" + std::to_string(stage_) + "\n";
    const std::string line = "script " + name + "\ntee -q -o /dev/stdout log " + mark_;
    out_text_.clear();
    err_text_.clear();
    pending_ = true;
    // A dead yosys makes the write fail (SIGPIPE is ignored by main); wait()
    // then finds it ended.
    for (size_t done = 0; done < line.size();) {
        ssize_t w = ::write(in_, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    return true;
}

bool YosysSession::wait() {
    bool ran = false;
    while (!over(-1, ran)) {}
    return ran;
}

bool YosysSession::over(int timeout_ms, bool& ran) {
    ran = false;
    if (!pending_) return true;
    const std::string& want = mark_;
    // Only the new bytes, and the tail that may begin the token.
    const size_t from = out_text_.size() > want.size() ? out_text_.size() - want.size() : 0;
    int fds[2] = {out_, err_};
    const orvane::PipeStep step =
        orvane::read_pipes_once(fds, out_text_, err_text_, orvane::kDefaultOutputLimit, timeout_ms);
    if (fds[0] < 0) close_fd(out_);
    if (fds[1] < 0) close_fd(err_);
    if (step.output_limit) {
        limited_ = true;
    } else if (step.bytes > 0 && out_text_.find(want, from) != std::string::npos) {
        pending_ = false;
        ran = true;
        return true;
    } else if (!step.poll_failed && (out_ >= 0 || err_ >= 0)) {
        return false;
    }
    // Both streams closed, the output past its limit, or an error: yosys has
    // ended, or is stopped.
    pending_ = false;
    finish();
    return true;
}

void YosysSession::add_fds(std::vector<pollfd>& fds) const {
    for (int fd : {out_, err_})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
}

int wait_first(YosysSession& a, YosysSession& b, bool& ran) {
    for (;;) {
        if (a.over(0, ran)) return 0;
        if (b.over(0, ran)) return 1;
        std::vector<pollfd> fds;
        a.add_fds(fds);
        b.add_fds(fds);
        if (fds.empty()) continue;  // over() reports the end next time round
        if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), -1) < 0 && errno != EINTR) continue;
    }
}

// Yosys stopped (or is stopped): collect its exit status.
void YosysSession::finish() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    if (pid_ <= 0) return;
    if (limited_) ::kill(pid_, SIGKILL);
    ended_ = {};
    orvane::reap(pid_, ended_);
    if (limited_) {
        ended_.output_limited = true;
        ended_.status_known = false;
        ended_.exit_code = orvane::kUnknownExitStatus;
        ended_.err = orvane::output_limit_text(orvane::kDefaultOutputLimit);
    }
    pid_ = -1;
}

}  // namespace ebmc
