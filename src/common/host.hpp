// Calls into the host's Python: late-bound module attributes, guards that
// catch Exception only, loggers, JSON, text decoding, OS errors, and child
// processes run with the GIL released.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"

namespace orvane::pyx {

namespace py = pybind11;

// Per-module set-up: exception translation (registered once per process).
void init_module(py::module_& m);
// Set a module's export list.
void set_all(py::module_& m, const std::vector<std::string>& names);

py::module_ import(const char* module);
// Look module.attr up at the time of the call (so that patches apply).
py::object host_attr(const char* module, const char* attr);
// This module's own attribute, looked up at call time through sys.modules.
py::object late(const char* module, const char* attr);
// os.environ.get(name, default_value), os.environ looked up at the time of the call.
py::object env_get(const char* name, const char* default_value = "");

// The host's truth value of an object (errors of __bool__ propagate).
bool truthy(py::handle v);
// `a <op> b` (Py_EQ, Py_LT, ...) as the host compares them, as a truth value.
bool compare(py::handle a, py::handle b, int op);
// `v == text`, as the host compares them.
bool equals(py::handle v, const char* text);
// d.get(key, default): a dict directly, anything else through its own get.
py::object dict_get(py::handle d, const char* key, py::handle default_value = py::none());
// mapping[key], with the host's KeyError (or TypeError).
py::object item(py::handle mapping, const char* key);
// text[:n] as the host slices a str (or any sequence).
py::object head(py::handle text, size_t n);
// getattr(obj, name, default): only an AttributeError gives the default;
// any other error of the lookup propagates.
py::object attr_or(py::handle obj, const char* name, py::handle default_value);
// `needle in haystack`, as the host evaluates it.
bool contains(py::handle haystack, py::handle needle);
bool contains(py::handle haystack, const char* needle);

// "".join(str(p) for p in parts): text built from the host's str() of each value.
py::str cat(std::initializer_list<py::handle> parts);
// A str as UTF-8 bytes. With errors "strict" a lone surrogate is the host's
// UnicodeEncodeError; "surrogatepass" keeps it (as parsed JSON may hold one).
std::string utf8(py::handle s, const char* errors);

// Text of a caught host error: type(e).__name__ + ": " + str(e).
std::string exc_text(const py::error_already_set& e);
std::string exc_str(const py::error_already_set& e);      // str(e)
std::string exc_type_name(const py::error_already_set& e);
// True when the error is an Exception (not KeyboardInterrupt/SystemExit...).
bool is_exception(const py::error_already_set& e);

// The host error object of the exception being handled: a host error, or one
// our own code raised (a pybind11 builtin exception, or a std::exception,
// which the host sees as RuntimeError). Call only from a catch block.
py::object current_exception_object();
// type(e).__name__ + ": " + str(e) of an exception object.
std::string exc_text(py::handle exc);

// Run f under the host's `except Exception`: an Exception (from the host or
// from our own code) is returned as its exception object; anything else
// (KeyboardInterrupt, SystemExit, ...) propagates.
template <typename F>
std::optional<py::object> catch_exception(F&& f) {
    try {
        f();
        return std::nullopt;
    } catch (py::error_already_set& e) {
        if (!is_exception(e)) throw;
        return e.value();
    } catch (py::builtin_exception&) {
        return current_exception_object();
    } catch (const std::exception&) {
        return current_exception_object();
    }
}

// Run f; an Exception becomes its exc_text, anything else propagates.
template <typename F>
std::optional<std::string> guard(F&& f) {
    auto exc = catch_exception(std::forward<F>(f));
    if (!exc) return std::nullopt;
    return exc_text(*exc);
}

// logging.getLogger(name); warnings with lazy %-arguments.
py::object logger(const char* name);
template <typename... A>
void log_warning(const py::object& log, const char* fmt, A&&... a) {
    log.attr("warning")(fmt, std::forward<A>(a)...);
}

// json.dumps(obj, indent=2) as the learning store writes files (written
// natively, json_writer.hpp).
std::string json_file_text(py::handle obj);
// json.dumps(obj): one line, ", " and ": ", non-ASCII escaped.
std::string json_line_text(py::handle obj);
py::object json_loads(const std::string& text);

// A str as UTF-8. A lone surrogate, which host text may hold, passes through
// as its own three bytes (the "surrogatepass" form); to_text takes it back.
std::string utf8(py::handle s);
py::str to_text(std::string_view s);

// s.strip() (or lstrip/rstrip) of the host on UTF-8 text: white space as
// str.isspace() knows it. ASCII ends are decided here; a non-ASCII character
// at an end goes to the host's own str.strip, whose result `scratch` holds.
std::string_view host_strip(std::string_view s, std::string& scratch, bool left = true, bool right = true);

// Child output to host text: UTF-8 with `errors` ("strict" or "replace"),
// universal newlines.
py::str decode_text(const std::string& raw, const char* errors = "strict", bool translate_newlines = true);

// A str as UTF-8 for the regex layer, and back. A lone surrogate (text the
// host decoded with surrogateescape) has no UTF-8 form; it travels as the
// private-use code point U+10F000 + (surrogate - U+D800), which the regex
// classes treat alike (not \w, \d or \s; matched by "." and negated
// classes), and str_of_utf8 turns those back into the surrogates. Only a text
// that holds both a lone surrogate and a code point of that private-use block
// is refused (the host's UnicodeEncodeError).
struct Utf8Text {
    std::string bytes;
    bool surrogates = false;     // pass to str_of_utf8 for pieces of `bytes`
    bool private_block = false;  // holds a code point of U+10F000..U+10F7FF
};
Utf8Text utf8_of(py::handle text);
py::str str_of_utf8(std::string_view bytes, bool surrogates);
// The flag for str_of_utf8 of a text built from pieces of several texts;
// ValueError when one carried lone surrogates and another that block.
bool joint_surrogates(const std::vector<const Utf8Text*>& texts);

// Read a whole text file as the host's open(path).read() does: UTF-8 with
// `errors`, universal newlines; OSError (FileNotFoundError, ...) and
// UnicodeDecodeError as the host raises them.
py::str read_text(const std::string& path, const char* errors = "strict");

// os.fspath(obj), encoded as the file system does (surrogate escapes kept);
// TypeError for non-path values, as the host gives.
std::string fspath(py::handle obj);
// pathlib.Path(p)
py::object make_path(const std::string& p);
// str(pathlib.Path(p).resolve()): absolute, symbolic links resolved; a
// missing file is no error.
py::str resolved_path(py::handle p);

// Raise OSError(errno, strerror, filename) — the host picks the subclass.
[[noreturn]] void raise_os_error(int err, const std::string& filename);
py::object os_error(int err, const std::string& filename);
// subprocess.TimeoutExpired(cmd, timeout, output, stderr)
py::object timeout_expired(const std::vector<std::string>& argv, double timeout, py::object out = py::none(),
                           py::object err = py::none());
// The same with the limit as the caller holds it (an int stays an int).
py::object timeout_expired(const std::vector<std::string>& argv, py::handle timeout, py::object out = py::none(),
                           py::object err = py::none());
[[noreturn]] void raise_obj(py::object exc);

// `a, b = value` as the host unpacks it: any iterable of exactly two items;
// TypeError / ValueError with the host's texts otherwise.
std::pair<py::object, py::object> unpack_pair(py::handle value);

// Environment mapping from the host (values str()).
Env env_from_mapping(py::handle mapping);
// A design tool's child environment (design_tool_env) from the host's
// allow-list mapping.
Env design_tool_env_from(py::handle mapping);
// Run a child with the GIL released.
RunResult run_nogil(const std::vector<std::string>& argv, const RunOptions& opt);

}  // namespace orvane::pyx
