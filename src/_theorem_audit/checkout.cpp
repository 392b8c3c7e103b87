// The theorem library's checkout cache: a depth-1 clone under the user's
// cache directory, pulled when its freshness marker is an hour old or more.
//
// git runs only on the checkout itself: a checkout directory that is no git
// repository must not let git walk up into a repository above the cache, and
// git never waits for a password. A pull that git refuses keeps the checkout
// as it is but leaves the marker alone, so the next call tries again.
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "args.hpp"
#include "clock.hpp"
#include "files.hpp"
#include "host.hpp"
#include "imports.hpp"
#include "theorem_audit.hpp"

namespace orvane::audit {

using namespace orvane::pyx;

namespace {

constexpr double kFreshSec = 3600;
// The setting that replaces the built-in library address.
const char* const kRepoSetting = "ORVANE_VELTRIS_REPO_URL";
const char* const kDefaultRepoUrl = "https://github.com/veltris/veltris-hardware.git";

// Variables that point git at a repository, or at parts of one, other than
// the one it runs in (of what `git rev-parse --local-env-vars` lists, all but
// the configuration settings, which the deployment may rely on).
const char* const kRepoLocating[] = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE", "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR",
};

Env git_env(const std::string& ceiling) {
    Env env = current_env();
    for (const char* name : kRepoLocating) env.erase(name);
    auto it = env.find("GIT_CEILING_DIRECTORIES");
    std::string ceilings = resolve_path(ceiling);
    if (it != env.end() && !it->second.empty()) ceilings += ":" + it->second;
    env["GIT_CEILING_DIRECTORIES"] = ceilings;
    // No prompt at all: an empty GIT_ASKPASS stops git from trying any askpass
    // program, and the terminal prompt is switched off (the child has no
    // controlling terminal either, being in a session of its own).
    env["GIT_TERMINAL_PROMPT"] = "0";
    env["GIT_ASKPASS"] = "";
    env.erase("SSH_ASKPASS");
    env["SSH_ASKPASS_REQUIRE"] = "never";
    env["GCM_INTERACTIVE"] = "never";
    return env;
}

// stat() of a path that may be missing: false when it is not there (as the
// host's Path.is_file reads ENOENT, ENOTDIR, EBADF and ELOOP); any other
// failure is the host's OSError.
bool stat_if_present(const std::string& path, struct stat& st) {
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR || errno == EBADF || errno == ELOOP) return false;
    raise_os_error(errno, path);
}

bool touch_marker(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::futimens(fd, nullptr) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

std::string repo_url() {
    py::object setting = host_attr("os", "environ").attr("get")(kRepoSetting, "");
    if (truthy(setting)) return py::str(setting);
    return py::str(late(kModule, "REPO_URL"));
}

// A lock on the cache for one refresh, so that two processes do not clone or
// pull into the same checkout at once. Taken without the GIL (the other
// holder may be a thread of this process waiting on git); a cache that
// cannot hold the lock file is refreshed without it.
void lock_cache(std::optional<DirLock>& lock, const std::string& cache) {
    py::gil_scoped_release nogil;
    try {
        lock.emplace(cache);
    } catch (const std::system_error&) {
    }
}

}  // namespace

double module_seconds(const char* name) { return to_double(late(kModule, name), name); }

RunResult run_git(const std::vector<std::string>& args, const std::string& ceiling, double timeout_sec) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions opt;
    opt.env = git_env(ceiling);
    opt.timeout_sec = timeout_sec;
    opt.new_session = true;
    opt.stdin_devnull = true;
    return run_nogil(argv, opt);
}

py::object clone_or_cache() {
    py::object cache = host_attr("pathlib", "Path")(late(kModule, "_CACHE_DIR"));
    cache.attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
    const std::string cache_text = fspath(cache);
    py::object marker = cache.attr("__truediv__")(".last_clone");
    const std::string marker_text = fspath(marker);
    py::object checkout = cache.attr("__truediv__")("veltris-hardware");
    const std::string checkout_text = fspath(checkout);
    std::optional<DirLock> lock;
    lock_cache(lock, cache_text);

    struct stat st{};
    if (stat_if_present(marker_text, st) && S_ISREG(st.st_mode)) {
        double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
        if (wall_seconds() - mtime < kFreshSec && is_directory(checkout_text)) return checkout;
    }

    py::object sandbox_path = from_import("orvane.security.path_sanitizer", "sandbox_path");
    py::list roots;
    roots.append(cache);
    sandbox_path(checkout, py::arg("allowed_roots") = roots);

    if (is_directory(checkout_text)) {
        RunResult r = run_git({"-C", checkout_text, "pull", "--ff-only"}, cache_text,
                              module_seconds("_PULL_TIMEOUT_SEC"));
        if (r.spawn_errno || r.timed_out) return py::none();
        // Refused (no network, diverged history, no checkout at all): the
        // checkout stays as it is, and it is not marked fresh.
        if (r.exit_code != 0) return checkout;
    } else {
        std::string url = repo_url();
        RunResult r = run_git({"clone", "--depth=1", "--", url, checkout_text}, cache_text,
                              module_seconds("_CLONE_TIMEOUT_SEC"));
        if (r.spawn_errno || r.timed_out || r.exit_code != 0) return py::none();
    }
    if (!touch_marker(marker_text)) return py::none();
    return checkout;
}

void register_checkout(py::module_& m) {
    m.attr("_CACHE_DIR") = import("pathlib").attr("Path").attr("home")().attr("__truediv__")(".cache")
                               .attr("__truediv__")("orvane").attr("__truediv__")("theorem_audit");
    m.attr("REPO_URL") = py::str(kDefaultRepoUrl);
    m.attr("_PULL_TIMEOUT_SEC") = py::int_(30);
    m.attr("_CLONE_TIMEOUT_SEC") = py::int_(60);

    static const Signature sig("_clone_or_cache", {});
    m.def("_clone_or_cache", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        return clone_or_cache();
    }, "The checkout of the theorem library (refreshed at most hourly), or None.");
}

}  // namespace orvane::audit
