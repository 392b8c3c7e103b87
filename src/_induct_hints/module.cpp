// orvane.sec.closed_loop._induct_hints
#include "host.hpp"
#include "imports.hpp"
#include "induct_hints.hpp"
#include "module_entry.hpp"

namespace py = pybind11;

ORVANE_MODULE(_induct_hints, m) {
    using namespace orvane::induct;
    using orvane::pyx::from_import;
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
