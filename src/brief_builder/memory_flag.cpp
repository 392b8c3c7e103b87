// The per-thread flag through which the host learns whether the last
// composition in its thread reached the memory step.
#include "args.hpp"
#include "brief_builder.hpp"
#include "host.hpp"

namespace orvane::brief {

using namespace orvane::pyx;

namespace {

// The holder as the module holds it now (looked up at each use).
py::object holder() { return late(kModule, "_memory_loaded_flag"); }

py::object was_memory_loaded() { return py::getattr(holder(), "loaded", py::bool_(false)); }

}  // namespace

void set_memory_flag(bool loaded) { holder().attr("loaded") = py::bool_(loaded); }

void register_memory_flag(py::module_& m) {
    m.attr("_memory_loaded_flag") = py::module_::import("threading").attr("local")();
    static Signature reset_sig("reset_memory_flag", {});
    m.def("reset_memory_flag", [](py::args a, py::kwargs k) {
        Bound b(reset_sig, a, k);
        set_memory_flag(false);
    });
    static Signature was_sig("was_memory_loaded", {});
    m.def("was_memory_loaded", [](py::args a, py::kwargs k) {
        Bound b(was_sig, a, k);
        return was_memory_loaded();
    });
}

}  // namespace orvane::brief
