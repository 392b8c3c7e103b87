// Test-only module: the combinational run's support closures, built the way
// the run builds them, so that pytest can call them directly.
#include "comb_support.hpp"
#include "host.hpp"
#include "module_entry.hpp"

namespace py = pybind11;
using namespace orvane;

ORVANE_MODULE(_proof_stages_probe, m) {
    m.def("make_vlog", &stages::make_vlog);
    m.def("make_obligation_engine_name", &stages::make_obligation_engine_name);
    m.def("gate_text_has_arithmetic", &stages::gate_text_has_arithmetic);
    m.def("classified_obligations", &stages::classified_obligations);
    m.def("arithmetic_operator_tokens", &stages::arithmetic_operator_tokens);
}
