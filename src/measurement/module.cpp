// orvane.sec.closed_loop.measurement: synthesis cell counts, measurement
// conditions, toggle activity, file digests and the block-certificate payload.
#include "host.hpp"
#include "imports.hpp"
#include "measurement.hpp"
#include "module_entry.hpp"

namespace orvane::measurement {

py::object own(const char* attr) { return pyx::late(kModule, attr); }

}  // namespace orvane::measurement

namespace ms = orvane::measurement;

ORVANE_MODULE(measurement, m) {
    // Host modules bound at load: a missing one fails the load.
    m.attr("ProofObligation") = orvane::pyx::from_import("orvane.proof_obligation", "ProofObligation");
    m.attr("safe_env_for_yosys") = orvane::pyx::from_import("orvane.security.env_allowlist", "safe_env_for_yosys");
    for (const char* name : {"build_yosys_inc_flags", "sanitize_yosys_path", "validate_verilog_identifier"})
        m.attr(name) = orvane::pyx::from_import("orvane.security.path_sanitizer", name);
    m.attr("logger") = orvane::pyx::logger("orvane.measurement");

    ms::register_synthesis(m);
    ms::register_conditions(m);
    ms::register_toggle(m);
    ms::register_cert_payload(m);
    orvane::pyx::set_all(m, {"measure_synthesis", "measurement_conditions", "synthesis_source_label",
                             "measure_toggle_power", "sha256_of_file", "build_cert_payload", "is_subpath"});
}
