// orvane.sec.closed_loop._theorem_audit: the cited theorems of the maker's
// Lean library, checked free of sorry in a cached shallow checkout.
#include "host.hpp"
#include "module_entry.hpp"
#include "theorem_audit.hpp"

ORVANE_MODULE(_theorem_audit, m) {
    orvane::audit::register_checkout(m);
    orvane::audit::register_sorry_gate(m);
    orvane::pyx::set_all(m, {"REPO_URL", "CITED_THEOREMS", "check_cited_theorems"});
}
