// orvane.sec.closed_loop._induct_hints
#include "host.hpp"
#include "imports.hpp"
#include "induct_hints.hpp"

namespace py = pybind11;

namespace {

void init(py::module_& m) {
    using namespace orvane::induct;
    using orvane::pyx::from_import;
    orvane::pyx::init_module(m);
    // The host's JSON, regular-expression and path facilities.
    for (const char* name : {"json", "re", "pathlib"}) py::module_::import(name);
    // Host modules; a missing one fails the load.
    m.attr("DEFAULT_SEC_REASONING_MODEL") = from_import("orvane.model_presets", "DEFAULT_SEC_REASONING_MODEL");
    m.attr("InjectionTarget") = from_import("orvane.sec.closed_loop._miter_inject", "InjectionTarget");
    m.attr("inject_assume_property") = from_import("orvane.sec.closed_loop._miter_inject", "inject_assume_property");
    register_records(m);
    register_prompt(m);
    register_recheck(m);
    register_entry(m);
    register_loop(m);
    // No export list: generate_invariant and the three records are read by
    // name; everything with a leading underscore is private.
}

py::module_::module_def module_def;

}  // namespace

// The module's entry point. Unlike PYBIND11_MODULE, an error raised while
// loading reaches the importer as it is (a missing host module stays a
// ModuleNotFoundError, a preset of the wrong type a TypeError), as the import
// of a Python module would report it.
PYBIND11_PLUGIN_IMPL(_induct_hints) {
    PYBIND11_CHECK_PYTHON_VERSION
    PYBIND11_ENSURE_INTERNALS_READY
    auto m = py::module_::create_extension_module("_induct_hints", nullptr, &module_def);
    try {
        init(m);
        return m.ptr();  // create_extension_module keeps a reference of its own
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return nullptr;
}
