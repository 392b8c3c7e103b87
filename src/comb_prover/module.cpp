// orvane.sec.closed_loop.comb_prover
#include "comb_prover.hpp"
#include "host.hpp"
#include "module_entry.hpp"

namespace py = pybind11;

ORVANE_MODULE(comb_prover, m) {
    // The host's security helpers; a missing one fails the load.
    py::module_::import("orvane.security.path_sanitizer");
    py::module_::import("orvane.security.env_allowlist");
    orvane::comb::register_adaptive_timeout(m);
    orvane::comb::register_prover(m);
    orvane::pyx::set_all(m, {"verify_combo_equiv", "CombProverResult"});
}
