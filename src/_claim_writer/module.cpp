// orvane.sec.closed_loop._claim_writer: Lean theorem-statement files for
// proved witnesses, type-checked by the host's Lean runner when Lean is there.
#include "claim_writer.hpp"
#include "host.hpp"
#include "module_entry.hpp"

ORVANE_MODULE(_claim_writer, m) {
    orvane::claims::register_witness(m);
    orvane::claims::register_formalize(m);
    orvane::pyx::set_all(m, {"ProvedWitness", "formalize_witness"});
}
