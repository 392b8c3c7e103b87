// Reading and writing the store's files: whole-file atomic rewrites under a
// per-block lock, damaged files set aside before anything replaces them.
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unordered_map>

#include "files.hpp"
#include "host.hpp"
#include "json_reader.hpp"
#include "lesson_store.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

namespace {

struct Held {
    int depth = 0;
    unsigned long long generation = 0;
    std::unique_ptr<DirLock> lock;
};

// Locks this thread holds, by directory; a nested request for the same
// directory (a recorder's load that rewrites a file) only counts up.
thread_local std::unordered_map<std::string, Held> held_locks;
thread_local unsigned long long lock_generation = 0;

struct FileId {
    dev_t dev;
    ino_t ino;
    off_t size;
    long long mtime_ns, ctime_ns;
    bool operator==(const FileId& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
    }
};

std::optional<FileId> file_id(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                  st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

// Files this thread has just read whole and found in shape while holding
// their block's lock: a rewrite under the same hold need not check them again.
struct Known {
    FileId id;
    unsigned long long generation;
};
thread_local std::unordered_map<std::string, Known> known_fits;

// The store's logger, looked up once when the module loads (a lookup on
// first use could let another thread in while it waits for the logging lock).
py::handle store_log;

const Held* held_for(const std::string& dir) {
    auto it = held_locks.find(absolute_path(dir));
    return it == held_locks.end() ? nullptr : &it->second;
}

bool ignored_stat_errno(int e) { return e == ENOENT || e == ENOTDIR || e == EBADF || e == ELOOP; }

bool stat_is(const std::string& path, mode_t type) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return (st.st_mode & S_IFMT) == type;
    int e = errno;
    if (ignored_stat_errno(e)) return false;
    raise_os_error(e, path);
}

bool fits_records(py::handle doc, const char* const (&fields)[7], size_t required, bool check_reason) {
    if (!PyList_CheckExact(doc.ptr())) return false;
    Py_ssize_t n = PyList_GET_SIZE(doc.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* e = PyList_GET_ITEM(doc.ptr(), i);
        if (!PyDict_CheckExact(e)) return false;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        size_t have_required = 0;
        while (PyDict_Next(e, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) return false;
            bool known = false;
            for (size_t f = 0; f < 7; ++f) {
                if (PyUnicode_CompareWithASCIIString(key, fields[f]) == 0) {
                    known = true;
                    if (f < required) ++have_required;
                    if (check_reason && f == 2 && value != Py_None && !PyUnicode_CheckExact(value)) return false;
                    break;
                }
            }
            if (!known) return false;
        }
        if (have_required != required) return false;
    }
    return true;
}

}  // namespace

py::object path_div(py::handle a, py::handle b) {
    PyObject* r = PyNumber_TrueDivide(a.ptr(), b.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool is_file_checked(const std::string& path) { return stat_is(path, S_IFREG); }
bool is_dir_checked(const std::string& path) { return stat_is(path, S_IFDIR); }

BlockLock::BlockLock(const std::string& dir) : key_(absolute_path(dir)) {
    auto it = held_locks.find(key_);
    if (it != held_locks.end()) {
        ++it->second.depth;
        return;
    }
    std::unique_ptr<DirLock> lock;
    {
        py::gil_scoped_release release;
        lock = std::make_unique<DirLock>(key_);
    }
    Held h;
    h.depth = 1;
    h.generation = ++lock_generation;
    h.lock = std::move(lock);
    held_locks.emplace(key_, std::move(h));
}

BlockLock::~BlockLock() {
    auto it = held_locks.find(key_);
    if (it != held_locks.end() && --it->second.depth == 0) held_locks.erase(it);
}

py::object read_json(const std::string& path, ReadError& err) {
    err = ReadError::None;
    int e = 0;
    auto data = read_file(path, e);
    if (!data) {
        err = (e == ENOENT || e == ENOTDIR) ? ReadError::Missing : ReadError::Unreadable;
        return py::object();
    }
    PyObject* text = PyUnicode_DecodeUTF8(data->data(), static_cast<Py_ssize_t>(data->size()), "strict");
    if (!text) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw py::error_already_set();
        PyErr_Clear();
        err = ReadError::BadText;
        return py::object();
    }
    py::object t = py::reinterpret_steal<py::object>(text);
    try {
        return json_loads_str(t);
    } catch (py::error_already_set& ex) {
        if (!ex.matches(PyExc_ValueError) && !ex.matches(PyExc_RecursionError)) throw;
        err = ReadError::BadJson;
        return py::object();
    }
}

std::optional<py::object> try_read_json(const std::string& path) {
    ReadError err;
    try {
        py::object v = read_json(path, err);
        if (err != ReadError::None) return std::nullopt;
        return v;
    } catch (py::error_already_set& ex) {
        if (!ex.matches(PyExc_Exception)) throw;
        return std::nullopt;
    } catch (std::exception&) {
        return std::nullopt;
    }
}

bool file_fits(const std::string& path, FileKind kind) {
    ReadError err;
    py::object doc;
    try {
        doc = read_json(path, err);
    } catch (py::error_already_set& ex) {
        if (!ex.matches(PyExc_Exception)) throw;
        return false;
    } catch (std::exception&) {
        return false;
    }
    if (err == ReadError::Missing) return true;
    if (err != ReadError::None) return false;
    switch (kind) {
        case FileKind::Refutations: return fits_records(doc, kRefutationFields, 3, true);
        case FileKind::Successes: return fits_records(doc, kSuccessFields, 6, false);
        case FileKind::Object: return PyDict_CheckExact(doc.ptr());
        case FileKind::AnyJson: return true;
    }
    return true;
}

std::optional<FileStamp> stamp_file(const std::string& path) {
    auto id = file_id(path);
    if (!id) return std::nullopt;
    FileStamp s;
    static_assert(sizeof(FileId) <= sizeof(s.bytes));
    std::memcpy(s.bytes, &*id, sizeof(FileId));
    return s;
}

void note_fitting_file(const std::string& dir, const std::string& path, const FileStamp& before) {
    const Held* h = held_for(dir);
    auto now = file_id(path);
    FileId then;
    std::memcpy(&then, before.bytes, sizeof(FileId));
    if (!h || !now || !(*now == then)) return;
    known_fits[path] = Known{then, h->generation};
}

void store_write(const std::string& dir, const char* name, const std::string& text, FileKind kind) {
    BlockLock lock(dir);
    std::string path = join_path(dir, name);
    bool known = false;
    if (auto it = known_fits.find(path); it != known_fits.end()) {
        const Held* h = held_for(dir);
        auto now = file_id(path);
        known = h && now && h->generation == it->second.generation && *now == it->second.id;
        known_fits.erase(it);
    }
    struct stat st{};
    if (!known && ::lstat(path.c_str(), &st) == 0 && !file_fits(path, kind)) {
        std::string moved = set_aside(path);
        if (moved.empty()) {
            int e = errno ? errno : EIO;
            raise_os_error(e, path);
        }
        log_warning(py::reinterpret_borrow<py::object>(store_log),
                    "lesson_store: %s could not be read as a memory file; kept it as %s", path, moved);
    }
    py::gil_scoped_release release;
    atomic_write(path, text);
}

void register_store_files(py::module_&) { store_log = kept(logger("orvane.lesson_store")); }

}  // namespace orvane::lesson
