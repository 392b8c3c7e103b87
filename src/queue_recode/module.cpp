// orvane.sec.closed_loop.queue_recode: recognises FIFOs that keep their
// pointers one-hot and writes the binary-pointer gate without the model.
#include <pybind11/pybind11.h>

#include "host.hpp"
#include "module_entry.hpp"

namespace py = pybind11;

void register_detect(py::module_& m);
void register_binary_gate(py::module_& m);

ORVANE_MODULE(queue_recode, m) {
    register_detect(m);
    register_binary_gate(m);
    orvane::pyx::set_all(m, {"detect_fifo_encoding", "generate_binary_fifo_gate"});
}
