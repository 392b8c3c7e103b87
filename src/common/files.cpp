/*
 * Wraps POSIX calls for reading, replacing, locking and naming files. Code that updates a stored
 * file holds a DirLock around read_file and atomic_write, since neither takes a lock itself.
 * Containment tests run from safe_join through path_within, which resolves links on both sides
 * with resolve_path, to lies_within, which compares whole components. normalize_path and
 * absolute_path work on the text of a path alone and don't look at links. Where clean-up comes
 * before a throw, errno is copied first, because close and unlink may change it.
 */
#include "files.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "clock.hpp"

namespace orvane {

std::optional<std::string> read_file(const std::string& path) {
    int err = 0;
    return read_file(path, err);
}

std::optional<std::string> read_file(const std::string& path, int& err) {
    err = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return std::nullopt;
    }
    struct stat st{};
    // Opening a directory read-only succeeds, so it has to be turned away here. After a failed
    // fstat the zeroed st is not a directory, and errno is what gets reported.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    // The size the file has now: one allocation for the common case.
    if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    // Reads until end of file and doesn't rely on st_size, so a file that grew or shrank since
    // fstat, or that reports size 0 as those under /proc do, still comes back whole.
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            err = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0) break;
        data.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return data;
}

// Gives "a" for "a/b", "." for "b" and "/" for "/b". The temporary file's rename is an entry in
// this directory.
static std::string dir_of(const std::string& path) {
    auto pos = path.rfind('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

void atomic_write(const std::string& path, const std::string& data, bool durable, mode_t mode) {
    std::string dir = dir_of(path);
    std::string tmpl = path + ".tmp-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer ending in NUL.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    // The temporary sits beside the target because rename cannot cross file systems. mkstemp makes
    // it accessible to its owner alone; the fchmod below applies `mode`, which the umask doesn't
    // reduce.
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create temporary file beside " + path);
    std::string tmp(name.data());
    // Ends in a throw on every call, so the code after a call to it doesn't run with the closed
    // descriptor.
    auto fail = [&](const char* what) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        throw std::system_error(e, std::generic_category(), std::string(what) + " " + path);
    };
    ::fchmod(fd, mode);
    size_t off = 0;
    while (off < data.size()) {
        // write may take fewer bytes than asked for; off moves on by what was taken.
        ssize_t w = ::write(fd, data.data() + off, data.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail("cannot write");
        }
        off += static_cast<size_t>(w);
    }
    // The data must reach the disk before the rename does, or a crash could leave the target's
    // name on an incomplete file.
    if (durable && ::fsync(fd) != 0) fail("cannot sync");
    // close can report a late write error. fail() is not used here, as it would close the
    // descriptor a second time.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(e, std::generic_category(), "cannot close " + path);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(e, std::generic_category(), "cannot replace " + path);
    }
    // The rename is a change to the directory, so it needs the directory's own fsync to survive a
    // crash. The new file is already in place by now, and nothing from here on throws.
    if (!durable) return;
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

std::string set_aside(const std::string& path) {
    struct stat st{};
    // lstat looks at the link itself, so even a link whose target is gone is found and renamed.
    if (::lstat(path.c_str(), &st) != 0) return {};
    std::string stamp = utc_text();
    for (char& c : stamp)
        if (c == ':') c = '-';
    std::string base = path + ".corrupt-" + stamp;
    std::string cand = base;
    // With base and base-1 taken, the loop stops at base-2.
    for (int n = 1; ::access(cand.c_str(), F_OK) == 0; ++n) cand = base + "-" + std::to_string(n);
    if (::rename(path.c_str(), cand.c_str()) != 0) return {};
    return cand;
}

// `dir` must exist, as only the lock file is created. flock ties the lock to this one open of the
// file, so a second DirLock on the same directory blocks even within the same thread: don't nest
// them.
DirLock::DirLock(const std::string& dir) {
    std::string p = dir + "/.lock";
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open lock " + p);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // The destructor doesn't run for a constructor that throws, so the descriptor is
            // closed here.
            int e = errno;
            ::close(fd_);
            fd_ = -1;
            throw std::system_error(e, std::generic_category(), "cannot lock " + p);
        }
    }
}

// The lock file stays on disk. Removing it would let one process lock the old file while another
// creates and locks a new one.
DirLock::~DirLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

// "/a/./b/../c//" becomes "/a/c", and "../x/../../y" becomes "../../y". An empty path becomes ".".
std::string normalize_path(const std::string& path) {
    bool abs = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string seg = path.substr(i, j - i);
        if (seg.empty() || seg == ".") {
        } else if (seg == "..") {
            // ".." cancels a named component before it. With none to cancel, a relative path keeps
            // the "..", while an absolute one drops it, since the root is its own parent.
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!abs) parts.push_back("..");
        } else {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out = abs ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += "/";
        out += parts[k];
    }
    if (out.empty()) out = ".";
    return out;
}

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return normalize_path(path);
    char buf[PATH_MAX];
    // When the working directory cannot be read, relative paths are taken from "/".
    std::string cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
    return normalize_path(cwd + "/" + path);
}

// Component by component, as the host's os.path.realpath: ".." applies to the
// path resolved so far (after its links), links are followed as they are met,
// and components that do not exist are taken as they stand.
static std::string realpath_rec(const std::string& rest, std::string resolved, int depth) {
    if (depth > 40) return resolved + (rest.empty() ? "" : "/" + rest);  // a link loop
    size_t i = 0;
    while (i <= rest.size()) {
        size_t j = rest.find('/', i);
        if (j == std::string::npos) j = rest.size();
        std::string name = rest.substr(i, j - i);
        i = j + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // Works on the resolved path: if /a/l links to /x/y, "/a/l/.." gives "/x", where
            // normalize_path would give "/a".
            auto pos = resolved.rfind('/');
            resolved = pos == std::string::npos || pos == 0 ? "/" : resolved.substr(0, pos);
            continue;
        }
        std::string next = (resolved == "/" ? "" : resolved) + "/" + name;
        char buf[PATH_MAX];
        ssize_t n = ::readlink(next.c_str(), buf, sizeof buf - 1);
        // readlink fails alike for a plain file, a directory and a missing name; each is appended
        // unchanged.
        if (n < 0) {
            resolved = next;
            continue;
        }
        std::string target(buf, static_cast<size_t>(n));
        // A relative target counts from the directory that holds the link. The joined path is
        // walked again from "/", so links and ".." inside the target are resolved too.
        if (target.empty() || target[0] != '/') target = resolved + "/" + target;
        resolved = realpath_rec(target, "/", depth + 1);
    }
    return resolved;
}

std::string resolve_path(const std::string& path) {
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') {
        char buf[PATH_MAX];
        std::string cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
        // Not normalised first: folding ".." before links are followed could drop the wrong
        // component.
        abs = cwd + "/" + path;
    }
    return realpath_rec(abs, "/", 0);
}

bool lies_within(const std::string& c, const std::string& r) {
    if (c == r) return true;
    // The root needs its own case: for "/a" inside "/", c[1] is 'a', so the slash test below would
    // say no.
    if (r == "/") return true;
    return c.size() > r.size() && c.compare(0, r.size(), r) == 0 && c[r.size()] == '/';
}

bool path_within(const std::string& child, const std::string& root) {
    return lies_within(resolve_path(child), resolve_path(root));
}

std::optional<std::string> safe_join(const std::string& root, const std::string& rel) {
    if (rel.empty() || rel[0] == '/') return std::nullopt;
    // Without the ".", an empty root would turn "x" into "/x". With root "/r" and no links,
    // "a/../../x" resolves to "/x" and is refused.
    std::string joined = (root.empty() ? std::string(".") : root) + "/" + rel;
    if (!path_within(joined, root)) return std::nullopt;
    return normalize_path(joined);
}

std::string temp_root() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t && is_directory(t)) return t;
    return "/tmp";
}

ScratchDir::ScratchDir(const std::string& prefix, const std::string& parent) {
    std::string tmpl = parent + "/" + prefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::system_error(errno, std::generic_category(), "cannot create " + tmpl);
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

TempFile::~TempFile() {
    // path_ is empty when no file was ever created, so there is nothing to unlink.
    if (!path_.empty() && !keep_) ::unlink(path_.c_str());
}

void TempFile::create(const std::string& dir, const std::string& prefix, const std::string& suffix,
                      const std::string& data) {
    std::string tmpl = (dir.empty() ? std::string(".") : dir) + "/" + prefix + "XXXXXX" + suffix;
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // The suffix length tells mkstemps where the X's end: 3 for ".py".
    int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + tmpl);
    // Set before the first write, so that the destructor removes the file even when writing
    // throws.
    path_ = buf.data();
    size_t off = 0;
    while (off < data.size()) {
        ssize_t w = ::write(fd, data.data() + off, data.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            throw std::system_error(e, std::generic_category(), "cannot write " + path_);
        }
        off += static_cast<size_t>(w);
    }
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot close " + path_);
}

// Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". An existing name is accepted on the
// way, and the final test returns false if the last one turns out to be a file.
bool make_dirs(const std::string& path) {
    std::string p = absolute_path(path);
    size_t pos = 1;
    while (true) {
        pos = p.find('/', pos);
        std::string sub = pos == std::string::npos ? p : p.substr(0, pos);
        if (::mkdir(sub.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) break;
        ++pos;
    }
    return is_directory(p);
}

// stat follows links, so a link to a regular file counts. A missing or unreachable path gives
// false.
bool is_regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps only the name; the descriptor is closed at once, and users open the file again through
// path().
TempFile::TempFile(const std::string& dir, const std::string& prefix, const std::string& suffix) {
    std::string tmpl = (dir.empty() ? std::string(".") : dir) + "/" + prefix + "XXXXXX" + suffix;
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create a temporary file in " + dir);
    ::close(fd);
    path_ = name.data();
}

}  // namespace orvane
