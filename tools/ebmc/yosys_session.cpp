// One yosys process for a whole check: each stage's script is written to a
// file of the work directory, and yosys, reading its commands from a pipe,
// is told to run it and then to print a token that no design can know.
// Seeing the token means the stage ran to its end; yosys ending first means
// it stopped on an error. The design read by one stage stays loaded for the
// next, so the check starts from what the probe has read.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "engine.hpp"
#include "files.hpp"
#include "process.hpp"

extern char** environ;

namespace ebmc {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// 128 bits from the kernel, as hex: a design printing at read time cannot
// forge the end of a stage.
std::string random_token() {
    std::random_device rd;
    std::string t = "__orvane_done_";
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        unsigned v = rd();
        for (int k = 0; k < 4; ++k) t += hex[(v >> (4 * k)) & 15];
    }
    return t;
}

}  // namespace

YosysSession::YosysSession(const std::string& yosys, const std::vector<std::string>& options, const std::string& dir)
    : dir_(dir), token_(random_token()) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) { spawn_errno_ = errno; return; }
    if (::pipe2(out, O_CLOEXEC) != 0) { spawn_errno_ = errno; ::close(in[0]); ::close(in[1]); return; }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        spawn_errno_ = errno;
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return;
    }
    std::vector<std::string> argv = {yosys};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-s", "-"});
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defs;
    sigemptyset(&none);
    sigemptyset(&defs);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT}) sigaddset(&defs, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defs);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        spawn_errno_ = rc;
        for (int fd : {in[1], out[0], err[0]}) ::close(fd);
        return;
    }
    pid_ = pid;
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

void YosysSession::abandon() {
    pending_ = false;
    if (pid_ <= 0) return;
    limited_ = false;
    ::kill(pid_, SIGKILL);
    finish();
}

// Every stage that was waited for has written its files: nothing yosys does
// after it is needed, so it is stopped rather than left to tear down.
YosysSession::~YosysSession() { abandon(); }

bool YosysSession::run(const std::string& script, const std::string& name) {
    return start(script, name) && wait();
}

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
    if (!pending_) return false;
    pending_ = false;
    const std::string& want = mark_;
    char buf[65536];
    for (;;) {
        pollfd p[2];
        int n = 0;
        int* fds[2] = {&out_, &err_};
        std::string* bufs[2] = {&out_text_, &err_text_};
        int map[2];
        for (int i = 0; i < 2; ++i)
            if (*fds[i] >= 0) { p[n] = {*fds[i], POLLIN, 0}; map[n++] = i; }
        if (n == 0) break;
        if (::poll(p, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int j = 0; j < n; ++j) {
            if (!(p[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int i = map[j];
            ssize_t r = ::read(*fds[i], buf, sizeof buf);
            if (r > 0) {
                if (out_text_.size() + err_text_.size() + static_cast<size_t>(r) > orvane::kDefaultOutputLimit) {
                    limited_ = true;
                    finish();
                    return false;
                }
                // Only the new bytes, and the tail that may begin the token.
                const size_t from = bufs[i]->size() > want.size() ? bufs[i]->size() - want.size() : 0;
                bufs[i]->append(buf, static_cast<size_t>(r));
                if (i == 0 && out_text_.find(want, from) != std::string::npos) return true;
            } else if (r == 0 || errno != EINTR) {
                close_fd(*fds[i]);
            }
        }
    }
    finish();
    return false;
}

// Yosys stopped (or is stopped): collect its exit status.
void YosysSession::finish() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    if (pid_ <= 0) return;
    if (limited_) ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {}
    ended_ = {};
    ended_.pid = pid_;
    ended_.status_known = r == pid_ && (WIFEXITED(status) || WIFSIGNALED(status));
    ended_.exit_code = !ended_.status_known ? orvane::kUnknownExitStatus
                       : WIFEXITED(status)  ? WEXITSTATUS(status)
                                            : -WTERMSIG(status);
    if (limited_) {
        ended_.output_limited = true;
        ended_.status_known = false;
        ended_.exit_code = orvane::kUnknownExitStatus;
        ended_.err = orvane::output_limit_text(orvane::kDefaultOutputLimit);
    }
    pid_ = -1;
}

}  // namespace ebmc
