// What of the model's text and of the bundle's signature may reach the miter
// and the file system: the label rule, the one-expression rule for a bridge,
// and signature entries kept inside the bundle.
#include "files.hpp"
#include "host.hpp"
#include "induct_hints.hpp"
#include "sv_expression.hpp"

namespace orvane::induct {

using namespace orvane::pyx;

bool is_label(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) return false;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!utf8) {
        PyErr_Clear();
        return false;
    }
    return is_lower_label(std::string_view(utf8, static_cast<size_t>(size)));
}

py::object bundle_member(const py::object& bundle, py::handle sig, const char* key, const char* function) {
    py::object value = sig.attr("__getitem__")(key);
    if (PyUnicode_Check(value.ptr())) {
        const std::string rel = fspath(value);
        const std::string root = fspath(bundle);
        bool inside = rel.find('\0') == std::string::npos && root.find('\0') == std::string::npos &&
                      safe_join(root, rel).has_value();
        if (!inside)
            throw py::value_error(std::string(function) + ": the signature's " + key + " " +
                                  std::string(py::repr(value)) +
                                  " must name a file inside the bundle (a relative path that stays in it)");
    }
    // bundle / value, with the host's TypeError for a value that is no path.
    PyObject* joined = PyNumber_TrueDivide(bundle.ptr(), value.ptr());
    if (!joined) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(joined);
}

py::str read_whole(const py::object& path) {
    const std::string p = fspath(path);
    if (p.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return read_text(p);
}

}  // namespace orvane::induct
