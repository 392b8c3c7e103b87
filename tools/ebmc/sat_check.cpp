// Reading one `sat` log (kept with `tee -q -o`, so it holds only what the
// sat pass itself printed, never a design's $display text): the verdict
// from yosys's own summary line, and the trace table of a counterexample.
#include <algorithm>
#include <cctype>
#include <sstream>

#include "engine.hpp"
#include "text.hpp"

namespace ebmc {

namespace {

// These texts are compared with whole lines, trailing space aside, so they must match yosys's
// wording exactly.
const char* const kBaseFail = "SAT temporal induction proof finished - model found for base case: FAIL!";
const char* const kInductionProven = "Induction step proven: SUCCESS!";
const char* const kInductionFailed = "Reached maximum number of time steps -> proof failed.";

// The step count is part of the match: with steps 20, a line that reports 19 steps doesn't count
// as proof.
std::string base_proven_line(int steps) {
    return "Reached maximum number of time steps -> proved base case for " +
           std::to_string(steps) + " steps: SUCCESS!";
}

std::string rstrip(const std::string& s) {
    size_t e = s.size();
    while (e > 0 && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(0, e);
}

// Signs and the empty string are refused, so a string that passes can go to std::stoi or
// std::stoull without a format error.
bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(),
                                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool bit_text(const std::string& s) {
    return !s.empty() && s.find_first_not_of("01xXzZ") == std::string::npos;
}

// Returns the rows in log order, one per signal and step, or none if there is no table header.
std::vector<TraceRow> read_trace(const std::vector<std::string>& lines, size_t from) {
    std::vector<TraceRow> rows;
    size_t i = from;
    // The table header follows the summary line, after a banner.
    for (; i < lines.size(); ++i) {
        std::string t = orvane::strip_ascii(lines[i]);
        if (orvane::starts_with(t, "Time ") && orvane::contains(t, "Signal")) break;
    }
    bool started = false;
    // The first ++i steps over the header. If no header was found, i is already past the end and
    // the loop doesn't run.
    for (++i; i < lines.size(); ++i) {
        std::string t = orvane::strip_ascii(lines[i]);
        if (t.empty()) {
            // Blank lines before the first row are skipped; the first one after a row ends the
            // table.
            if (started) break;
            continue;
        }
        if (t[0] == '-') continue;  // separator rows
        std::istringstream in(t);
        std::vector<std::string> w;
        std::string x;
        while (in >> x) w.push_back(x);
        // A row has at least a time, a signal and, last, its binary value. Anything else means the
        // table is over. "3 \cnt 5 5 00101" gives step 3, signal cnt, bits 00101.
        if (w.size() < 3 || !bit_text(w.back())) break;
        started = true;
        if (w[0] == "init") continue;  // initial register values repeat step 1
        if (!all_digits(w[0])) break;
        TraceRow row;
        row.step = std::stoi(w[0]);
        row.signal = unescape_id(w[1]);
        row.bits = w.back();
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

// A verdict needs its own summary line and no line that contradicts it; everything else is
// Inconclusive with a reason. In k-induction mode the base case alone proves nothing, so the
// induction line is the one looked for.
SatResult read_sat_log(const std::string& log, bool k_induction, int steps) {
    SatResult r;
    std::vector<std::string> lines = orvane::lines_of(log);
    const std::string proven = k_induction ? kInductionProven : base_proven_line(steps);
    size_t fail_at = std::string::npos;
    bool saw_proven = false;
    bool saw_induction_failed = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string t = rstrip(lines[i]);
        // The first failure is kept, since the trace is read from the line after it.
        if (t == kBaseFail && fail_at == std::string::npos) fail_at = i;
        else if (t == proven) saw_proven = true;
        else if (k_induction && t == kInductionFailed) saw_induction_failed = true;
    }
    if (fail_at != std::string::npos && !saw_proven) {
        r.verdict = Verdict::Refuted;
        r.trace = read_trace(lines, fail_at + 1);
        // The failing step is the highest one in the trace. With an empty trace, fail_step keeps
        // its initial value.
        for (const TraceRow& row : r.trace) r.fail_step = std::max(r.fail_step, row.step);
        return r;
    }
    if (saw_proven && fail_at == std::string::npos && !saw_induction_failed) {
        r.verdict = Verdict::Proved;
        return r;
    }
    r.verdict = Verdict::Inconclusive;
    if (fail_at != std::string::npos && saw_proven)
        r.reason = "yosys reported both a proof and a counterexample";
    else if (saw_induction_failed)
        r.reason = "the induction step did not close within " + std::to_string(steps) + " steps";
    else
        r.reason = "yosys printed no summary line for this property";
    return r;
}

// True only if at least one solve found a model and none reported that there is no model. An empty
// log gives false.
bool gold_defined(const std::string& log) {
    bool found = false;
    for (const std::string& line : orvane::lines_of(log)) {
        std::string t = rstrip(line);
        if (t == "SAT solving finished - no model found.") return false;
        if (t == "SAT solving finished - model found:") found = true;
    }
    return found;
}

bool sat_timed_out(const std::string& log) {
    for (const std::string& line : orvane::lines_of(log))
        if (rstrip(line) == "Interrupted SAT solver: TIMEOUT!") return true;
    return false;
}

// Takes the first line that is exactly a number and "objects.", so "0 objects." gives 0, while a
// log without such a line gives nullopt.
std::optional<size_t> selected_count(const std::string& log) {
    for (const std::string& line : orvane::lines_of(log)) {
        std::istringstream in(orvane::strip_ascii(line));
        std::string n, word, rest;
        // Reading a third word must fail, which rules out longer sentences. At most 18 digits are
        // accepted, which always fit in the 64 bits of std::stoull.
        if (in >> n >> word && !(in >> rest) && word == "objects." && all_digits(n) && n.size() < 19)
            return static_cast<size_t>(std::stoull(n));
    }
    return std::nullopt;
}

SatResult read_first_cycle_log(const std::string& log) { return read_seq_log(log, 1); }

// Reads the log of a plain proof over a fixed number of cycles, whose summary lines differ from
// those of temporal induction.
SatResult read_seq_log(const std::string& log, int steps) {
    SatResult r;
    std::vector<std::string> lines = orvane::lines_of(log);
    size_t fail_at = std::string::npos;
    bool proven = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string t = rstrip(lines[i]);
        if (t == "SAT proof finished - model found: FAIL!" && fail_at == std::string::npos) fail_at = i;
        else if (t == "SAT proof finished - no model found: SUCCESS!") proven = true;
    }
    if (fail_at != std::string::npos && !proven) {
        r.verdict = Verdict::Refuted;
        r.trace = read_trace(lines, fail_at + 1);
        // The step reported is the bound passed in, not one taken from the trace. With steps 4,
        // the cycles checked are 0 to 3 and fail_step is 4.
        r.fail_step = steps;
        return r;
    }
    r.verdict = proven && fail_at == std::string::npos ? Verdict::Proved : Verdict::Inconclusive;
    if (r.verdict == Verdict::Inconclusive)
        r.reason = steps == 1 ? "yosys printed no summary line for the first cycle"
                              : "yosys printed no summary line for cycles 0 to " + std::to_string(steps - 1);
    return r;
}

// The error stream is searched before the standard output, and the first error found is returned
// as one line. Without any error the result is empty, which lets the caller word its own message.
std::string yosys_error_text(const std::string& out, const std::string& err) {
    for (const std::string* s : {&err, &out}) {
        std::vector<std::string> lines = orvane::lines_of(*s);
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string t = orvane::strip_ascii(lines[i]);
            // "ERROR: ..." or, for parser errors, "<file>:<line>: ERROR: ...".
            if (!orvane::contains(t, "ERROR:")) continue;
            // Some messages continue on the following indented lines.
            for (size_t j = i + 1; j < lines.size(); ++j) {
                // A continuation must start with white space; an empty or unindented line ends the
                // message.
                if (lines[j].empty() || !std::isspace(static_cast<unsigned char>(lines[j][0]))) break;
                t += " " + orvane::strip_ascii(lines[j]);
            }
            return t;
        }
    }
    return {};
}

// The tag is cut out and a file position before it is kept: "a.sv:3: ERROR: syntax error" becomes
// "a.sv:3: syntax error".
std::string without_error_prefix(const std::string& message) {
    const std::string tag = "ERROR: ";
    if (orvane::starts_with(message, tag)) return message.substr(tag.size());
    size_t at = message.find(": " + tag);
    if (at == std::string::npos) return message;
    return message.substr(0, at + 2) + message.substr(at + 2 + tag.size());
}

// Reads the bits as unsigned, highest first. Working on digits instead of an integer type means no
// width can overflow. Empty text, or any x or z bit, gives "x".
std::string binary_to_decimal(const std::string& bits) {
    if (!bit_text(bits) || bits.find_first_of("xXzZ") != std::string::npos) return "x";
    // Repeated doubling of a decimal digit string.
    std::string dec = "0";
    for (char b : bits) {
        int carry = b == '1' ? 1 : 0;
        // Goes from the last digit to the first so that the carry moves up. For 1010 the value
        // runs 1, 2, 5, 10.
        for (size_t i = dec.size(); i-- > 0;) {
            int d = (dec[i] - '0') * 2 + carry;
            dec[i] = static_cast<char>('0' + d % 10);
            carry = d / 10;
        }
        // The carry is at most 1, since 9 * 2 + 1 is 19, so one new leading digit is enough.
        if (carry) dec.insert(dec.begin(), static_cast<char>('0' + carry));
    }
    return dec;
}

}  // namespace ebmc
