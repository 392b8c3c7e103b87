// The memory limit of tool children, a caller that stops a child it waits
// for, and children that run while the caller does other work.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

#include "background_child.hpp"
#include "clock.hpp"
#include "files.hpp"
#include "process.hpp"

using namespace orvane;

namespace {

// A killed child may linger as a zombie until its reaper runs.
bool gone(int pid) {
    for (int i = 0; i < 200; ++i) {
        if (::kill(pid, 0) != 0) return true;
        auto st = read_file("/proc/" + std::to_string(pid) + "/stat");
        if (!st) return true;
        auto close = st->rfind(')');
        if (close != std::string::npos && close + 2 < st->size() && (*st)[close + 2] == 'Z') return true;
        ::usleep(10000);
    }
    return false;
}

// The address-space limit a shell child reports, in KiB ("unlimited" as -1).
// The limit is set on the child just after it starts (see limit_memory),
// so the shell looks a moment later.
long child_limit_kib(const RunOptions& o) {
    auto r = run_process({"/bin/sh", "-c", "sleep 0.05; ulimit -v"}, o);
    std::string out = r.out.substr(0, r.out.find('\n'));
    return out == "unlimited" ? -1 : std::stol(out);
}

struct EnvVar {
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~EnvVar() { old_ ? (void)::setenv(name_, old_->c_str(), 1) : (void)::unsetenv(name_); }
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(ChildLimits, ToolChildrenGetHalfTheMachineUnlessASettingSaysOtherwise) {
    struct rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &own), 0);
    const rlim_t before = own.rlim_cur;
    // A caller under a lower limit of its own passes that one on.
    auto capped = [&](size_t bytes) {
        return before != RLIM_INFINITY && static_cast<size_t>(before) < bytes ? static_cast<size_t>(before) : bytes;
    };
    const size_t half = static_cast<size_t>(::sysconf(_SC_PHYS_PAGES)) / 2 * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(tool_memory_limit(), half);
    RunOptions o;
    EXPECT_EQ(child_limit_kib(o), static_cast<long>(capped(half) >> 10));
    {
        EnvVar v("ORVANE_TOOL_MEMORY_LIMIT_MB", "300");
        EXPECT_EQ(tool_memory_limit(), size_t{300} << 20);
        EXPECT_EQ(child_limit_kib(o), static_cast<long>(capped(size_t{300} << 20) >> 10));
        o.memory_limit_bytes = 0;  // a caller may ask for none beyond its own
        EXPECT_EQ(child_limit_kib(o), before == RLIM_INFINITY ? -1 : static_cast<long>(before >> 10));
    }
    {
        EnvVar v("ORVANE_TOOL_MEMORY_LIMIT_MB", "0");
        EXPECT_EQ(tool_memory_limit(), 0u);
    }
    // The caller's own limit is untouched.
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &own), 0);
    EXPECT_EQ(own.rlim_cur, before);
}

TEST(ChildLimits, AChildPastItsMemoryLimitEndsWithAReasonThatSaysSo) {
    // The host's own interpreter allocating far past the limit: its
    // allocation fails and it ends; nothing else is touched.
    RunOptions o;
    o.memory_limit_bytes = size_t{200} << 20;
    o.timeout_sec = 60;
    auto r = run_process({"/usr/bin/python3", "-c", "x = bytearray(1 << 30)"}, o);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(r.out_of_memory);
    EXPECT_EQ(r.memory_limit_bytes, size_t{200} << 20);
    EXPECT_EQ(status_text(r), "exit status 1, out of memory (a tool may use 200 MiB here; "
                              "ORVANE_TOOL_MEMORY_LIMIT_MB sets it)");
    // Within the limit the same child is fine, and a crash is no memory fault.
    auto small = run_process({"/usr/bin/python3", "-c", "x = bytearray(1 << 20)"}, o);
    EXPECT_EQ(small.exit_code, 0);
    EXPECT_FALSE(small.out_of_memory);
    auto crash = run_process({"/bin/sh", "-c", "kill -SEGV $$"}, o);
    EXPECT_EQ(crash.exit_code, -SIGSEGV);
    EXPECT_FALSE(crash.out_of_memory);
    EXPECT_EQ(status_text(crash), "killed by signal 11");
}

TEST(ChildLimits, ACallerThatStopsWaitingEndsTheChildAndItsGroup) {
    ScratchDir scratch("orvane-stop-");
    const std::string pidfile = scratch.file("grandchild.pid");
    int asked = 0;
    RunOptions o;
    o.timeout_sec = 60;
    o.new_session = true;
    o.poll_interval_sec = 0.01;
    o.keep_running = [&] { return ++asked < 5; };
    double t0 = monotonic_seconds();
    auto r = run_process({"/bin/sh", "-c", "sleep 60 & echo $! > " + pidfile + "; echo started; wait"}, o);
    EXPECT_LT(monotonic_seconds() - t0, 30.0);
    EXPECT_EQ(asked, 5);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.reaped);
    EXPECT_EQ(r.out, "started\n");
    auto pid = read_file(pidfile);
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(gone(std::stoi(*pid)));
    // A caller that keeps waiting changes nothing.
    o.keep_running = [] { return true; };
    auto done = run_process({"/bin/sh", "-c", "sleep 0.1; echo done"}, o);
    EXPECT_FALSE(done.stopped);
    EXPECT_EQ(done.exit_code, 0);
    EXPECT_EQ(done.out, "done\n");
}

TEST(ChildLimits, ABackgroundChildRunsWhileTheCallerWorksAndNeverOutlivesIt) {
    RunOptions o;
    o.timeout_sec = 30;
    o.new_session = true;
    {
        BackgroundChild c({"/bin/sh", "-c", "sleep 0.2; echo out; echo err >&2; exit 3"}, o);
        EXPECT_FALSE(c.poll());  // still running: poll does not wait
        const RunResult& r = c.wait();
        EXPECT_TRUE(c.finished());
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.out, "out\n");
        EXPECT_EQ(r.err, "err\n");
    }
    // Polled until it ends, with more output than a pipe holds.
    {
        BackgroundChild c({"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"}, o);
        while (!c.poll()) ::usleep(1000);
        EXPECT_EQ(c.result().out.size() + c.result().err.size(), 600000u);
    }
    // Its limit passes: the whole group goes.
    ScratchDir scratch("orvane-bg-");
    const std::string pidfile = scratch.file("grandchild.pid");
    o.timeout_sec = 0.3;
    {
        BackgroundChild c({"/bin/sh", "-c", "sleep 60 & echo $! > " + pidfile + "; wait"}, o);
        const RunResult& r = c.wait();
        EXPECT_TRUE(r.timed_out);
        EXPECT_TRUE(r.reaped);
        EXPECT_TRUE(gone(std::stoi(*read_file(pidfile))));
    }
    // The caller lets go of it while it runs: stopped and reaped with it.
    int pid = -1;
    o.timeout_sec = 60;
    {
        BackgroundChild c({"/bin/sleep", "60"}, o);
        pid = c.result().pid;
        EXPECT_FALSE(c.poll());
    }
    EXPECT_TRUE(gone(pid));
    // A program that cannot start has finished at once.
    BackgroundChild missing({"/no/such/tool"}, o);
    EXPECT_TRUE(missing.finished());
    EXPECT_EQ(missing.result().spawn_errno, ENOENT);
    // Output past its limit ends it as an error, as run_process does.
    o.max_output_bytes = 1 << 16;
    BackgroundChild chatty({"/bin/sh", "-c", "exec yes"}, o);
    const RunResult& r = chatty.wait();
    EXPECT_TRUE(r.output_limited);
    EXPECT_FALSE(r.status_known);
    EXPECT_EQ(r.out, "");
}
