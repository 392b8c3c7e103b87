// The report on standard output: header, bound names and assumptions, one
// verdict per property with its counterexample, the summary line; and the
// exit status that goes with it.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <tuple>

#include "checker.hpp"
#include "text.hpp"

namespace ebmc {

// The trace as reported: the reset shown in cycle 0 where it was held.
std::vector<TraceRow> Checker::full_trace(const SatResult& r) const {
    std::vector<TraceRow> rows = r.trace;
    if (reset_) {
        bool have = std::any_of(rows.begin(), rows.end(), [&](const TraceRow& t) {
            return t.step == 1 && t.signal == reset_->signal;
        });
        if (!have) rows.push_back({1, reset_->signal, std::to_string(reset_->active_value)});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const TraceRow& a, const TraceRow& b) {
        return std::tie(a.step, a.signal) < std::tie(b.step, b.signal);
    });
    return rows;
}

// The rows a counterexample lists: in a miter, the outputs of gold and gate
// only in the cycles where a bit the gold defines differs in the gate (the
// cycles where they agree, or where the gold's value is a don't-care, say
// nothing); everything else, and everything with --all-signals, always.
std::vector<TraceRow> Checker::shown_trace(const SatResult& r) const {
    std::vector<TraceRow> rows = full_trace(r);
    if (opt_.all_signals || !miter_) return rows;
    std::map<std::pair<int, std::string>, std::string> bits;
    for (const TraceRow& t : rows) bits[{t.step, t.signal}] = t.bits;
    auto differs = [&](int step, const std::string& port) {
        auto g = bits.find({step, "gold." + port}), t = bits.find({step, "gate." + port});
        if (g == bits.end() || t == bits.end()) return true;  // nothing to compare it with: shown
        const std::string &gb = g->second, &tb = t->second;
        if (gb.size() != tb.size()) return true;
        for (size_t i = 0; i < gb.size(); ++i)
            if ((gb[i] == '0' || gb[i] == '1') && tb[i] != gb[i]) return true;
        return false;
    };
    std::vector<TraceRow> out;
    for (const TraceRow& t : rows) {
        const bool paired = orvane::starts_with(t.signal, "gold.") || orvane::starts_with(t.signal, "gate.");
        if (!paired || differs(t.step, t.signal.substr(5))) out.push_back(t);
    }
    return out;
}

// Engine, mode, reset, the dotted names bound and the assumptions applied.
void Checker::report_header(std::ostream& o) const {
    const std::string& T = opt_.top;
    o << "EBMC stand-in: yosys sat (" << yosys_ << "), top module " << T << "\n";
    if (opt_.k_induction)
        o << "Mode: k-induction, bound " << opt_.bound << " (induction length up to " << opt_.bound + 1 << ")\n";
    else
        o << "Mode: bounded model checking, bound " << opt_.bound << " (cycles 0 to " << opt_.bound << ")\n";
    if (reset_) o << "Reset: " << reset_->signal << " held at " << reset_->active_value << " in cycle 0\n";
    else o << "Reset: none\n";
    o << "Hierarchical names bound: " << bound_names_.size() << "\n";
    for (const auto& [name, width] : bound_names_)
        o << "  " << name << " -> " << width << "-bit signal " << name << "\n";
    o << "Assumptions applied: " << assumes_.size() << "\n";
    for (const Formal& a : assumes_)
        o << "  [" << T << "." << a.label << "] (" << location(a.pos) << ") " << source_text(a.pos) << "\n";
    o << "Formal statements of other modules ignored: " << foreign_formal_ << "\n";
    o << "Properties: " << props_.size() << "\n";
}

// One property's verdict line, with its reason or its counterexample.
void Checker::report_verdict(std::ostream& o, const Formal& p, const SatResult& r) const {
    const std::string& T = opt_.top;
    o << "[" << T << "." << p.label << "] assert (" << location(p.pos) << "): ";
    if (r.verdict == Verdict::Proved) {
        o << "PROVED";
        if (!opt_.k_induction) o << " up to bound " << opt_.bound;
        o << "\n";
        return;
    }
    if (r.verdict == Verdict::Inconclusive) {
        o << "INCONCLUSIVE\n  reason: " << r.reason << "\n";
        return;
    }
    o << "REFUTED\n";
    o << "Counterexample for [" << T << "." << p.label << "], failing in cycle " << (r.fail_step > 0 ? r.fail_step - 1 : 0)
      << ":\n";
    for (const TraceRow& t : shown_trace(r))
        o << "  cycle " << t.step - 1 << ": " << printable(t.signal) << " = " << t.bits.size() << "'b" << t.bits << " ("
          << binary_to_decimal(t.bits) << ")\n";
    o << "Replayed in simulation from cycle 0: " << printable(r.replayed) << "\n";
}

int Checker::report(const std::vector<SatResult>& results) {
    std::ostringstream o;
    report_header(o);
    o << "\n** Results:\n";
    bool any_refuted = false, any_open = props_.empty();
    for (size_t k = 0; k < props_.size(); ++k) {
        report_verdict(o, props_[k], results[k]);
        any_refuted = any_refuted || results[k].verdict == Verdict::Refuted;
        any_open = any_open || results[k].verdict == Verdict::Inconclusive;
    }
    o << "\n";
    int code = kExitProved;
    if (any_refuted) {
        o << "VERIFICATION FAILED\n";
        code = kExitRefuted;
    } else if (any_open) {
        if (props_.empty()) o << "No properties in module " << opt_.top << "\n";
        o << "VERIFICATION INCONCLUSIVE\n";
        code = kExitInconclusive;
    } else {
        o << "VERIFICATION SUCCESSFUL\n";
    }
    std::cout << o.str() << std::flush;
    return code;
}

}  // namespace ebmc
