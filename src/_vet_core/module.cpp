// orvane._vet_core: the Lean submission linter (banned constructs and the
// sorry count of a Lean source text or file).
#include "host.hpp"
#include "module_entry.hpp"
#include "vet_core.hpp"

ORVANE_MODULE(_vet_core, m) {
    orvane::vet::register_lint(m);
    orvane::pyx::set_all(m, {"BANNED_LEAN_CONSTRUCTS", "lint_lean", "lint_file"});
}
