// orvane.sec.closed_loop.parity_factor: gates without the model for
// Hamming/ECC encoders (shared XOR sub-expressions read from the generator
// matrix) and for any block (ABC resynthesis proved by a SAT miter).
#include "host.hpp"
#include "imports.hpp"
#include "module_entry.hpp"
#include "parity_factor.hpp"

namespace pf = orvane::parity_factor;

ORVANE_MODULE(parity_factor, m) {
    // Host helpers bound at load: a missing one fails the load.
    m.attr("safe_env_for_yosys") = orvane::pyx::from_import("orvane.security.env_allowlist", "safe_env_for_yosys");
    m.attr("validate_verilog_identifier") =
        orvane::pyx::from_import("orvane.security.path_sanitizer", "validate_verilog_identifier");
    pf::register_xor_sharing(m);
    pf::register_hamming_gate(m);
    pf::register_abc_resynth(m);
    orvane::pyx::set_all(m, {"extract_generator_matrix", "compute_xor_sharing", "_abc_optimize_block",
                             "abc_optimize_any_block"});
}
