// Figures and verdicts read from a yosys run's own log. A design can print
// any line while it is read ($display), so each reader looks only at what
// follows the header of the pass that produces its figure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The count of the final statistics: the last "Number of cells:" after the
// last "N. Printing statistics." header (with a hierarchy, the total of the
// top module); nullopt when there is none.
std::optional<std::string> final_cell_count(std::string_view out);

// True when the last SAT pass of the run printed yosys's own proof line
// "SAT proof finished - no model found: SUCCESS!" and the run exited 0.
bool sat_proof_succeeded(std::string_view out, int exit_code);

}  // namespace orvane
