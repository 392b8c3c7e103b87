// `from module import name` as the host runs it: the module's own import
// errors pass unchanged, and a missing name is the host's ImportError
// ("cannot import name 'n' from 'm' (path)"), not an AttributeError.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace orvane::pyx {

namespace py = pybind11;

inline py::object from_import(const char* module, const char* name) {
    py::module_ mod = py::module_::import(module);
    PyObject* v = PyObject_GetAttrString(mod.ptr(), name);
    if (v) return py::reinterpret_steal<py::object>(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    std::string where = "unknown location";
    PyObject* file = PyObject_GetAttrString(mod.ptr(), "__file__");
    if (file && PyUnicode_Check(file)) where = py::str(file);
    Py_XDECREF(file);
    PyErr_Clear();
    py::object exc = py::module_::import("builtins")
                         .attr("ImportError")("cannot import name '" + std::string(name) + "' from '" + module +
                                                  "' (" + where + ")",
                                              py::arg("name") = module);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

}  // namespace orvane::pyx
