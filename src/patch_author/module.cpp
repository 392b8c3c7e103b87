// Diff mode of the proposer: the constraint block the model is given, the
// fenced diff found in its reply, the parsed hunks, and the gate made by
// applying them to the gold text.
#include "host.hpp"
#include "module_entry.hpp"
#include "patch_author.hpp"

namespace py = pybind11;

ORVANE_MODULE(patch_author, m) {
    orvane::patch::register_diff_parse(m);
    orvane::patch::register_diff_apply(m);
    orvane::pyx::set_all(m, {"DIFF_MODE_SYSTEM_ADDENDUM", "DiffApplyError", "DiffParseError", "apply_diff",
                             "extract_diff_from_response", "parse_unified_diff"});
}
