// The verdict of one equivalence run, from what yosys's equiv_status pass
// printed and nothing else.
//
// A design can print any text while it is read (an initial $display runs in
// the frontend), and yosys echoes the script, file paths and design names in
// its log. None of that may move a verdict. So:
//   * nothing counts unless yosys ran the whole script (exit status 0): a
//     run that stops early never reaches the real equiv_status, and the last
//     report in its log would be one a design printed;
//   * only the text after the last equiv_status header counts: equiv_status
//     is the last pass of the script, so whatever a design printed comes
//     before it;
//   * inside that section, the lines that echo design names (the per-module
//     headers, "Unproven $equiv <cell>: <signal> <signal>") and the blocks of
//     modules other than the equivalence module are left out. A name cannot
//     hold white space or a line break, so it cannot make a line of its own.
#include <pybind11/pybind11.h>

#include "admission.hpp"
#include "comb_prover.hpp"
#include "regex.hpp"
#include "text.hpp"

namespace orvane::comb {

namespace {

const Regex& header_re() {
    static const Regex re(R"(^[0-9]+(?:\.[0-9]+)*\. Executing EQUIV_STATUS pass\.\s*$)");
    return re;
}
const Regex& module_block_re() {
    static const Regex re(R"(^Found [0-9]+ \$equiv cells in (\S+):\s*$)");
    return re;
}
const Regex& no_cells_re() {
    static const Regex re(R"(^No \$equiv cells found in \S+\.\s*$)");
    return re;
}
// The end of the pass: what yosys prints once the script is done.
const Regex& run_end_re() {
    static const Regex re(R"(^(?:End of script\.|Warnings: [0-9]+ unique messages))");
    return re;
}
const Regex& summary_re() {
    static const Regex re(R"(Of those cells (\d+) are proven and (\d+) are unproven)");
    return re;
}
const Regex& remain_re() {
    static const Regex re(R"((\d+) unproven cells? remain)");
    return re;
}

bool indented(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// int() of the digits a pattern matched (\d is Unicode-aware, as is int()).
py::int_ to_count(const std::string& digits) { return py::int_(py::str(digits)); }

}  // namespace

std::optional<std::string> equiv_status_report(const std::string& log) {
    std::vector<std::string> lines = lines_of(log);
    size_t start = lines.size();
    for (size_t i = lines.size(); i-- > 0;) {
        if (header_re().search(lines[i])) {
            start = i;
            break;
        }
    }
    if (start == lines.size()) return std::nullopt;

    std::vector<std::string> kept;
    bool in_block = false;     // inside some module's block
    bool equiv_block = false;  // ... and that module is the equivalence module
    for (size_t i = start + 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (run_end_re().search(line)) break;
        if (starts_with(strip_ascii(line), "Unproven $equiv")) continue;
        if (indented(line)) {
            if (!in_block || equiv_block) kept.push_back(line);
            continue;
        }
        in_block = equiv_block = false;
        if (auto m = module_block_re().search(line)) {
            in_block = true;
            equiv_block = m->group(1) == "equiv";
            continue;
        }
        if (no_cells_re().search(line)) continue;
        kept.push_back(line);
    }
    return join(kept, "\n");
}

Verdict judge_equiv_run(const std::string& log, int exit_code) {
    Verdict v;
    if (exit_code != 0) {
        // No report of this run counts; say why there is none.
        std::string error = admission::last_error_line(log, "");
        v.method = "comb_prover";
        v.detail = std::string(kFailedPrefix) + "exit status " + std::to_string(exit_code) + ")" + (error.empty() ? "" : ": " + error);
        return v;
    }
    std::optional<std::string> report;
    if (exit_code == 0) report = equiv_status_report(log);

    py::int_ proven(0), unproven(0);
    bool successfully_proven = false, failure_reported = false;
    if (report) {
        if (auto m = summary_re().search(*report)) {
            proven = to_count(m->group(1));
            unproven = to_count(m->group(2));
        } else if (auto r = remain_re().search(*report)) {
            if (to_count(r->group(1)).equal(py::int_(0))) proven = py::int_(1);
        }
        successfully_proven = contains(*report, "Equivalence successfully proven");
        failure_reported = contains(*report, "FAIL");
    }
    const py::int_ zero(0);
    const bool equiv_proved = unproven.equal(zero) && proven > zero;

    if (equiv_proved || successfully_proven) {
        v.proved = true;
        v.proven_cells = proven;
        v.unproven_cells = zero;
        v.method = "comb_prover_induct";
        v.detail = "equiv_induct proved " + std::string(py::str(proven)) + " cells, 0 unproven";
    } else if (unproven > zero && failure_reported) {
        v.refuted = true;
        v.proven_cells = proven;
        v.unproven_cells = unproven;
        v.method = "comb_prover_induct";
        v.detail = "REFUTED: " + std::string(py::str(unproven)) + " cells not equivalent";
    } else {
        v.proven_cells = proven;
        v.unproven_cells = unproven;
        v.method = "comb_prover";
        v.detail = std::string(py::str(unproven)) + " unproven cells remain after equiv_simple + equiv_induct";
    }
    return v;
}

}  // namespace orvane::comb
