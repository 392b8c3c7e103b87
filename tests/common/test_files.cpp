/*
 * Checks the file helpers: whole-file replacement, setting a file aside, the directory lock, path
 * resolution and temporary files. Tests that write do so under their own ScratchDir, which is
 * deleted with its contents at the end of its scope, so they share no state on disk. Failures show
 * up in two ways: reads and joins give an empty optional, while writing or creating in a missing
 * directory throws std::system_error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "files.hpp"

using namespace orvane;


TEST(Files, AtomicWriteReplacesWhole) {
    ScratchDir scratch("orvane-files-");
    const std::string& d = scratch.path();
    std::string p = d + "/a.json";
    atomic_write(p, "first");
    atomic_write(p, "second");
    EXPECT_EQ(read_file(p).value(), "second");
    atomic_write(p, "third, without fsync", /*durable=*/false);
    EXPECT_EQ(read_file(p).value(), "third, without fsync");
    EXPECT_FALSE(read_file(d + "/missing").has_value());
    EXPECT_FALSE(read_file(d).has_value());
}

TEST(Files, AtomicWriteIntoMissingDirThrowsAndLeavesNothing) {
    EXPECT_THROW(atomic_write("/nonexistent-dir-xyz/f", "x"), std::system_error);
}

TEST(Files, SetAsideKeepsTheOldBytes) {
    ScratchDir scratch("orvane-files-");
    const std::string& d = scratch.path();
    std::string p = d + "/r.json";
    atomic_write(p, "{broken");
    std::string moved = set_aside(p);
    ASSERT_FALSE(moved.empty());
    EXPECT_FALSE(read_file(p).has_value());
    EXPECT_EQ(read_file(moved).value(), "{broken");
    atomic_write(p, "{again");
    std::string moved2 = set_aside(p);
    // A second file set aside from the same path gets a fresh name, so the first one's bytes are
    // not overwritten.
    EXPECT_NE(moved, moved2);
    EXPECT_EQ(set_aside(d + "/none"), "");
}

TEST(Files, DirLockSerialisesThreadsAndProcesses) {
    ScratchDir scratch("orvane-files-");
    const std::string& d = scratch.path();
    std::string p = d + "/count";
    atomic_write(p, "0");
    auto bump = [&] {
        for (int i = 0; i < 50; ++i) {
            // Held for the whole read, add and write. Without it two runners could both read 7 and
            // both write 8, losing a count; with it three runners of 50 rounds end at 150.
            DirLock lock(d);
            int n = std::stoi(read_file(p).value());
            atomic_write(p, std::to_string(n + 1));
        }
    };
    // Forked before t1 and t2 exist, so the child cannot inherit a lock that one of them holds at
    // that moment.
    pid_t child = fork();
    if (child == 0) {
        bump();
        // _exit skips destructors, so the child does not delete the scratch directory the parent
        // is still using, nor go on to run further tests.
        _exit(0);
    }
    std::thread t1(bump), t2(bump);
    t1.join();
    t2.join();
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_EQ(read_file(p).value(), "150");
}

TEST(Files, PathContainment) {
    ScratchDir scratch("orvane-files-");
    const std::string& d = scratch.path();
    make_dirs(d + "/root/sub");
    EXPECT_TRUE(path_within(d + "/root/sub/x", d + "/root"));
    EXPECT_TRUE(path_within(d + "/root", d + "/root"));
    EXPECT_FALSE(path_within(d + "/root/../other", d + "/root"));
    // A shared text prefix is not enough: the match has to end at a path separator.
    EXPECT_FALSE(path_within(d + "/rootx", d + "/root"));
    // A symbolic link that leaves the root is not inside it.
    ASSERT_EQ(symlink("/etc", (d + "/root/link").c_str()), 0);
    EXPECT_FALSE(path_within(d + "/root/link/passwd", d + "/root"));
    // ".." after a link applies to where the link leads, as the kernel resolves it.
    ASSERT_EQ(symlink((d + "/root/sub").c_str(), (d + "/root/inner").c_str()), 0);
    ASSERT_EQ(symlink("/etc/ssl", (d + "/root/deep").c_str()), 0);
    // deep leads to /etc/ssl, so its parent is /etc and the path means /etc/passwd. Dropping
    // "deep/.." as text would give root/passwd, which would wrongly count as inside.
    EXPECT_FALSE(path_within(d + "/root/deep/../passwd", d + "/root"));
    EXPECT_TRUE(path_within(d + "/root/inner/../sub", d + "/root"));
    EXPECT_EQ(resolve_path(d + "/root/deep/../x"), "/etc/x");
    EXPECT_EQ(resolve_path(d + "/root/missing/../sub/new"), resolve_path(d + "/root/sub") + "/new");
    EXPECT_EQ(safe_join(d + "/root", "sub/f").value(), d + "/root/sub/f");
    EXPECT_FALSE(safe_join(d + "/root", "../x").has_value());
    EXPECT_FALSE(safe_join(d + "/root", "/etc/passwd").has_value());
    EXPECT_FALSE(safe_join(d + "/root", "").has_value());
}

TEST(Files, Normalize) {
    EXPECT_EQ(normalize_path("/a//b/./c/../d"), "/a/b/d");
    EXPECT_EQ(normalize_path("/../x"), "/x");
    // The first ".." cancels a; the second has nothing left to cancel and stays, whereas at the
    // root above it is dropped.
    EXPECT_EQ(normalize_path("a/../../b"), "../b");
    EXPECT_EQ(normalize_path(""), ".");
}

TEST(Files, TempFileIsNewAndGoesUnlessKept) {
    ScratchDir scratch("orvane-files-");
    const std::string d = scratch.path() + "/sub";
    ASSERT_TRUE(make_dirs(d));
    std::string kept;
    {
        TempFile a(d, "abc_m_", ".v"), b(d, "abc_m_", ".v");
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(a.path().rfind(d + "/abc_m_", 0), 0u);
        EXPECT_EQ(a.path().substr(a.path().size() - 2), ".v");
        EXPECT_TRUE(is_regular_file(a.path()));
        b.keep();
        kept = b.path();
        EXPECT_EQ(read_file(a.path()).value(), "");
    }
    EXPECT_TRUE(is_regular_file(kept));
    EXPECT_EQ(::unlink(kept.c_str()), 0);
    EXPECT_EQ(::rmdir(d.c_str()), 0);  // nothing else was left
    EXPECT_THROW(TempFile("/nonexistent-dir-xyz", "p", ".v"), std::system_error);
}

TEST(Files, ScratchDirAndTempFileLeaveNothing) {
    ScratchDir outside("orvane-outside-");
    atomic_write(outside.path() + "/keep", "k");
    // Optional so that reset() can end the directory's life in mid-test and the checks after it
    // can look at what is left.
    std::optional<ScratchDir> scratch;
    scratch.emplace("orvane-scratch-");
    const std::string dir = scratch->path();
    EXPECT_EQ(dir.rfind(temp_root() + "/orvane-scratch-", 0), 0u);
    make_dirs(dir + "/a/b");
    atomic_write(dir + "/a/b/f", "x");
    // A link inside is removed, never followed.
    ASSERT_EQ(symlink(outside.path().c_str(), (dir + "/link").c_str()), 0);
    std::string file;
    {
        TempFile t;
        t.create(dir, "src_", ".sv", "module m; endmodule\n");
        file = t.path();
        EXPECT_EQ(file.substr(file.size() - 3), ".sv");
        EXPECT_EQ(read_file(file).value(), "module m; endmodule\n");
    }
    EXPECT_FALSE(is_regular_file(file));
    scratch.reset();
    EXPECT_FALSE(is_directory(dir));
    EXPECT_EQ(read_file(outside.path() + "/keep").value(), "k");

    TempFile bad;
    EXPECT_THROW(bad.create("/nonexistent-dir-xyz", "f", ".sv", "x"), std::system_error);
    EXPECT_EQ(bad.path(), "");
}
