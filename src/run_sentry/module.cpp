// orvane.sec.closed_loop.run_sentry: the structural guard between a
// customer's agent and the orchestrator.
#include "host.hpp"
#include "imports.hpp"
#include "module_entry.hpp"
#include "sentry.hpp"

namespace py = pybind11;

ORVANE_MODULE(run_sentry, m) {
    // The run-settings record comes from its own module, through the host's
    // import system; its loader is fetched on each advisory call.
    m.attr("RunSettings") = orvane::pyx::from_import("orvane.sec.closed_loop.run_settings", "RunSettings");
    orvane::run_sentry::register_flow(m);
    orvane::run_sentry::register_proposal(m);
    orvane::run_sentry::register_prompt(m);
    orvane::run_sentry::register_advise(m);
    orvane::pyx::set_all(m, {"validate_flow", "validate_prompt_adjustments", "advise_flow"});
}
