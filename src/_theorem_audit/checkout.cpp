// The theorem library's checkout cache: a depth-1 clone under the user's
// cache directory, pulled when its freshness marker is an hour old or more.
//
// git runs only on the checkout itself: a checkout directory that is no git
// repository must not let git walk up into a repository above the cache, and
// git never waits for a password. Its environment is the host's allow-list
// for tools, plus what git needs to reach the library (proxies, certificate
// stores, where its configuration lives): no token of the host's reaches it.
// A pull that git refuses keeps the checkout as it is but leaves the marker
// alone, so the next call tries again.
//
// A checkout that is no valid one (an empty directory, a clone that was
// killed, a tree without a commit) is set aside and cloned again. A clone
// goes into a directory of its own beside the checkout and takes the
// checkout's place only once it has finished, so a clone stopped at its time
// limit never leaves a checkout behind.
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "args.hpp"
#include "clock.hpp"
#include "files.hpp"
#include "host.hpp"
#include "imports.hpp"
#include "text.hpp"
#include "theorem_audit.hpp"

namespace orvane::audit {

using namespace orvane::pyx;

namespace {

constexpr double kFreshSec = 3600;
// The setting that replaces the built-in library address.
const char* const kRepoSetting = "ORVANE_VELTRIS_REPO_URL";
const char* const kDefaultRepoUrl = "https://github.com/veltris/veltris-hardware.git";

// Variables of the host's environment that git needs beyond the tools'
// allow-list: the proxies and certificate stores on the way to the library's
// host, and where git's own configuration and the user's ssh keys are (HOME,
// which the design tools' allow-list leaves out). (Not GIT_CONFIG_COUNT / _KEY_n /
// _VALUE_n nor GIT_CONFIG_PARAMETERS: they can carry an authorization header.
// Not SSH_AUTH_SOCK: an ssh address uses the keys under HOME.)
const char* const kGitPassThrough[] = {
    "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
    "GIT_SSL_CAINFO", "GIT_SSL_CAPATH", "SSL_CERT_FILE", "SSL_CERT_DIR",
    "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM", "XDG_CONFIG_HOME", "HOME",
};

const char* const kCheckoutName = "veltris-hardware";
// The directory a clone goes into before it becomes the checkout.
const char* const kClonePrefix = "veltris-hardware.clone-";

Env git_env(const std::string& ceiling) {
    Env env = env_from_mapping(from_import("orvane.security.env_allowlist", "safe_env_for_yosys")());
    const Env host = current_env();
    for (const char* name : kGitPassThrough) {
        auto it = host.find(name);
        if (it != host.end()) env[name] = it->second;
    }
    env["GIT_CEILING_DIRECTORIES"] = resolve_path(ceiling);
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
    py::object setting = env_get(kRepoSetting);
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

namespace {

bool present(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

enum class Checkout { valid, invalid, unknown };

// Whether the checkout directory holds a git checkout with a commit (git
// looks at the directory itself only: the cache is its ceiling). Unknown when
// git cannot be run or gives no answer in time.
Checkout checkout_state(const std::string& checkout, const std::string& cache) {
    RunResult r = run_git({"-C", checkout, "rev-parse", "--verify", "--quiet", "HEAD^{commit}"}, cache,
                          module_seconds("_PULL_TIMEOUT_SEC"));
    if (r.spawn_errno || r.timed_out || !r.status_known) return Checkout::unknown;
    return r.exit_code == 0 ? Checkout::valid : Checkout::invalid;
}

// The directories of clones that never finished (their process was killed):
// only with the cache's lock held, when no other clone can be running.
void remove_unfinished_clones(const std::string& cache) {
    std::error_code ec;
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(cache, ec))
        if (starts_with(entry.path().filename().string(), kClonePrefix)) left.push_back(entry.path());
    for (const auto& p : left) std::filesystem::remove_all(p, ec);
}

// A clone into a directory of its own, renamed into the checkout's place once
// it has finished; false when it fails (what it left is removed).
bool clone_into(const std::string& checkout, const std::string& cache, bool locked) {
    if (locked) remove_unfinished_clones(cache);
    std::unique_ptr<ScratchDir> into;
    try {
        into = std::make_unique<ScratchDir>(kClonePrefix, cache);
    } catch (const std::system_error&) {
        return false;
    }
    RunResult r = run_git({"clone", "--depth=1", "--", repo_url(), into->path()}, cache,
                          module_seconds("_CLONE_TIMEOUT_SEC"));
    if (r.spawn_errno || r.timed_out || r.exit_code != 0) return false;
    return ::rename(into->path().c_str(), checkout.c_str()) == 0;
}

}  // namespace

py::object clone_or_cache() {
    py::object cache = host_attr("pathlib", "Path")(late(kModule, "_CACHE_DIR"));
    cache.attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
    const std::string cache_text = fspath(cache);
    py::object marker = cache.attr("__truediv__")(".last_clone");
    const std::string marker_text = fspath(marker);
    py::object checkout = cache.attr("__truediv__")(kCheckoutName);
    const std::string checkout_text = fspath(checkout);
    std::optional<DirLock> lock;
    lock_cache(lock, cache_text);

    struct stat st{};
    if (stat_if_present(marker_text, st) && S_ISREG(st.st_mode)) {
        double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
        if (wall_seconds() - mtime < kFreshSec && is_directory(checkout_text) && present(checkout_text + "/.git"))
            return checkout;
    }

    py::object sandbox_path = from_import("orvane.security.path_sanitizer", "sandbox_path");
    py::list roots;
    roots.append(cache);
    sandbox_path(checkout, py::arg("allowed_roots") = roots);

    bool pull = false;
    if (present(checkout_text)) {
        Checkout state = is_directory(checkout_text) ? checkout_state(checkout_text, cache_text) : Checkout::invalid;
        if (state == Checkout::unknown) return py::none();
        pull = state == Checkout::valid;
        // No checkout at all: out of the way (renamed, never deleted), and cloned again.
        if (!pull && set_aside(checkout_text).empty()) return py::none();
    }
    if (pull) {
        RunResult r = run_git({"-C", checkout_text, "pull", "--ff-only"}, cache_text,
                              module_seconds("_PULL_TIMEOUT_SEC"));
        if (r.spawn_errno || r.timed_out) return py::none();
        // Refused (no network, diverged history): the checkout stays as it
        // is, and it is not marked fresh.
        if (r.exit_code != 0) return checkout;
    } else if (!clone_into(checkout_text, cache_text, lock.has_value())) {
        return py::none();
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
