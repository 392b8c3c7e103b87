// Number and text forms of the prompt lines, as the host prints them.
#include "lesson_store.hpp"
#include "numbers.hpp"
#include "once.hpp"

namespace orvane::lesson {

namespace {

// Keeps the looked-up builtins.format so that later calls skip the lookup.
pyx::Once<py::handle> g_format;

std::string host_format(py::handle v, const char* format_spec) {
    return utf8(pyx::once_attr(g_format, "builtins", "format")(v, format_spec));
}

}  // namespace

std::string plain(py::handle v) {
    // Only an exact str is taken directly; a subclass goes through str(), so its own __str__ is
    // respected.
    if (PyUnicode_CheckExact(v.ptr())) return utf8(v);
    return utf8(py::str(v));
}

std::string signed_1f(py::handle v) {
    if (PyFloat_CheckExact(v.ptr())) return format_signed_1f(PyFloat_AS_DOUBLE(v.ptr()));
    // The exact check sends bool and int subclasses to the host's format instead.
    if (PyLong_CheckExact(v.ptr())) {
        double d = PyLong_AsDouble(v.ptr());
        // An int too large for a double raises OverflowError here.
        if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return format_signed_1f(d);
    }
    return host_format(v, "+.1f");
}

// A float of 0.812 gives "81%"; other types, ints included, take the host's path.
std::string whole_percent(py::handle v) {
    if (PyFloat_CheckExact(v.ptr())) return format_percent0(PyFloat_AS_DOUBLE(v.ptr()));
    return host_format(v, ".0%");
}

// Values that are not str, and text already on one line, come back as the same object.
py::object one_line_obj(py::handle v) {
    if (!PyUnicode_Check(v.ptr())) return py::reinterpret_borrow<py::object>(v);
    std::string s = utf8(v);
    std::string flat = one_line(s);
    if (flat == s) return py::reinterpret_borrow<py::object>(v);
    return to_text(flat);
}

// Counts characters, not UTF-8 bytes, so none is split. The argument must be a str, since the
// length macro doesn't check.
py::object str_prefix(py::handle s, size_t n) {
    Py_ssize_t len = PyUnicode_GET_LENGTH(s.ptr());
    if (static_cast<size_t>(len) <= n) return py::reinterpret_borrow<py::object>(s);
    PyObject* r = PyUnicode_Substring(s.ptr(), 0, static_cast<Py_ssize_t>(n));
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

}  // namespace orvane::lesson
