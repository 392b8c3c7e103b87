// The load entry point of every module. It sets the module up for our
// exception translation, and reports a failed load as the import of a Python
// module would: an error raised while the module is set up reaches the
// importer as it is (a missing host module stays the ModuleNotFoundError that
// names it, a missing name the ImportError that names it, a preset of the
// wrong type a TypeError), where PYBIND11_MODULE would replace it by
// "ImportError: initialization failed". Used like PYBIND11_MODULE:
//
//     ORVANE_MODULE(name, m) { ...set up m... }
#pragma once

#include <pybind11/pybind11.h>

#include <exception>

#include "host.hpp"

#define ORVANE_MODULE(name, variable)                                                                   \
    static ::pybind11::module_::module_def PYBIND11_CONCAT(orvane_module_def_, name);                  \
    static void PYBIND11_CONCAT(orvane_module_init_, name)(::pybind11::module_&);                      \
    PYBIND11_PLUGIN_IMPL(name) {                                                                        \
        PYBIND11_CHECK_PYTHON_VERSION                                                                   \
        PYBIND11_ENSURE_INTERNALS_READY                                                                 \
        auto m = ::pybind11::module_::create_extension_module(PYBIND11_TOSTRING(name), nullptr,         \
                                                              &PYBIND11_CONCAT(orvane_module_def_, name)); \
        try {                                                                                           \
            ::orvane::pyx::init_module(m);                                                              \
            PYBIND11_CONCAT(orvane_module_init_, name)(m);                                              \
            return m.ptr(); /* create_extension_module keeps a reference of its own */                 \
        } catch (::pybind11::error_already_set & e) {                                                  \
            e.restore();                                                                                \
        } catch (::pybind11::builtin_exception & e) {                                                  \
            e.set_error();                                                                              \
        } catch (const std::exception& e) {                                                             \
            PyErr_SetString(PyExc_ImportError, e.what());                                               \
        }                                                                                               \
        return nullptr;                                                                                 \
    }                                                                                                   \
    void PYBIND11_CONCAT(orvane_module_init_, name)(::pybind11::module_ & (variable))
