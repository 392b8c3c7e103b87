#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "files.hpp"
#include "process.hpp"

using namespace orvane;

// A killed grandchild may linger as a zombie until init reaps it.
static bool is_zombie(int pid) {
    auto st = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!st) return true;
    auto close = st->rfind(')');
    return close != std::string::npos && close + 2 < st->size() && (*st)[close + 2] == 'Z';
}

// Wait (at most a minute: the machine may be loaded) until pid is gone or a
// zombie; true when it is.
static bool ends(int pid) {
    for (int i = 0; i < 6000; ++i) {
        if (::kill(pid, 0) != 0 || is_zombie(pid)) return true;
        usleep(10000);
    }
    return false;
}

// From now on kill(2) fails with EPERM in the calling thread (and in the
// threads and children it starts), as nothing can stop a child stuck in the
// kernel. Other threads are not affected.
static bool refuse_kills_in_this_thread() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kill, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST(Process, CapturesBothStreamsAndExitCode) {
    auto r = run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.spawn_errno, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(Process, LostExitStatusNeverReadsAsSuccess) {
    // With SIGCHLD ignored the kernel reaps children itself and their status
    // is gone: the result says so, with a code no "exit 0" check accepts.
    struct sigaction ign{}, old{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
    auto failed = run_process({"/bin/sh", "-c", "echo out; exit 3"});
    auto passed = run_process({"/bin/true"});
    ::sigaction(SIGCHLD, &old, nullptr);
    for (const auto* r : {&failed, &passed}) {
        EXPECT_FALSE(r->status_known);
        EXPECT_EQ(r->exit_code, kUnknownExitStatus);
        EXPECT_TRUE(r->reaped);
        EXPECT_FALSE(r->timed_out);
        EXPECT_NE(status_text(*r).find("exit status unknown"), std::string::npos);
    }
    EXPECT_EQ(failed.out, "out\n");
    auto normal = run_process({"/bin/sh", "-c", "exit 3"});
    EXPECT_TRUE(normal.status_known);
    EXPECT_EQ(normal.exit_code, 3);
    EXPECT_EQ(status_text(normal), "exit status 3");
}

TEST(Process, PipedChildTalksAndItsStatusIsReaped) {
    // A child fed on its input while it runs; its status is collected as
    // run_process collects one, and a lost one never reads as exit 0.
    for (bool ignore_sigchld : {false, true}) {
        struct sigaction ign{}, old{};
        ign.sa_handler = ignore_sigchld ? SIG_IGN : SIG_DFL;
        sigemptyset(&ign.sa_mask);
        ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
        PipedChild c = spawn_piped({"/bin/sh", "-c", "read line; echo \"got $line\"; echo e >&2; exit 4"});
        ASSERT_EQ(c.spawn_errno, 0);
        ASSERT_GT(c.pid, 0);
        ASSERT_EQ(::write(c.in, "hi\n", 3), 3);
        ::close(c.in);
        std::string out, err;
        char buf[64];
        for (ssize_t n; (n = ::read(c.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        for (ssize_t n; (n = ::read(c.err, buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
        ::close(c.out);
        ::close(c.err);
        RunResult r;
        reap(c.pid, r);
        ::sigaction(SIGCHLD, &old, nullptr);
        EXPECT_EQ(out, "got hi\n");
        EXPECT_EQ(err, "e\n");
        EXPECT_EQ(r.status_known, !ignore_sigchld);
        EXPECT_EQ(r.exit_code, ignore_sigchld ? kUnknownExitStatus : 4);
    }
    EXPECT_EQ(spawn_piped({"no-such-tool-xyz"}).spawn_errno, ENOENT);
}

TEST(Process, SignalledChildGivesNegativeCode) {
    auto r = run_process({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(r.exit_code, -SIGTERM);
}

TEST(Process, MissingProgramIsEnoent) {
    auto r = run_process({"no-such-tool-xyz"});
    EXPECT_EQ(r.spawn_errno, ENOENT);
}

TEST(Process, LooksUpOnTheGivenEnvironmentPath) {
    ScratchDir scratch("orvane-which-");
    const std::string& dir = scratch.path();
    std::string tool = dir + "/mytool";
    {
        std::ofstream f(tool);
        f << "#!/bin/sh\necho from-env-path \"$FOO\"\n";
    }
    chmod(tool.c_str(), 0755);
    Env env{{"PATH", dir}, {"FOO", "bar"}};
    EXPECT_EQ(which("mytool", env), tool);
    EXPECT_EQ(which("mytool"), "");  // not on the caller's PATH
    RunOptions o;
    o.env = env;
    auto r = run_process({"mytool"}, o);
    EXPECT_EQ(r.out, "from-env-path bar\n");
    // An environment without PATH falls back to /bin:/usr/bin.
    EXPECT_EQ(which("sh", Env{}), "/bin/sh");
}

TEST(Process, LargeOutputOnBothPipesDoesNotStall) {
    RunOptions o;
    o.timeout_sec = 20;
    auto r = run_process({"/bin/sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"}, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out.size(), 3000000u);
    EXPECT_EQ(r.err.size(), 3000000u);
}

TEST(Process, OutputPastTheLimitStopsTheRunAsAnError) {
    // A child that prints without end (a design that $displays in a loop at
    // read time) is stopped at the limit; nothing it printed is kept.
    for (bool session : {false, true}) {
        RunOptions o;
        o.timeout_sec = 30;
        o.new_session = session;
        o.max_output_bytes = 1 << 20;
        auto r = run_process({"/bin/sh", "-c", "echo 'Equivalence successfully proven!'; exec yes"}, o);
        EXPECT_TRUE(r.output_limited);
        EXPECT_FALSE(r.timed_out);
        EXPECT_TRUE(r.reaped);
        EXPECT_FALSE(r.status_known);
        EXPECT_EQ(r.exit_code, kUnknownExitStatus);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "output passed the limit of 1048576 bytes; the run was stopped\n");
        EXPECT_EQ(status_text(r), "output passed the limit of 1048576 bytes; the run was stopped");
    }
    // Both streams count together; output up to the limit is kept whole.
    RunOptions o;
    o.max_output_bytes = 2000;
    auto both = run_process({"/bin/sh", "-c", "head -c 1200 /dev/zero; head -c 1200 /dev/zero >&2"}, o);
    EXPECT_TRUE(both.output_limited);
    auto within = run_process({"/bin/sh", "-c", "head -c 1000 /dev/zero; head -c 1000 /dev/zero >&2"}, o);
    EXPECT_FALSE(within.output_limited);
    EXPECT_EQ(within.exit_code, 0);
    EXPECT_EQ(within.out.size() + within.err.size(), 2000u);
}

TEST(Process, TimeoutKillsWholeGroupInNewSession) {
    ScratchDir scratch("orvane-pg-");
    const std::string& dir = scratch.path();
    std::string pidfile = dir + "/grandchild.pid";
    RunOptions o;
    o.timeout_sec = 0.5;
    o.new_session = true;
    auto r = run_process({"/bin/sh", "-c", "sleep 60 & echo $! > " + pidfile + "; echo partial; wait"}, o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_TRUE(r.reaped);
    EXPECT_FALSE(r.group_kill_failed);
    EXPECT_EQ(status_text(r), "timed out");
    EXPECT_EQ(r.out, "partial\n");
    auto pid = read_file(pidfile);
    ASSERT_TRUE(pid.has_value());
    // The grandchild is gone too, long before its own minute is up.
    EXPECT_TRUE(ends(std::stoi(*pid)));
}

TEST(Process, ChildThatOutlivesItsKillHasNoStatusAndIsCollectedWhenItEnds) {
    // The run's thread may not send signals, so SIGKILL leaves its child
    // running past the grace period, as one stuck in the kernel would be.
    for (bool session : {false, true}) {
        RunResult r;
        bool filtered = false;
        std::thread runner([&] {
            if (!(filtered = refuse_kills_in_this_thread())) return;
            RunOptions o;
            o.timeout_sec = 0.2;
            o.kill_grace_sec = 0.2;
            o.new_session = session;
            r = run_process({"/bin/sleep", "600"}, o);
        });
        runner.join();
        ASSERT_TRUE(filtered) << "cannot install the seccomp filter: " << std::strerror(errno);
        EXPECT_TRUE(r.timed_out);
        EXPECT_FALSE(r.reaped);
        EXPECT_EQ(r.group_kill_failed, session);
        EXPECT_FALSE(r.status_known);
        EXPECT_EQ(r.exit_code, kUnknownExitStatus);
        ASSERT_GT(r.pid, 0);
        // Still running: no status was taken from it.
        ASSERT_EQ(::kill(r.pid, 0), 0);
        EXPECT_FALSE(is_zombie(r.pid));
        // When it does end, the runner's next run collects it; it never
        // stays a zombie.
        ASSERT_EQ(::kill(r.pid, SIGKILL), 0);
        bool gone = false;
        for (int i = 0; i < 600 && !gone; ++i) {
            EXPECT_TRUE(run_process({"/bin/true"}, RunOptions{}).reaped);
            gone = !read_file("/proc/" + std::to_string(r.pid) + "/stat");
            if (!gone) usleep(100000);
        }
        EXPECT_TRUE(gone) << "pid " << r.pid << " left a zombie";
    }
}

TEST(Process, UniversalNewlines) {
    EXPECT_EQ(universal_newlines("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
}
