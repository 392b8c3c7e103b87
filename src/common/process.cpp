#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <utility>

#include "clock.hpp"
#include "text.hpp"

extern char** environ;

namespace orvane {

Env current_env() {
    Env env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        env.emplace(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
    }
    return env;
}

Env design_tool_env(Env env) {
    env.erase("HOME");
    return env;
}

static bool is_executable_file(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::string which(const std::string& name, const std::optional<Env>& env) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
    std::string path;
    if (env) {
        auto it = env->find("PATH");
        path = it == env->end() ? "/bin:/usr/bin" : it->second;
    } else {
        const char* p = std::getenv("PATH");
        path = p ? p : "/bin:/usr/bin";
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string cand = dir + "/" + name;
        if (is_executable_file(cand)) return cand;
        start = end + 1;
    }
    return {};
}

std::string universal_newlines(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r') {
            out.push_back('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string status_text(const RunResult& r) {
    if (r.spawn_errno) return std::string("could not start: ") + std::strerror(r.spawn_errno);
    if (r.output_limited) return strip_ascii(r.err);
    if (r.timed_out) return "timed out";
    if (!r.status_known)
        return "exit status unknown (the child was reaped elsewhere, as when SIGCHLD is ignored)";
    std::string how = r.exit_code < 0 ? "killed by signal " + std::to_string(-r.exit_code)
                                      : "exit status " + std::to_string(r.exit_code);
    if (r.out_of_memory)
        how += ", out of memory (a tool may use " + std::to_string(r.memory_limit_bytes >> 20) +
               " MiB here; ORVANE_TOOL_MEMORY_LIMIT_MB sets it)";
    return how;
}

size_t tool_memory_limit() {
    if (const char* v = std::getenv("ORVANE_TOOL_MEMORY_LIMIT_MB"); v && *v) {
        char* end = nullptr;
        unsigned long long mb = std::strtoull(v, &end, 10);
        if (end && *end == '\0' && mb < (size_t{1} << 40)) return static_cast<size_t>(mb) << 20;
    }
    long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return 0;
    return static_cast<size_t>(pages) / 2 * static_cast<size_t>(page);
}

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() { close_both(); }
    void close_both() {
        for (int& f : fd)
            if (f >= 0) { ::close(f); f = -1; }
    }
};

enum class Wait { Reaped, StatusLost, Running };

// Poll for exit until the deadline (monotonic seconds). StatusLost: the child
// is gone but waitpid could not give its status (ECHILD: the host ignores
// SIGCHLD, so the kernel reaped it, or someone else waited for it).
// The pause starts short (a child that closed its pipes is usually about to
// exit) and grows to 5 ms.
Wait wait_child(pid_t pid, int& status, double deadline) {
    useconds_t pause = 50;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return Wait::Reaped;
        if (r < 0 && errno != EINTR) return Wait::StatusLost;
        if (monotonic_seconds() >= deadline) return Wait::Running;
        ::usleep(pause);
        if (pause < 5000) pause *= 2;
    }
}

int to_returncode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// The executable to start: argv[0] itself, or found on the PATH of the
// child's environment. Empty (with `err` set) when there is none.
std::string resolve_executable(const std::vector<std::string>& argv, const RunOptions& opt, int& err) {
    if (argv.empty()) {
        err = EINVAL;
        return {};
    }
    const std::string& exe = argv[0];
    if (exe.find('/') != std::string::npos || !opt.lookup_in_env_path) return exe;
    std::string found = which(exe, opt.env);
    if (found.empty()) err = ENOENT;
    return found;
}

// The limit a child gets: the options' (tool_memory_limit() by default), or
// the caller's own when that is lower (the child inherits it).
size_t memory_limit_of(const RunOptions& opt) {
    size_t bytes = opt.memory_limit_bytes == kToolMemoryLimit ? tool_memory_limit() : opt.memory_limit_bytes;
    struct rlimit own{};
    if (::getrlimit(RLIMIT_AS, &own) == 0 && own.rlim_cur != RLIM_INFINITY &&
        (bytes == 0 || static_cast<size_t>(own.rlim_cur) < bytes))
        bytes = static_cast<size_t>(own.rlim_cur);
    return bytes;
}

// The address-space limit, set on the child right after its start: posix_spawn
// has no attribute for it, and the child has then only begun to load its
// program (within microseconds of its exec it cannot have taken more than a
// few pages). A child that has already ended needs none. One that cannot be
// limited is not left running: it is killed and reaped, and the start fails.
int limit_memory(pid_t pid, const RunOptions& opt) {
    const size_t bytes = memory_limit_of(opt);
    struct rlimit own{};
    if (bytes == 0 || (::getrlimit(RLIMIT_AS, &own) == 0 && static_cast<size_t>(own.rlim_cur) == bytes)) return 0;
    struct rlimit lim{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (::prlimit(pid, RLIMIT_AS, &lim, nullptr) == 0 || errno == ESRCH) return 0;
    int err = errno;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return err;
}

// posix_spawn with the child's pipes on 1 and 2 (and `in_fd` on 0 when it is
// one), default signal dispositions and an empty signal mask. Returns 0 or
// the spawn's error number.
int spawn_child(const std::string& exe, const std::vector<std::string>& argv, const RunOptions& opt, Pipe& out,
                Pipe& err, pid_t& pid, int in_fd = -1) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    std::vector<std::string> envs;
    std::vector<char*> cenv;
    if (opt.env) {
        for (const auto& [k, v] : *opt.env) envs.push_back(k + "=" + v);
        for (auto& s : envs) cenv.push_back(s.data());
        cenv.push_back(nullptr);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (opt.capture) {
        posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
    }
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    else if (opt.stdin_devnull) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (opt.cwd) posix_spawn_file_actions_addchdir_np(&fa, opt.cwd->c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Default dispositions for the signals a host may ignore or catch.
    sigset_t defs;
    sigemptyset(&defs);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT}) sigaddset(&defs, s);
    posix_spawnattr_setsigdefault(&attr, &defs);
    if (opt.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, cargv.data(), opt.env ? cenv.data() : environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc == 0) rc = limit_memory(pid, opt);
    return rc;
}

enum class Drain { Done, Deadline, OutputLimit, Stopped };

// Read both pipes until both reach end of file, the deadline passes, the
// output grows past `limit` bytes (both streams together) or the caller's
// keep_running answers false.
Drain drain_pipes(Pipe& out, Pipe& err, double deadline, size_t limit, std::string& out_buf, std::string& err_buf,
                  const RunOptions& opt) {
    int fds[2] = {out.fd[0], err.fd[0]};
    double next_ask = monotonic_seconds() + opt.poll_interval_sec;
    while (fds[0] >= 0 || fds[1] >= 0) {
        double now = monotonic_seconds();
        if (now >= deadline) return Drain::Deadline;
        if (opt.keep_running && now >= next_ask) {
            if (!opt.keep_running()) return Drain::Stopped;
            next_ask = monotonic_seconds() + opt.poll_interval_sec;
        }
        double left_ms = (deadline - now) * 1000.0;
        if (opt.keep_running) left_ms = std::min(left_ms, std::max(0.0, next_ask - now) * 1000.0);
        int wait_ms = left_ms > 1e9 ? -1 : static_cast<int>(left_ms) + 1;
        const PipeStep step = read_pipes_once(fds, out_buf, err_buf, limit, wait_ms);
        if (step.output_limit) return Drain::OutputLimit;
        if (step.poll_failed) return Drain::Deadline;
    }
    return Drain::Done;
}

// SIGKILL to the child (its whole group when it has a session of its own),
// then wait up to the grace period for it.
Wait stop_child(pid_t pid, const RunOptions& opt, int& status, RunResult& res) {
    bool killed = false;
    if (opt.new_session) {
        pid_t pg = ::getpgid(pid);
        if (pg > 0 && pg != ::getpgrp() && ::killpg(pg, SIGKILL) == 0) killed = true;
        else res.group_kill_failed = true;
    }
    if (!killed) ::kill(pid, SIGKILL);
    return wait_child(pid, status, monotonic_seconds() + opt.kill_grace_sec);
}

// A child still there after SIGKILL and the grace period ends when the kernel
// lets it. Its status is of no use by then, and the caller goes on at once:
// the child is kept in a list and collected, without waiting, by every later
// run of this process's runner, so that it never stays a zombie for long and
// no thread is started for it.
std::mutex g_unreaped_lock;
std::vector<pid_t> g_unreaped;

void reap_when_it_ends(pid_t pid) {
    std::lock_guard<std::mutex> hold(g_unreaped_lock);
    g_unreaped.push_back(pid);
}

void collect_ended_children() {
    std::lock_guard<std::mutex> hold(g_unreaped_lock);
    std::erase_if(g_unreaped, [](pid_t pid) {
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
        // Collected now, or no longer ours to collect (reaped elsewhere).
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

}  // namespace

PipeStep read_pipes_once(int (&fds)[2], std::string& out, std::string& err, size_t limit, int wait_ms) {
    PipeStep step;
    std::string* bufs[2] = {&out, &err};
    pollfd pfds[2];
    int n = 0, map[2];
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) {
            pfds[n] = {fds[i], POLLIN, 0};
            map[n++] = i;
        }
    if (n == 0) return step;
    int pr = ::poll(pfds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0) {
        step.poll_failed = errno != EINTR;
        return step;
    }
    char buf[65536];
    for (int j = 0; j < n; ++j) {
        if (!(pfds[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int i = map[j];
        ssize_t r = ::read(fds[i], buf, sizeof buf);
        if (r > 0) {
            if (out.size() + err.size() + static_cast<size_t>(r) > limit) {
                step.output_limit = true;
                return step;
            }
            try {
                bufs[i]->append(buf, static_cast<size_t>(r));
            } catch (const std::bad_alloc&) {
                step.output_limit = true;  // the child is stopped either way
                return step;
            }
            step.bytes += static_cast<size_t>(r);
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
            fds[i] = -1;
        }
    }
    return step;
}

std::string output_limit_text(size_t limit) {
    return "output passed the limit of " + std::to_string(limit) + " bytes; the run was stopped";
}

PipedChild spawn_piped(const std::vector<std::string>& argv, const RunOptions& opt) {
    collect_ended_children();
    PipedChild c;
    std::string exe = resolve_executable(argv, opt, c.spawn_errno);
    if (exe.empty()) return c;
    Pipe in, out, err;
    if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
        c.spawn_errno = errno;
        return c;
    }
    RunOptions piped = opt;
    piped.capture = true;
    if (int rc = spawn_child(exe, argv, piped, out, err, c.pid, in.fd[0]); rc != 0) {
        c.spawn_errno = rc;
        c.pid = -1;
        return c;
    }
    // Ours: the writing end of its input, the reading ends of its output.
    std::swap(c.in, in.fd[1]);
    std::swap(c.out, out.fd[0]);
    std::swap(c.err, err.fd[0]);
    return c;
}

void reap(pid_t pid, RunResult& res) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
    res.pid = pid;
    res.status_known = r == pid;
    res.exit_code = res.status_known ? to_returncode(status) : kUnknownExitStatus;
}

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& opt) {
    collect_ended_children();
    RunResult res;
    const double start = monotonic_seconds();
    std::string exe = resolve_executable(argv, opt, res.spawn_errno);
    if (exe.empty()) return res;

    Pipe out, err;
    if (opt.capture && (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)) {
        res.spawn_errno = errno;
        return res;
    }
    pid_t pid = -1;
    if (int rc = spawn_child(exe, argv, opt, out, err, pid); rc != 0) {
        res.spawn_errno = rc;
        return res;
    }
    res.pid = pid;
    if (opt.capture) {
        ::close(out.fd[1]);
        out.fd[1] = -1;
        ::close(err.fd[1]);
        err.fd[1] = -1;
    }

    const double deadline = opt.timeout_sec >= 0 ? start + opt.timeout_sec : 1e300;
    int status = 0;
    Wait waited = Wait::Running;
    Drain drained = Drain::Done;
    if (opt.capture) drained = drain_pipes(out, err, deadline, opt.max_output_bytes, res.out, res.err, opt);
    if (drained == Drain::Done) waited = wait_child(pid, status, deadline);

    if (waited == Wait::Running) {
        res.timed_out = drained != Drain::OutputLimit && drained != Drain::Stopped;
        res.stopped = drained == Drain::Stopped;
        waited = stop_child(pid, opt, status, res);
        res.reaped = waited != Wait::Running;
        if (!res.reaped) reap_when_it_ends(pid);
    }
    if (drained == Drain::OutputLimit) {
        // Nothing of what the child printed is kept: no verdict or count can
        // come from a cut log. The error text names the limit.
        res.output_limited = true;
        res.status_known = false;
        res.exit_code = kUnknownExitStatus;
        res.out.clear();
        res.out.shrink_to_fit();
        res.err = output_limit_text(opt.max_output_bytes) + "\n";
    } else if (waited != Wait::Reaped) {
        // Collected elsewhere, or still alive after its kill: either way there
        // is no status of its own, and "killed by signal 9" would be a guess.
        res.status_known = false;
        res.exit_code = kUnknownExitStatus;
    } else {
        res.exit_code = to_returncode(status);
    }
    note_memory_end(opt, res);
    res.elapsed_sec = monotonic_seconds() - start;
    return res;
}

bool try_reap(int pid, RunResult& res) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return false;
    res.pid = pid;
    res.status_known = r == pid;
    res.exit_code = res.status_known ? to_returncode(status) : kUnknownExitStatus;
    return true;
}

void stop_and_reap(int pid, const RunOptions& opt, RunResult& res) {
    int status = 0;
    Wait waited = stop_child(pid, opt, status, res);
    res.pid = pid;
    res.reaped = waited != Wait::Running;
    res.status_known = waited == Wait::Reaped;
    res.exit_code = waited == Wait::Reaped ? to_returncode(status) : kUnknownExitStatus;
    if (!res.reaped) reap_when_it_ends(pid);
}

void note_memory_end(const RunOptions& opt, RunResult& res) {
    res.memory_limit_bytes = memory_limit_of(opt);
    if (res.memory_limit_bytes == 0 || res.timed_out || res.stopped || res.output_limited || !res.status_known) return;
    if (res.exit_code == 0) return;
    for (const std::string* text : {&res.err, &res.out})
        for (const char* m : {"bad_alloc", "OutOfMemory", "ut of memory", "Cannot allocate memory",
                              "failed to map segment", "MemoryError"})
            if (text->find(m) != std::string::npos) res.out_of_memory = true;
}

}  // namespace orvane
