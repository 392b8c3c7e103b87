// The proposer prompt composer's deliverable. So far it holds the block
// classifier, which the learning store also uses when it tags a block.
#include <pybind11/pybind11.h>

#include "host.hpp"

namespace py = pybind11;

void register_block_class(py::module_& m);

PYBIND11_MODULE(brief_builder, m) {
    orvane::pyx::init_module(m);
    register_block_class(m);
    orvane::pyx::set_all(m, {});
}
