// orvane.sec.closed_loop.proof_references: which theorem of the maker's Lean
// library proves an optimisation class sound, and the certificate's entry for it.
#include "host.hpp"
#include "module_entry.hpp"
#include "proof_references.hpp"

ORVANE_MODULE(proof_references, m) {
    orvane::refs::register_citations(m);
    orvane::refs::register_lookup(m);
    orvane::pyx::set_all(m, {"OPTIMIZATION_CLASS_CITATIONS", "cite_optimization", "format_citation_for_cert"});
}
