// Small helpers the steps share: paths, text, events and file writes.
#include <system_error>

#include "files.hpp"
#include "formal_check.hpp"

namespace orvane::formal {

py::object path_join(const py::object& base, const char* part) {
    return pyx::import("pathlib").attr("Path")(base).attr("__truediv__")(part);
}

// Both paths are built anew from iter_bundle at each call, and nothing here creates the directory
// or the file.
py::object FormalRun::sec_work() const { return path_join(iter_bundle, "_sec_work"); }
py::object FormalRun::miter_path() const { return path_join(sec_work(), "miter.sv"); }

py::object FormalRun::sig_get(const char* key, py::handle fallback) const { return pyx::dict_get(sig, key, fallback); }

// Calls dict(mapping), so the result is a new dictionary even when the argument is already one.
// pybind11's own conversion would hand back the same object, and a later change to either would
// show in both.
py::dict new_dict(py::handle mapping) {
    PyObject* d = PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), mapping.ptr());
    if (!d) throw py::error_already_set();
    return py::reinterpret_steal<py::dict>(d);
}

void emit(const FormalRun& run, const char* name, const py::dict& payload) {
    run.obs.attr("emit")(name, py::arg("run_subtype") = kSubtype, py::arg("payload") = payload);
}

py::str prefix(py::handle v, Py_ssize_t n) {
    return py::str(pyx::head(py::str(py::reinterpret_borrow<py::object>(v)), static_cast<size_t>(n)));
}

// A value that is no str goes through str() first, so None would be written as the text "None".
// The UTF-8 buffer belongs to t, which must therefore live until its bytes are copied. Text that
// cannot be encoded, such as a lone surrogate, raises before the write begins.
void write_text_file(const py::object& path, py::handle text) {
    py::str t(py::reinterpret_borrow<py::object>(text));
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(t.ptr(), &size);
    if (!utf8) throw py::error_already_set();
    const std::string p = pyx::fspath(path);
    try {
        // Whole or not at all; the tools read it at once, so no fsync.
        atomic_write(p, std::string(utf8, static_cast<size_t>(size)), /*durable=*/false);
    } catch (const std::system_error& e) {
        pyx::raise_os_error(e.code().value(), p);
    }
}

}  // namespace orvane::formal
