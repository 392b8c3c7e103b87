// Child processes: argv (no shell), explicit environment, PATH lookup in that
// environment, both pipes drained, a time limit, and an optional new session
// whose whole process group is killed when the limit passes.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// exit_code of a run without an exit status of the child's own: never 0, and
// never a code a child can give (0..255, or -signal).
inline constexpr int kUnknownExitStatus = -1000;

using Env = std::map<std::string, std::string>;

// The current process's environment as a map.
Env current_env();

// The environment of a design tool's child (yosys, yosys-abc, the engine):
// `env` without HOME. yosys 0.23 appends its command history to
// $HOME/.yosys_history on every run (an empty HOME makes that
// /.yosys_history), and keeps none when HOME is unset; so no tool run
// writes into the user's home.
Env design_tool_env(Env env);

// Look `name` up the way execvp would, on the PATH of `env` (or
// "/bin:/usr/bin" when it has none). A name with a '/' is returned as is
// when it exists and is executable. Empty when not found.
std::string which(const std::string& name, const std::optional<Env>& env = std::nullopt);

// 256 MiB: far past any log of yosys, ABC or the engine, and short of
// exhausting a host process when a design prints in a loop.
inline constexpr size_t kDefaultOutputLimit = size_t{256} << 20;

// The address space a tool child may take unless its options say otherwise:
// ORVANE_TOOL_MEMORY_LIMIT_MB (MiB; 0 for no limit) when set to a number,
// else half the machine's physical memory. A child that needs more fails
// its allocation and ends (yosys aborts, ABC crashes) instead of pushing
// the machine, and the caller with it, out of memory.
size_t tool_memory_limit();
// RunOptions::memory_limit_bytes: tool_memory_limit() at the time of the start.
inline constexpr size_t kToolMemoryLimit = ~size_t{0};

struct RunOptions {
    std::optional<Env> env;            // nullopt: inherit the caller's environment
    std::optional<std::string> cwd;    // nullopt: inherit
    double timeout_sec = -1;           // < 0: no limit
    bool new_session = false;          // setsid(); on time-out the whole group is killed
    bool stdin_devnull = false;        // otherwise the caller's stdin is inherited
    bool capture = true;               // pipes for stdout/stderr
    double kill_grace_sec = 5.0;       // wait after SIGKILL before the child is left to reap later
    bool lookup_in_env_path = true;    // argv[0] without '/' searched on the env's PATH
    // Both captured streams together may hold this much; past it the child
    // is stopped like a timed-out one and the run is an error (below).
    size_t max_output_bytes = kDefaultOutputLimit;
    // The child's address-space limit (RLIMIT_AS, inherited by what it
    // starts) in bytes; 0 for none.
    size_t memory_limit_bytes = kToolMemoryLimit;
    // Asked about every poll_interval_sec while the child runs (from the
    // caller's thread); when it answers false the child is stopped as at a
    // time-out, and the result says `stopped`.
    std::function<bool()> keep_running;
    double poll_interval_sec = 0.05;
};


struct RunResult {
    int spawn_errno = 0;        // non-zero: the child never ran (e.g. ENOENT)
    bool timed_out = false;     // the limit passed and the child was killed
    // false: still alive after SIGKILL and the grace period (stuck in the
    // kernel, as in uninterruptible sleep on a hung file system). The caller
    // does not wait for it: the runner's later runs collect it, without
    // waiting, once it has ended, so that it does not stay a zombie.
    bool reaped = true;
    bool group_kill_failed = false;
    // false: there is no exit status of the child's own to take. Either it
    // was collected elsewhere (the host ignores SIGCHLD, or another thread
    // reaped the child), or the output passed the limit and the run was
    // stopped, or the child outlived its kill (reaped is false). exit_code is
    // then kUnknownExitStatus, so that no "exit 0 only" rule can take the run.
    bool status_known = true;
    // The output passed max_output_bytes: out is empty and err holds only
    // output_limit_text(), naming the limit.
    bool output_limited = false;
    bool stopped = false;       // keep_running answered false and the child was killed
    // The child ran under this address-space limit (0: none), and ended
    // (a signal or a non-zero status) after printing that an allocation
    // failed (yosys: std::bad_alloc, Minisat::OutOfMemoryException; the C
    // library's "Cannot allocate memory"; a loader that failed to map a
    // library; Python's MemoryError).
    size_t memory_limit_bytes = 0;
    bool out_of_memory = false;
    int exit_code = 0;          // Python-style returncode: -signal when signalled
    std::string out;            // raw bytes
    std::string err;
    double elapsed_sec = 0;
    int pid = -1;
};

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& opt = {});

// A child that the caller talks to while it runs: its standard input, output
// and error are pipes whose other ends are `in`, `out` and `err` (the
// caller's to close). Started as run_process starts one (env, cwd, session,
// signal dispositions; `capture` and `stdin_devnull` do not apply); pid is -1
// and spawn_errno set when it could not start.
struct PipedChild {
    int pid = -1;
    int in = -1, out = -1, err = -1;
    int spawn_errno = 0;
};
PipedChild spawn_piped(const std::vector<std::string>& argv, const RunOptions& opt = {});

// Wait for the child to end and take its status into `res` (pid, exit_code,
// status_known) as run_process does: a status that cannot be collected is
// unknown, never 0.
void reap(int pid, RunResult& res);

// How the run ended, for a reason text: "exit status 3", "killed by signal 9",
// "timed out", "exit status unknown (...)", or the output limit's text; for
// a child that ran out of memory, what ended it and the limit.
std::string status_text(const RunResult& r);

// For children that the caller watches itself (background_child.hpp): the
// status of `pid` if it has ended (false while it runs), taken as
// run_process takes it; and the stop of a running child as at a time-out
// (SIGKILL to its group when it has a session of its own, then the grace
// wait), which sets `reaped`, `group_kill_failed` and the status.
bool try_reap(int pid, RunResult& res);
void stop_and_reap(int pid, const RunOptions& opt, RunResult& res);
// Whether a child that ended so ran out of its memory (sets
// memory_limit_bytes and out_of_memory).
void note_memory_end(const RunOptions& opt, RunResult& res);

// "output passed the limit of N bytes; the run was stopped"
std::string output_limit_text(size_t limit);

// One step of reading a child's output and error pipes, as run_process reads
// them: waits up to `wait_ms` (-1: without limit) for either descriptor of
// `fds` to have something, then reads one chunk from each that has into its
// buffer. A pipe that has ended (or failed) gets -1 in `fds`; closing it is
// the caller's. `bytes` is what was read. With `output_limit`, nothing of the
// chunk is kept: both buffers together would pass `limit` bytes (or could not
// grow). `poll_failed` when the wait itself failed (not for a signal).
struct PipeStep {
    size_t bytes = 0;
    bool output_limit = false;
    bool poll_failed = false;
};
PipeStep read_pipes_once(int (&fds)[2], std::string& out, std::string& err, size_t limit, int wait_ms);

// Turn raw child output into text: "\r\n" and "\r" become "\n".
std::string universal_newlines(const std::string& raw);

}  // namespace orvane
