/*
 * Cuts the log at the last header of the wanted pass and searches only the text after it.
 * final_cell_count and sat_proof_succeeded both work this way, with patterns compiled once, on
 * first use.
 */
#include "yosys_log.hpp"

#include "regex.hpp"

namespace orvane {

namespace {

const Regex& stat_header_re() {
    static const Regex r(R"(^\d+(?:\.\d+)*\. Printing statistics\.$)", Regex::MULTILINE);
    return r;
}
const Regex& cell_count_re() {
    static const Regex r(R"(Number of cells:\s+(\d+))");
    return r;
}
const Regex& sat_header_re() {
    static const Regex r(R"(^\d+(?:\.\d+)*\. Executing SAT pass\b)", Regex::MULTILINE);
    return r;
}
const Regex& sat_success_re() {
    static const Regex r(R"(^SAT proof finished - no model found: SUCCESS!$)", Regex::MULTILINE);
    return r;
}

}  // namespace

// Returns the digits as text. If the last statistics list 10, 4 and 14 cells, the answer is "14".
std::optional<std::string> final_cell_count(std::string_view out) {
    auto headers = stat_header_re().finditer(out);
    if (headers.empty()) return std::nullopt;
    auto counts = cell_count_re().finditer(out.substr(headers.back().end()));
    if (counts.empty()) return std::nullopt;
    return counts.back().group(1);
}

bool sat_proof_succeeded(std::string_view out, int exit_code) {
    if (exit_code != 0) return false;
    auto headers = sat_header_re().finditer(out);
    if (headers.empty()) return false;
    // A success line from an earlier SAT pass lies before the cut, so it cannot stand in for a
    // last pass that failed.
    return sat_success_re().search(out.substr(headers.back().end())).has_value();
}

}  // namespace orvane
