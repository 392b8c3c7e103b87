// orvane.sec.closed_loop.run_settings: the customer's run settings.
#include "host.hpp"
#include "imports.hpp"
#include "module_entry.hpp"
#include "settings.hpp"

namespace py = pybind11;

// The proposer model is fetched first because it heads the record's default models. If that import
// fails, the module does not load.
ORVANE_MODULE(run_settings, m) {
    py::object proposer_model = orvane::pyx::from_import("orvane.model_presets", "DEFAULT_SEC_PROPOSER_MODEL");
    orvane::run_settings::register_record(m, proposer_model);
    orvane::run_settings::register_loading(m);
    orvane::pyx::set_all(m, {"RunSettings", "load_run_settings", "load_preset", "PRESETS"});
}
