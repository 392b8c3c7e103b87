// Where memory lives: the store root, agent namespaces, block keys and
// confined block directories, the sharing mode, the global entries and the
// block directories that cross-block readers may visit.
#include <algorithm>
#include <cerrno>
#include <dirent.h>

#include "args.hpp"
#include "digest.hpp"
#include "files.hpp"
#include "host.hpp"
#include "lesson_store.hpp"
#include "once.hpp"
#include "text.hpp"

namespace orvane::lesson {

using namespace orvane::pyx;

namespace {

py::object stripped(py::handle s) { return s.attr("strip")(); }

// Only ASCII letters, digits, underscore and hyphen pass. With neither dot nor slash allowed, an
// id cannot form ".." or a second path component.
bool is_agent_char(Py_UCS4 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Returns the same object when every character passes. An empty id is refused too, since it would
// give the bare directory name "agent-".
py::object sanitize_agent_id(py::handle agent) {
    expect_str(agent, "agent");
    Py_ssize_t n = PyUnicode_GET_LENGTH(agent.ptr());
    bool ok = n > 0;
    for (Py_ssize_t i = 0; ok && i < n; ++i) ok = is_agent_char(PyUnicode_READ_CHAR(agent.ptr(), i));
    if (!ok)
        throw py::value_error("Invalid agent ID (path traversal risk): " + utf8(py::repr(agent)));
    return py::reinterpret_borrow<py::object>(agent);
}

// Number of characters of a file name as the host decodes it.
size_t name_chars(const std::string& name) {
    // The count is in characters, not bytes: a name of 15 ASCII letters and one "é" has 17 bytes
    // but counts as 16. For a name that is not valid UTF-8 the host's decoding decides, which
    // turns each undecodable byte into one character.
    if (valid_utf8(name)) return cp_len(name);
    return static_cast<size_t>(py::len(py::module_::import("os").attr("fsdecode")(py::bytes(name))));
}

bool content_form(py::handle path, std::string& hex) {
    // "<content:" + 16 lower-case hexadecimal digits + ">"
    if (PyUnicode_GET_LENGTH(path.ptr()) != 26) return false;
    std::string s = utf8(path);
    // The prefix fills bytes 0 to 8, the digits 9 to 24 and the closing bracket 25. Requiring 26
    // bytes for 26 characters also rules out any non-ASCII text. Upper-case digits do not match,
    // and such a path is then keyed like any other.
    if (s.size() != 26 || s.compare(0, 9, "<content:") != 0 || s[25] != '>') return false;
    for (size_t i = 9; i < 25; ++i) {
        char c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    hex = s.substr(9, 16);
    return true;
}

// The path is confined to the namespace before the directory is made, so a key that leads
// elsewhere raises without creating anything. This matters because the key can be free text from
// the environment.
py::object memory_dir(py::handle block_path) {
    expect_str(block_path, "block_path");
    py::object sandbox = host_attr("orvane.security.path_sanitizer", "sandbox_path");
    py::str key = to_text(block_hash_of(block_path));
    py::object base = memory_base();
    py::list roots;
    roots.append(base);
    py::object dir = sandbox(path_div(base, key), py::arg("allowed_roots") = roots);
    host_attr("os", "makedirs")(dir, py::arg("exist_ok") = true);
    return dir;
}

// Reads the `_global` directory of the current namespace, so an active agent sees its own global
// entries and not those of the root. Files that fail to read or parse are passed over, as are
// documents whose scope is not "global".
py::list load_global_memory() {
    py::list out;
    std::string dir = path_text(memory_base()) + "/_global";
    if (!is_dir_checked(dir)) return out;
    std::vector<std::string> names;
    for (auto& n : list_dir(dir))
        if (ends_with(n, ".json")) names.push_back(n);
    // Directory listings come in no fixed order; sorting by name keeps the result the same from
    // run to run.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        auto doc = try_read_json(join_path(dir, n));
        if (!doc || !PyDict_CheckExact(doc->ptr())) continue;
        PyObject* scope = PyDict_GetItemString(doc->ptr(), "scope");
        if (scope && PyUnicode_Check(scope) && PyUnicode_CompareWithASCIIString(scope, "global") == 0)
            out.append(*doc);
    }
    return out;
}

}  // namespace

std::vector<std::string> list_dir(const std::string& dir, bool* exists) {
    std::vector<std::string> out;
    if (exists) *exists = false;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        int e = errno;
        // A path that exists but is not a directory is treated like a missing one.
        if (e == ENOENT || e == ENOTDIR) return out;
        raise_os_error(e, dir);
    }
    if (exists) *exists = true;
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart.
        errno = 0;
        dirent* ent = ::readdir(d);
        if (!ent) {
            // Saved before closedir, which may overwrite errno.
            int e = errno;
            ::closedir(d);
            if (e) raise_os_error(e, dir);
            break;
        }
        std::string n = ent->d_name;
        if (n == "." || n == "..") continue;
        out.push_back(std::move(n));
    }
    return out;
}

py::object memory_root() { return own("MEMORY_ROOT"); }
std::string memory_root_text() { return path_text(memory_root()); }

py::object active_agent_id() {
    py::object v = stripped(env_get("ORVANE_AGENT_ID"));
    // A variable that is unset or holds only blanks means that no agent is active.
    if (py::len(v) == 0) return py::none();
    return v;
}

// Without an agent this is the root itself; with agent "a1" it is the directory "agent-a1" under
// the root. An invalid id raises rather than falling back to the shared root.
py::object memory_base() {
    py::object agent = active_agent_id();
    py::object root = memory_root();
    if (agent.is_none()) return root;
    py::object id = sanitize_agent_id(agent);
    return path_div(root, to_text("agent-" + utf8(id)));
}

// The key comes from the first source that applies: the override from the environment, the digits
// of a "<content:...>" path, the digest of the file's bytes, or the digest of the path text. For a
// readable file the key follows the contents, so editing it leads to a different directory, while
// identical copies at two paths share one.
std::string block_hash_of(py::handle block_path) {
    expect_str(block_path, "block_path");
    py::object over = stripped(env_get("ORVANE_COMPOUND_ORIGIN_HASH"));
    if (py::len(over) > 0) return utf8(over);
    std::string hex;
    if (content_form(block_path, hex)) return hex;
    std::string fs;
    try {
        fs = path_text(block_path);
    } catch (py::error_already_set& e) {
        // A path that cannot be converted is not an error yet; `fs` stays empty and the digest of
        // the text below is used.
        if (!e.matches(PyExc_Exception)) throw;
    } catch (std::exception&) {
    }
    // C file calls end a path at its first NUL, so such a path could open a different file than
    // the one named.
    if (!fs.empty() && fs.find('\0') == std::string::npos) {
        if (auto digest = sha256_file_hex(fs)) return digest->substr(0, 16);
    }
    return sha256_hex(pyx::utf8(block_path)).substr(0, 16);  // strict: a lone surrogate is an error
}

// Every failure and every value of the wrong type gives "org". An explicit null in the file is
// returned as None, which visible_block_dirs treats like any mode other than "private".
py::object sharing_mode() {
    try {
        py::object home = host_attr("pathlib", "Path").attr("home")();
        std::string config = path_text(home) + "/.morwend/config.json";
        if (!is_regular_file(config)) return py::str("org");
        ReadError err;
        py::object doc = read_json(config, err);
        if (err != ReadError::None) return py::str("org");
        py::object v = doc.attr("get")("sharing", "org");
        if (v.is_none() || PyUnicode_Check(v.ptr())) return v;
        return py::str("org");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::str("org");
    } catch (std::exception&) {
        return py::str("org");
    }
}

// Private mode stays inside the current namespace. Any other mode, None included, covers the root
// and the directories of all agents. An error while testing or listing a directory is raised, not
// skipped.
std::vector<BlockDir> visible_block_dirs() {
    std::vector<BlockDir> out;
    py::object mode = sharing_mode();
    bool priv = PyUnicode_Check(mode.ptr()) && PyUnicode_CompareWithASCIIString(mode.ptr(), "private") == 0;
    if (priv) {
        std::string base = path_text(memory_base());
        if (!is_dir_checked(base)) return out;
        for (auto& n : list_dir(base)) {
            std::string p = join_path(base, n);
            // Block keys cut from a digest have 16 characters, so the length alone keeps out
            // neighbours such as "_global".
            if (name_chars(n) == 16 && is_dir_checked(p)) out.push_back({p, n});
        }
        return out;
    }
    std::string root = memory_root_text();
    if (!is_dir_checked(root)) return out;
    for (auto& n : list_dir(root)) {
        std::string p = join_path(root, n);
        if (!is_dir_checked(p)) continue;
        // The prefix is tested before the length, because "agent-" plus a ten-character id also
        // has 16 characters and would otherwise be taken for a block.
        if (starts_with(n, "agent-")) {
            for (auto& sub : list_dir(p)) {
                std::string sp = join_path(p, sub);
                if (!starts_with(sub, "agent-") && is_dir_checked(sp)) out.push_back({sp, sub});
            }
        } else if (name_chars(n) == 16) {
            out.push_back({p, n});
        }
    }
    return out;
}

void register_locations(py::module_& m) {
    py::object home = host_attr("pathlib", "Path").attr("home")();
    py::object root = path_div(path_div(home, py::str(".orvane")), py::str("memory"));
    // The home directory is resolved once, at registration. Both attributes start as the same Path
    // but are read separately: memory_root follows MEMORY_ROOT, and loading by content follows
    // MEMORY_DIR, so rebinding one does not move the other.
    m.attr("MEMORY_ROOT") = root;
    m.attr("MEMORY_DIR") = root;

    m.def("_active_agent_id", []() { return active_agent_id(); });
    m.def("_memory_base", []() { return memory_base(); });
    static Signature dir_sig("_memory_dir", {arg("block_path")});
    m.def("_memory_dir", [](py::args a, py::kwargs k) {
        Bound b(dir_sig, a, k);
        return memory_dir(b["block_path"]);
    });
    m.def("_sharing_mode", []() { return sharing_mode(); });
    m.def("_load_global_memory", []() { return load_global_memory(); });

    static Signature hash_sig("_block_hash", {arg("block_path")});
    m.def("_block_hash", [](py::args a, py::kwargs k) {
        Bound b(hash_sig, a, k);
        return to_text(block_hash_of(b["block_path"]));
    });
    static Signature agent_sig("_sanitize_agent_id", {arg("agent")});
    m.def("_sanitize_agent_id", [](py::args a, py::kwargs k) {
        Bound b(agent_sig, a, k);
        return sanitize_agent_id(b["agent"]);
    });
    m.def("_all_block_dirs", []() {
        py::object path = host_attr("pathlib", "Path");
        py::list out;
        for (const auto& d : visible_block_dirs()) {
            // Decoding through the host keeps names that are not valid UTF-8 usable as paths.
            py::object os_path = py::module_::import("os").attr("fsdecode")(py::bytes(d.path));
            out.append(path(os_path));
        }
        return out;
    });
}

}  // namespace orvane::lesson
