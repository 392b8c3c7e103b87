/*
 * Lets C++ code use Python objects through pybind11 and the C API. A failed C API call leaves a
 * pending Python error, which the helpers here turn into a py::error_already_set; new references
 * are taken over with reinterpret_steal, borrowed ones with reinterpret_borrow. Callers must hold
 * the GIL, which run_nogil gives up while its child process runs. Text crosses in two forms that
 * must not be mixed: utf8 and to_text keep lone surrogates as three bytes, while utf8_of and
 * str_of_utf8 carry them as private-use code points, along with a flag the caller passes back.
 */
#include "host.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "files.hpp"
#include "json_writer.hpp"

namespace orvane::pyx {

void init_module(py::module_&) {
    // pybind11 keeps registered translators for the life of the process, so a second call would
    // only add the same one again.
    static bool done = false;
    if (done) return;
    done = true;
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const std::system_error& e) {
            // Codes in these two categories are errno values here. A system_error of another
            // category, like any other exception type, leaves the lambda and goes to the next
            // translator.
            if (e.code().category() == std::generic_category() || e.code().category() == std::system_category()) {
                // OSError called with an errno picks its own subclass, ENOENT giving
                // FileNotFoundError, so the type to raise is read from the instance.
                py::object exc = py::module_::import("builtins").attr("OSError")(e.code().value(), e.what());
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
                return;
            }
            throw;
        }
    });
}

void set_all(py::module_& m, const std::vector<std::string>& names) {
    py::list l;
    for (const auto& n : names) l.append(n);
    m.attr("__all__") = l;
}

py::module_ import(const char* module) { return py::module_::import(module); }

py::object host_attr(const char* module, const char* attr) { return py::module_::import(module).attr(attr); }

py::object env_get(const char* name, const char* default_value) {
    // The default stands in only for a missing variable; one set to "" comes back as "".
    return host_attr("os", "environ").attr("get")(name, default_value);
}

py::object late(const char* module, const char* attr) {
    // sys.modules as it is bound now, without a trip through the import system.
    PyObject* mods = PySys_GetObject("modules");
    // Unlike host_attr, this never imports: a module not yet in sys.modules is a KeyError.
    if (!mods) throw py::key_error(module);
    return py::reinterpret_borrow<py::object>(mods)[module].attr(attr);
}

bool truthy(py::handle v) {
    int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// For Py_EQ the C call takes an object as equal to itself without asking its __eq__, so a NaN
// compared with the same NaN object gives true.
bool compare(py::handle a, py::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool equals(py::handle v, const char* text) { return compare(v, py::str(text), Py_EQ); }

py::object item(py::handle mapping, const char* key) {
    PyObject* v = PyObject_GetItem(mapping.ptr(), py::str(key).ptr());
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

// Values need not be strings: the parts "a", 1 and None give "a1None".
py::str cat(std::initializer_list<py::handle> parts) {
    py::list l;
    for (auto p : parts) l.append(py::str(p));
    return py::str("").attr("join")(l);
}

std::string utf8(py::handle s, const char* errors) {
    Py_ssize_t n = 0;
    // The bytes belong to the str object, so they are copied out before returning.
    const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
    if (p) return std::string(p, static_cast<size_t>(n));
    // Only an encoding error is worth a second try with `errors`. Others, such as the TypeError
    // for a value that is not a str, go to the caller.
    if (std::strcmp(errors, "strict") == 0 || !PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))
        throw py::error_already_set();
    PyErr_Clear();
    PyObject* b = PyUnicode_AsEncodedString(s.ptr(), "utf-8", errors);
    if (!b) throw py::error_already_set();
    std::string out(PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b)));
    Py_DECREF(b);
    return out;
}

py::object dict_get(py::handle d, const char* key, py::handle default_value) {
    // A dict subclass may define its own get, so the direct lookup is kept for exact dicts.
    if (!PyDict_CheckExact(d.ptr())) return d.attr("get")(key, default_value);
    PyObject* v = PyDict_GetItemWithError(d.ptr(), py::str(key).ptr());
    if (!v) {
        // A null result means either a missing key or an error while hashing or comparing; only
        // the pending error tells them apart.
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::reinterpret_borrow<py::object>(default_value);
    }
    return py::reinterpret_borrow<py::object>(v);
}

py::object head(py::handle text, size_t n) {
    // For a str, n counts code points, not bytes. An n beyond the end gives the whole text.
    PyObject* cut = PySequence_GetSlice(text.ptr(), 0, static_cast<Py_ssize_t>(n));
    if (!cut) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(cut);
}

py::object attr_or(py::handle obj, const char* name, py::handle default_value) {
    PyObject* v = PyObject_GetAttrString(obj.ptr(), name);
    if (v) return py::reinterpret_steal<py::object>(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(default_value);
}

bool contains(py::handle haystack, py::handle needle) {
    int r = PySequence_Contains(haystack.ptr(), needle.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool contains(py::handle haystack, const char* needle) { return contains(haystack, py::str(needle)); }

std::string exc_str(const py::error_already_set& e) { return py::str(e.value()); }
std::string exc_type_name(const py::error_already_set& e) { return py::str(e.type().attr("__name__")); }
std::string exc_text(const py::error_already_set& e) { return exc_type_name(e) + ": " + exc_str(e); }

std::string exc_text(py::handle exc) {
    return std::string(py::str(py::type::handle_of(exc).attr("__name__"))) + ": " + std::string(py::str(exc));
}

// Rethrows the exception being handled to learn its type, makes it the pending Python error, then
// fetches that as an object. Outside a catch block the bare throw would end the process.
py::object current_exception_object() {
    try {
        throw;
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    py::error_already_set err;
    return err.value();
}
bool is_exception(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

py::object logger(const char* name) { return py::module_::import("logging").attr("getLogger")(name); }

std::string json_file_text(py::handle obj) { return json_dumps_indented(obj, 2); }

std::string json_line_text(py::handle obj) { return py::str(py::module_::import("json").attr("dumps")(obj)); }

py::object json_loads(const std::string& text) { return py::module_::import("json").attr("loads")(py::str(text)); }

std::string utf8(py::handle s) { return utf8(s, "surrogatepass"); }

// Bytes that are neither UTF-8 nor an encoded surrogate raise UnicodeDecodeError.
py::str to_text(std::string_view s) {
    PyObject* r = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(r);
}

// str.isspace() also counts 0x1c to 0x1f as white space, which C's isspace does not in the default
// locale.
static bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); }

// The result points into the memory of `s` or into `scratch`, so both must outlive it, and using
// the same scratch again may invalidate an earlier result.
std::string_view host_strip(std::string_view s, std::string& scratch, bool left, bool right) {
    size_t b = 0, e = s.size();
    while (left && b < e && ascii_space(static_cast<unsigned char>(s[b]))) ++b;
    while (right && e > b && ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
    s = s.substr(b, e - b);
    // A byte of 0x80 or more at an end being stripped may belong to a wide space such as U+00A0.
    // In a space, U+00A0 and "x", the loop removes the space, then sees 0xC2 and leaves the rest
    // to the host.
    bool wide_end = !s.empty() && ((left && static_cast<unsigned char>(s.front()) >= 0x80) ||
                                   (right && static_cast<unsigned char>(s.back()) >= 0x80));
    if (!wide_end) return s;
    const char* method = left && right ? "strip" : left ? "lstrip" : "rstrip";
    scratch = utf8(to_text(s).attr(method)());
    return scratch;
}

py::str decode_text(const std::string& raw, const char* errors, bool translate_newlines) {
    // Newlines are translated before decoding, so positions in a UnicodeDecodeError count from the
    // translated bytes.
    std::string t = translate_newlines ? universal_newlines(raw) : raw;
    PyObject* s = PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), errors);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

namespace {
// char may be signed, and a negative value would never equal 0xF4 or 0xED in the tests below.
inline unsigned char byte_at(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }
}  // namespace

// Text without lone surrogates encodes at the first try and is only searched for the private-use
// block. Otherwise the surrogatepass bytes are rewritten, each surrogate's three bytes becoming
// four.
Utf8Text utf8_of(py::handle text) {
    Py_ssize_t n = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(text.ptr(), &n)) {
        Utf8Text out{std::string(p, static_cast<size_t>(n)), false, false};
        // U+10F000 to U+10F7FF encode as F4 8F, a third byte of 80 to 9F, and a last byte. The
        // mask 0xE0 tests that range; U+10F800 has A0 there and doesn't match.
        for (size_t i = 0; i + 2 < out.bytes.size() && !out.private_block; ++i)
            out.private_block = byte_at(out.bytes, i) == 0xF4 && byte_at(out.bytes, i + 1) == 0x8F &&
                                (byte_at(out.bytes, i + 2) & 0xE0) == 0x80;
        return out;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
    py::error_already_set strict_error;  // fetched; raised again on a clash
    py::object b = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
    if (!b) throw py::error_already_set();
    std::string raw(PyBytes_AS_STRING(b.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(b.ptr())));
    Utf8Text out{std::string(), true, false};
    out.bytes.reserve(raw.size() + 16);
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = byte_at(raw, i);
        // A real code point of the block could not be told from a moved surrogate on the way back,
        // so the first encoding error is raised again.
        if (c == 0xF4 && i + 2 < raw.size() && byte_at(raw, i + 1) == 0x8F && (byte_at(raw, i + 2) & 0xE0) == 0x80) {
            strict_error.restore();
            throw py::error_already_set();
        }
        // After ED, a second byte of A0 or more marks a surrogate; lower ones are ordinary
        // characters up to U+D7FF. For example U+DC80 is ED B2 80 and becomes F4 8F 92 80, which
        // is U+10F480.
        if (c == 0xED && i + 2 < raw.size() && byte_at(raw, i + 1) >= 0xA0) {
            // ED (A0 + j) x  ->  F4 8F (80 + j) x
            out.bytes.push_back(static_cast<char>(0xF4));
            out.bytes.push_back(static_cast<char>(0x8F));
            out.bytes.push_back(static_cast<char>(byte_at(raw, i + 1) - 0x20));
            out.bytes.push_back(raw[i + 2]);
            // Two bytes here and one from the loop's own step skip the whole surrogate.
            i += 2;
            continue;
        }
        out.bytes.push_back(raw[i]);
    }
    return out;
}

bool joint_surrogates(const std::vector<const Utf8Text*>& texts) {
    bool surrogates = false, block = false;
    for (const Utf8Text* t : texts) {
        surrogates = surrogates || t->surrogates;
        block = block || t->private_block;
    }
    // One flag governs the decoding of the joined text, so with both kinds present str_of_utf8
    // would turn genuine private-use characters into surrogates.
    if (surrogates && block)
        throw py::value_error("text mixes lone surrogates with code points of U+10F000..U+10F7FF");
    return surrogates;
}

// `bytes` must be cut at character boundaries, or decoding raises UnicodeDecodeError. Without the
// flag, code points of the private-use block are kept as they are.
py::str str_of_utf8(std::string_view bytes, bool surrogates) {
    std::string raw;
    if (surrogates) {
        // F4 8F (80 + j) x  ->  ED (A0 + j) x, the surrogatepass form
        raw.reserve(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            auto c = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
            // Undoes the shift made by utf8_of: F4 8F 92 80 becomes ED B2 80, which is U+DC80
            // again.
            if (c(i) == 0xF4 && i + 3 < bytes.size() && c(i + 1) == 0x8F && (c(i + 2) & 0xE0) == 0x80) {
                raw.push_back(static_cast<char>(0xED));
                raw.push_back(static_cast<char>(c(i + 2) + 0x20));
                raw.push_back(bytes[i + 3]);
                i += 3;
                continue;
            }
            raw.push_back(bytes[i]);
        }
    } else {
        raw.assign(bytes);
    }
    // Strict UTF-8 refuses the rebuilt ED sequences, hence surrogatepass when the flag is set.
    PyObject* s = PyUnicode_DecodeUTF8(raw.data(), static_cast<Py_ssize_t>(raw.size()),
                                       surrogates ? "surrogatepass" : "strict");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

py::str read_text(const std::string& path, const char* errors) {
    int err = 0;
    auto data = read_file(path, err);
    // EIO fills in when no errno was recorded, so that an OSError never carries 0.
    if (!data) raise_os_error(err ? err : EIO, path);
    return decode_text(*data, errors);
}

std::string fspath(py::handle obj) {
    PyObject* p = PyOS_FSPath(obj.ptr());
    if (!p) throw py::error_already_set();
    // Takes ownership at once, so that p is released on each way out, and lives long enough for
    // the bytes to be copied.
    py::object po = py::reinterpret_steal<py::object>(p);
    // A bytes path is used unchanged; a str goes through the file system encoding.
    if (PyBytes_Check(p)) return std::string(PyBytes_AS_STRING(p), static_cast<size_t>(PyBytes_GET_SIZE(p)));
    py::object b = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(p));
    if (!b) throw py::error_already_set();
    return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(b.ptr())));
}

py::object make_path(const std::string& p) { return py::module_::import("pathlib").attr("Path")(p); }

py::str resolved_path(py::handle p) {
    return py::str(py::module_::import("pathlib").attr("Path")(p).attr("resolve")());
}

py::object os_error(int err, const std::string& filename) {
    return py::module_::import("builtins").attr("OSError")(err, std::strerror(err), filename);
}

void raise_obj(py::object exc) {
    // The type comes from the object itself, so a subclass chosen by OSError is kept. The
    // error_already_set below then picks up the pending error.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

void raise_os_error(int err, const std::string& filename) { raise_obj(os_error(err, filename)); }

py::object timeout_expired(const std::vector<std::string>& argv, double timeout, py::object out, py::object err) {
    // A limit of 5 reaches the host as 5.0 here.
    return timeout_expired(argv, py::float_(timeout), std::move(out), std::move(err));
}

py::object timeout_expired(const std::vector<std::string>& argv, py::handle timeout, py::object out, py::object err) {
    py::list cmd;
    for (const auto& a : argv) cmd.append(a);
    return py::module_::import("subprocess").attr("TimeoutExpired")(cmd, timeout, out, err);
}

std::pair<py::object, py::object> unpack_pair(py::handle value) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (!it) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        throw py::type_error("cannot unpack non-iterable " + std::string(Py_TYPE(value.ptr())->tp_name) + " object");
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    py::object items[2];
    // Asks for a third item only to find out whether there is one, so even an endless iterator is
    // read no further. A single item gives "expected 2, got 1".
    for (int i = 0; i < 3; ++i) {
        PyObject* x = PyIter_Next(iter.ptr());
        if (!x) {
            // PyIter_Next returns null both at the end and on an error, so the pending error is
            // checked before the items are counted.
            if (PyErr_Occurred()) throw py::error_already_set();
            if (i < 2)
                throw py::value_error("not enough values to unpack (expected 2, got " + std::to_string(i) + ")");
            break;
        }
        if (i == 2) {
            // No py::object owns x yet, so its reference is dropped by hand before the throw.
            Py_DECREF(x);
            throw py::value_error("too many values to unpack (expected 2)");
        }
        items[i] = py::reinterpret_steal<py::object>(x);
    }
    return {items[0], items[1]};
}

Env env_from_mapping(py::handle mapping) {
    Env env;
    py::dict d = py::dict(py::reinterpret_borrow<py::object>(mapping));
    // Keys and values both go through str(), so None becomes the text "None" and 1 becomes "1".
    for (auto item : d) env[py::str(item.first)] = py::str(item.second);
    return env;
}

Env design_tool_env_from(py::handle mapping) { return design_tool_env(env_from_mapping(mapping)); }

RunResult run_nogil(const std::vector<std::string>& argv, const RunOptions& opt) {
    // No Python object may be touched until `release` is destroyed. That takes the GIL back after
    // the result is made, and also when run_process throws.
    py::gil_scoped_release release;
    return run_process(argv, opt);
}

}  // namespace orvane::pyx
