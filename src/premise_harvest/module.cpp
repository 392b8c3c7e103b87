// orvane.sec.closed_loop.premise_harvest: assumption mining.
#include "host.hpp"
#include "imports.hpp"
#include "module_entry.hpp"
#include "premise.hpp"

namespace py = pybind11;

ORVANE_MODULE(premise_harvest, m) {
    // The default model is the host's value at load time; the tracing context
    // is the module's own name, so a patch of it here applies.
    py::object default_model = orvane::pyx::from_import("orvane.model_presets", "DEFAULT_SEC_REASONING_MODEL");
    m.attr("DEFAULT_SEC_REASONING_MODEL") = default_model;
    m.attr("trace_llm_call") = orvane::pyx::from_import("orvane.trace_llm", "trace_llm_call");
    orvane::premise::register_records(m);
    orvane::premise::register_prompt(m);
    orvane::premise::register_driver(m, default_model);
    orvane::premise::register_gate_recheck(m);
    orvane::premise::register_proof(m);
    orvane::premise::register_injection(m);
    orvane::pyx::set_all(m, {"AssumptionStatus", "InnerAttemptStatus", "InnerRetryAttempt", "MinedAssumption",
                             "premise_harvest"});
}
