// The block classifier: one of eight block classes from keywords in the
// target module's name and in the gold RTL text. No parsing; pure.
#include <pybind11/pybind11.h>

#include "args.hpp"
#include "host.hpp"

namespace py = pybind11;
using namespace orvane::pyx;

namespace {

const char* detect_block_class(py::handle gold_sv, py::handle sig) {
    expect_str(gold_sv, "gold_sv");
    expect_dict(sig, "sig");
    py::object low = gold_sv.attr("lower")();
    PyObject* target = PyDict_GetItemString(sig.ptr(), "target_module");
    py::object module = target ? py::reinterpret_borrow<py::object>(target).attr("lower")() : py::str("");
    if (contains(module, "hamming") || contains(module, "ecc") || contains(low, "parity")) return "ecc";
    if (contains(module, "fifo") || (contains(low, "push") && contains(low, "pop"))) return "fifo";
    if (contains(module, "alu") || contains(low, "opcode")) return "alu";
    if (contains(module, "arbiter") || contains(low, "grant")) return "arbiter";
    if (contains(module, "mux")) return "mux";
    if (contains(module, "mem") || contains(low, "sram")) return "memory";
    PyObject* clock = PyDict_GetItemString(sig.ptr(), "clock_port");
    if (clock && truthy(clock)) return "generic";
    return "combo";
}

}  // namespace

void register_block_class(py::module_& m) {
    static Signature sig("_detect_block_class", {arg("gold_sv"), arg("sig")});
    m.def("_detect_block_class", [](py::args a, py::kwargs k) {
        Bound b(sig, a, k);
        return py::str(detect_block_class(b["gold_sv"], b["sig"]));
    });
}
