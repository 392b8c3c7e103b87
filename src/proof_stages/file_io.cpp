// Small filesystem helpers shared by the bundle, elaboration and capture
// topics, raising the host's OSError subclasses.
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

#include "files.hpp"
#include "host.hpp"
#include "stages.hpp"

namespace orvane::stages {

py::object service(const char* name) { return pyx::late(kModule, name); }

void mkdirs(const py::object& path) {
    pyx::import("pathlib").attr("Path")(path).attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
}

py::object join_path(const py::object& base, py::handle part) {
    return pyx::import("pathlib").attr("Path")(base).attr("__truediv__")(part);
}

std::string path_text(const py::handle& path) { return pyx::fspath(path); }

bool is_regular_file(const py::handle& path) { return orvane::is_regular_file(path_text(path)); }

void copy_file(const std::string& src, const std::string& dst) {
    int err = 0;
    auto data = read_file(src, err);
    if (!data) pyx::raise_os_error(err ? err : EIO, src);
    struct stat st{};
    if (::stat(src.c_str(), &st) != 0) pyx::raise_os_error(errno, src);
    write_text(dst, *data, st.st_mode & 07777);
}

// Bundle and capture files are evidence of one iteration, packed by the host
// when the run ends: each is replaced whole (never seen half-written), but
// not synced to disk, as a crash loses the iteration anyway.
void write_text(const std::string& path, const std::string& text, mode_t mode) {
    try {
        atomic_write(path, text, /*durable=*/false, mode);
    } catch (const std::system_error& e) {
        pyx::raise_os_error(e.code().value(), path);
    }
}

}  // namespace orvane::stages
