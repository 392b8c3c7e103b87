// The audit captures as evidence of a refutation. Each capture is one more
// engine run on the iteration's miter; a counterexample that the engine
// replayed there is as final as one of the host's check: the gate is wrong,
// whatever the bounded check said. Only the engine's own lines count (the
// engine copies nothing a design prints to its output): after "** Results:"
// a verdict line "[<property>] assert (...): REFUTED", its counterexample
// "Counterexample for [<property>], failing in cycle <K>:", the line
// "Replayed in simulation from cycle 0: ...", the closing "VERIFICATION
// FAILED", and the exit status 10 that goes with them.
#include "files.hpp"
#include "formal_check.hpp"
#include "regex.hpp"
#include "text.hpp"

namespace orvane::formal {

namespace {

// Lines of a counterexample kept for the proposer's feedback.
constexpr size_t kCexLines = 40;

std::optional<AuditRefutation> refutation_in(const std::string& out, const std::string& label) {
    static const Regex verdict(R"(^\[(\S+)\] assert \(.*\): REFUTED$)");
    static const Regex counterexample(R"(^Counterexample for \[(\S+)\], failing in cycle (\d+):$)");
    const std::vector<std::string> lines = lines_of(out);
    size_t i = 0;
    while (i < lines.size() && lines[i] != "** Results:") ++i;
    if (i == lines.size()) return std::nullopt;
    std::string last;
    for (const std::string& l : lines)
        if (!strip_ascii(l).empty()) last = strip_ascii(l);
    if (last != "VERIFICATION FAILED") return std::nullopt;
    for (++i; i + 1 < lines.size(); ++i) {
        auto v = verdict.match(lines[i]);
        if (!v) continue;
        auto c = counterexample.match(lines[i + 1]);
        if (!c || c->group(1) != v->group(1)) continue;
        std::vector<std::string> trace = {lines[i + 1]};
        size_t j = i + 2;
        for (; j < lines.size() && starts_with(lines[j], "  cycle "); ++j)
            if (trace.size() < kCexLines) trace.push_back(lines[j]);
        const std::string replay_head = "Replayed in simulation from cycle 0: ";
        if (j == lines.size() || !starts_with(lines[j], replay_head)) continue;
        AuditRefutation r;
        r.label = label;
        r.property = v->group(1);
        r.cycle = c->group(2);
        r.replay = lines[j].substr(replay_head.size());
        r.counterexample = join(trace, "\n");
        return r;
    }
    return std::nullopt;
}

}  // namespace

std::optional<AuditRefutation> capture_refutation(const FormalRun& run, const std::string& label) {
    const std::string base = pyx::fspath(run.sec_work()) + "/ebmc_" + label;
    std::optional<std::string> code = read_file(base + ".exitcode");
    if (!code || strip_ascii(*code) != "10") return std::nullopt;
    std::optional<std::string> out = read_file(base + ".stdout");
    if (!out) return std::nullopt;
    return refutation_in(*out, label);
}

py::str audit_reason(const AuditRefutation& r, const FormalRun& run) {
    return py::str("the EBMC audit capture " + r.label + " refuted the gate: [" + r.property + "] fails in cycle " +
                   r.cycle + " (replayed in simulation from cycle 0: " + r.replay +
                   "), though the bounded check at bound " + std::string(py::str(run.bound)) +
                   " found no counterexample; a refutation is final");
}

}  // namespace orvane::formal
