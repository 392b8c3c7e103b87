// Proposer prompt shaping: the block classifier (which the learning store also
// uses when it tags a block) and the composer of the proposer's system prompt
// with its per-thread memory flag.
#include <pybind11/pybind11.h>

#include "brief_builder.hpp"
#include "host.hpp"
#include "module_entry.hpp"

namespace py = pybind11;

void register_block_class(py::module_& m);

ORVANE_MODULE(brief_builder, m) {
    register_block_class(m);
    orvane::brief::register_class_hints(m);
    orvane::brief::register_memory_flag(m);
    orvane::brief::register_prior_attempts(m);
    orvane::brief::register_compose(m);
    orvane::pyx::set_all(m, {"compose_system_prompt", "reset_memory_flag", "was_memory_loaded"});
}
