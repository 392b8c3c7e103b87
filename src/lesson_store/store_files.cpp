// Reading and writing the store's files: whole-file atomic rewrites under a
// per-block lock, damaged files set aside before anything replaces them.
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "files.hpp"
#include "host.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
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

// The texts this thread last wrote to a few record files, most recent last.
// A file read back with exactly these bytes is one the store's writer gave:
// written again from what it reads, it gives the same text.
struct Written {
    std::string path;
    std::shared_ptr<const std::string> text;
};
thread_local std::vector<Written> written_texts;
constexpr size_t kWrittenKept = 4;

std::shared_ptr<const std::string> written_text(const std::string& path) {
    for (const Written& w : written_texts)
        if (w.path == path) return w.text;
    return nullptr;
}

void remember_written(const std::string& path, std::string text) {
    for (auto it = written_texts.begin(); it != written_texts.end(); ++it)
        if (it->path == path) {
            written_texts.erase(it);
            break;
        }
    if (written_texts.size() >= kWrittenKept) written_texts.erase(written_texts.begin());
    written_texts.push_back({path, std::make_shared<const std::string>(std::move(text))});
}

// Entries read, under the block's lock, from a file whose text is as this
// thread wrote it: each entry's dict and the values it held, kept alive, so
// that a rewrite under the same hold can tell them unchanged by identity.
struct ReadBack {
    std::string path;
    unsigned long long generation = 0;
    std::shared_ptr<const std::string> text;
    std::vector<PyObject*> dicts;
    std::vector<Py_ssize_t> sizes;
    std::vector<PyObject*> values;  // every entry's values, in order

    void release() {
        for (PyObject* o : dicts) Py_DECREF(o);
        for (PyObject* o : values) Py_DECREF(o);
        dicts.clear();
        values.clear();
    }
};
thread_local std::vector<ReadBack> read_backs;

void drop_read_back(const std::string& path) {
    for (auto it = read_backs.begin(); it != read_backs.end(); ++it)
        if (it->path == path) {
            it->release();
            read_backs.erase(it);
            return;
        }
}

// The file text of `entries` when its first entries are those read back,
// unchanged: the text read, with the further entries written after them.
bool splice(const ReadBack& rb, const py::list& entries, std::string& out) {
    const std::string& was = *rb.text;
    size_t n = static_cast<size_t>(PyList_GET_SIZE(entries.ptr()));
    size_t m = rb.dicts.size();
    if (m == 0 || n < m || was.size() < 4 || was.compare(was.size() - 2, 2, "\n]") != 0) return false;
    size_t at = 0;
    for (size_t i = 0; i < m; ++i) {
        PyObject* e = PyList_GET_ITEM(entries.ptr(), static_cast<Py_ssize_t>(i));
        if (e != rb.dicts[i] || PyDict_GET_SIZE(e) != rb.sizes[i]) return false;
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(e, &pos, &k, &v))
            if (v != rb.values[at++]) return false;
    }
    out.assign(was, 0, was.size() - 2);
    for (size_t i = m; i < n; ++i) {
        out += ",\n  ";
        out += json_dumps_indented(PyList_GET_ITEM(entries.ptr(), static_cast<Py_ssize_t>(i)), 2, 1);
    }
    out += "\n]";
    return true;
}

// The store's logger, looked up once when the module loads (a lookup on
// first use could let another thread in while it waits for the logging lock).
pyx::Kept store_log;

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
    if (it != held_locks.end() && --it->second.depth == 0) {
        // What was read under this hold is let go with it.
        unsigned long long generation = it->second.generation;
        for (auto rb = read_backs.begin(); rb != read_backs.end();) {
            if (rb->generation == generation) {
                rb->release();
                rb = read_backs.erase(rb);
            } else {
                ++rb;
            }
        }
        held_locks.erase(it);
    }
}

py::object read_json(const std::string& path, ReadError& err, std::shared_ptr<const std::string>* as_written) {
    err = ReadError::None;
    if (as_written) as_written->reset();
    int e = 0;
    auto data = read_file(path, e);
    if (!data) {
        err = (e == ENOENT || e == ENOTDIR) ? ReadError::Missing : ReadError::Unreadable;
        return py::object();
    }
    if (as_written) {
        auto text = written_text(path);
        if (text && *text == *data) *as_written = std::move(text);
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

void store_write(const std::string& dir, const char* name, std::string text, FileKind kind) {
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
        log_warning(store_log.get(),
                    "lesson_store: %s could not be read as a memory file; kept it as %s", path, moved);
    }
    drop_read_back(path);
    {
        py::gil_scoped_release release;
        atomic_write(path, text);
    }
    if (kind == FileKind::Refutations || kind == FileKind::Successes) remember_written(path, std::move(text));
}

void note_read_back(const std::string& dir, const std::string& path, std::shared_ptr<const std::string> text,
                    py::handle entries) {
    drop_read_back(path);
    const Held* h = held_for(dir);
    if (!h || !text || !PyList_CheckExact(entries.ptr())) return;
    ReadBack rb;
    rb.path = path;
    rb.generation = h->generation;
    rb.text = std::move(text);
    Py_ssize_t n = PyList_GET_SIZE(entries.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* e = PyList_GET_ITEM(entries.ptr(), i);
        if (!PyDict_CheckExact(e)) {
            rb.release();
            return;
        }
        Py_INCREF(e);
        rb.dicts.push_back(e);
        rb.sizes.push_back(PyDict_GET_SIZE(e));
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(e, &pos, &k, &v)) {
            // Identity says "unchanged" only for a value that cannot change in
            // place: a list or mapping held by an entry could be edited
            // between the read and the rewrite, so such a file is written
            // whole.
            if (!(PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyBool_Check(v) ||
                  v == Py_None)) {
                rb.release();
                return;
            }
            Py_INCREF(v);
            rb.values.push_back(v);
        }
    }
    read_backs.push_back(std::move(rb));
}

std::string records_text(const std::string& dir, const char* name, py::handle records,
                         py::dict (*entry)(py::handle)) {
    py::list entries;
    for (py::handle r : py::iter(records)) entries.append(entry(r));
    std::string path = join_path(dir, name);
    const Held* h = held_for(dir);
    for (auto it = read_backs.begin(); it != read_backs.end(); ++it) {
        if (it->path != path) continue;
        ReadBack rb = std::move(*it);
        read_backs.erase(it);
        std::string text;
        bool spliced = h && rb.generation == h->generation && splice(rb, entries, text);
        rb.release();
        if (spliced) return text;
        break;
    }
    return json_file_text(entries);
}

void register_store_files(py::module_&) { store_log.set(logger("orvane.lesson_store")); }

}  // namespace orvane::lesson
