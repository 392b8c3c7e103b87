// Replaying a counterexample: a harness that drives the top module's inputs
// with the trace's values cycle by cycle from power-up, simulated by yosys
// `sim`, and the reading of the VCD file it writes. A refutation stands only
// when the simulation shows it (Checker::replay).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "checker.hpp"
#include "text.hpp"

namespace ebmc {

using orvane::rtlil::words;

std::string replay_harness(const std::string& top, const std::string& clock, const std::vector<PortInfo>& inputs,
                           const std::vector<TraceRow>& trace, int cycles) {
    // cycle -> input -> bits
    std::map<int, std::map<std::string, std::string>> at;
    for (const TraceRow& r : trace) at[r.step - 1][r.signal] = r.bits;
    std::ostringstream v;
    v << "module " << kReplayTop << "(input " << kReplayClock << ");\n"
      << "  reg [31:0] __orvane_step = 0;\n"
      << "  always @(posedge " << kReplayClock << ") __orvane_step <= __orvane_step + 1;\n";
    std::vector<const PortInfo*> driven;
    for (const PortInfo& in : inputs) {
        if (in.name == clock) continue;
        driven.push_back(&in);
        v << "  reg [" << in.width - 1 << ":0] " << verilog_name(in.name) << ";\n";
    }
    v << "  always @(*) begin\n";
    for (const PortInfo* in : driven) v << "    " << verilog_name(in->name) << " = " << in->width << "'bx;\n";
    v << "    case (__orvane_step)\n";
    for (int c = 0; c < cycles; ++c) {
        v << "      " << c << ": begin";
        for (const PortInfo* in : driven) {
            auto it = at[c].find(in->name);
            if (it != at[c].end() && static_cast<int>(it->second.size()) == in->width)
                v << " " << verilog_name(in->name) << " = " << in->width << "'b" << it->second << ";";
        }
        v << " end\n";
    }
    v << "      default: ;\n    endcase\n  end\n"
      << "  " << top << " " << kReplayDut << "(";
    bool first = true;
    for (const PortInfo& in : inputs) {
        v << (first ? "" : ", ") << "." << verilog_name(in.name) << "("
          << (in.name == clock ? std::string(kReplayClock) : verilog_name(in.name)) << ")";
        first = false;
    }
    v << ");\nendmodule\n";
    return v.str();
}

VcdValues read_vcd(const std::string& text, int cycles) {
    // identifier -> names; values sampled after each rising edge (time 10*c)
    std::map<std::string, std::vector<std::string>> names_of;
    std::map<std::string, std::string> current;
    VcdValues out;
    long time = 0;
    int next_cycle = 0;
    auto sample_until = [&](long t) {
        // Every cycle whose sample time lies before t takes the current values.
        while (next_cycle < cycles && static_cast<long>(next_cycle) * 10 < t) {
            for (const auto& [id, value] : current) {
                for (const std::string& n : names_of[id]) {
                    out[n].resize(static_cast<size_t>(cycles));
                    out[n][static_cast<size_t>(next_cycle)] = value;
                }
            }
            ++next_cycle;
        }
    };
    bool in_header = true;
    for (const std::string& raw : orvane::lines_of(text)) {
        std::string line = orvane::strip_ascii(raw);
        if (line.empty()) continue;
        if (in_header) {
            std::vector<std::string> w = words(line);
            if (w.size() >= 5 && w[0] == "$var") names_of[w[3]].push_back(w[4]);
            if (w[0] == "$enddefinitions") in_header = false;
            continue;
        }
        if (line[0] == '#') {
            long t = std::strtol(line.c_str() + 1, nullptr, 10);
            sample_until(t);
            time = t;
            continue;
        }
        if (line[0] == 'b' || line[0] == 'B') {
            std::vector<std::string> w = words(line.substr(1));
            if (w.size() == 2) current[w[1]] = w[0];
        } else if (line.size() >= 2 && std::string("01xXzZ").find(line[0]) != std::string::npos) {
            current[line.substr(1)] = std::string(1, line[0]);
        }
    }
    sample_until(time + 1);
    return out;
}

char signal_bit(const VcdValues& values, const std::string& sigspec, int cycle) {
    std::string s = orvane::strip_ascii(sigspec);
    if (s == "1'1") return '1';
    if (s == "1'0") return '0';
    if (s == "1'x") return 'x';
    std::string name = s;
    int index = -1;
    size_t sp = s.find(' ');
    if (sp != std::string::npos) {
        name = s.substr(0, sp);
        std::string sel = orvane::strip_ascii(s.substr(sp));
        if (sel.size() < 3 || sel.front() != '[' || sel.back() != ']' ||
            sel.find_first_not_of("0123456789", 1) != sel.size() - 1)
            return '?';
        index = std::atoi(sel.c_str() + 1);
    }
    // VCD names: a public \w is written w, a private $w as \$w.
    std::string vcd = !name.empty() && name[0] == '\\' ? name.substr(1) : "\\" + name;
    auto it = values.find(vcd);
    if (it == values.end() || cycle < 0 || static_cast<size_t>(cycle) >= it->second.size()) return '?';
    const std::string& bits = it->second[static_cast<size_t>(cycle)];
    if (bits.empty()) return '?';
    if (index < 0) return bits.size() == 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(bits[0]))) : '?';
    if (static_cast<size_t>(index) >= bits.size()) return '0';  // a leading zero VCD left out
    return static_cast<char>(std::tolower(static_cast<unsigned char>(bits[bits.size() - 1 - static_cast<size_t>(index)])));
}

std::string padded_bits(const VcdValues& values, const std::string& name, int cycle, int width) {
    auto it = values.find(name);
    if (it == values.end() || cycle < 0 || static_cast<size_t>(cycle) >= it->second.size()) return {};
    std::string bits = it->second[static_cast<size_t>(cycle)];
    for (char& c : bits) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (static_cast<int>(bits.size()) < width) {
        // VCD drops leading zeros; an x or z leading bit extends as itself.
        char fill = !bits.empty() && (bits[0] == 'x' || bits[0] == 'z') ? bits[0] : '0';
        bits.insert(bits.begin(), static_cast<size_t>(width) - bits.size(), fill);
    }
    return bits;
}

// A refutation stands only when simulating the design (yosys sim, every
// register at its initial value or x) from cycle 0 with the trace's inputs
// and reset shows it: the assertion fails in the failing cycle and, for a
// miter, an output bit that the gold defines differs in the gate. Anything
// else makes the verdict INCONCLUSIVE, with the reason.
void Checker::replay(size_t k, SatResult& r) {
    std::string shown;
    try {
        shown = replay_run(k, r);
    } catch (const Failure& f) {
        r.verdict = Verdict::Inconclusive;
        r.reason = "the counterexample could not be replayed in simulation: " + f.message;
        return;
    }
    if (orvane::starts_with(shown, "!")) {
        r.verdict = Verdict::Inconclusive;
        r.reason = "the counterexample the solver found does not replay in simulation from cycle 0 (" +
                   shown.substr(1) + "): no refutation";
        r.trace.clear();
        return;
    }
    r.replayed = shown;
}

// What the simulation showed in the failing cycle; a text starting with '!'
// when it did not show the refutation.
std::string Checker::replay_run(size_t k, const SatResult& r) {
    const std::string& T = opt_.top;
    const int fail = r.fail_step - 1;
    for (const PortInfo& in : top_inputs_)
        if (!is_escapable(in.name)) return "!input " + printable(in.name) + " cannot be driven by name";
    const std::string harness = "replay_" + std::to_string(k) + ".sv";
    orvane::atomic_write(dir_ + "/" + harness, replay_harness(T, clock_, top_inputs_, full_trace(r), fail + 1), false);
    const std::string prop = "__orvane_p" + std::to_string(k);
    const std::string dut = std::string(kReplayDut) + ".";
    std::ostringstream s;
    // The design as read (the probe's copy, unless dotted names were put
    // back since), with the harness around it.
    if (placeholder_.empty())
        s << "design -load " << kReadDesign << "\nread_verilog -sv " << harness << "\n";
    else
        s << "design -reset\n" << read_files_line() << " " << harness << "\n";
    s << "hierarchy -check -top " << kReplayTop << "\n"
      << "cd " << T << "\nrename " << rename_name(props_[k]) << " "
      << prop << "\ncd ..\nproc -noopt\n" << kFlattenAll;
    if (!resolved_.empty()) {
        s << "cd " << kReplayTop << "\n";
        for (const auto& [name, ph] : resolved_) s << "connect -set " << dut << ph << " " << dut << name << "\n";
        s << "cd ..\n";
    }
    // Unused nets go first: sim -a stops on a net of no bits (the compare
    // of a casez item whose bits are all wildcards).
    s << "opt_clean\n"
      << "tee -q -o replay_prop.il dump " << kReplayTop << "/c:" << dut << prop << "\n"
      << "sim -clock " << kReplayClock << " -n " << fail + 1 << " -a -vcd replay.vcd " << kReplayTop << "\n";
    run_yosys(s.str(), "replay");

    RtlilDump cell = parse_rtlil_dump(read_work("replay_prop.il"));
    if (cell.cells.size() != 1) return "!the assertion was not found in the simulated design";
    VcdValues v = read_vcd(read_work("replay.vcd"), fail + 1);
    const char en = signal_bit(v, cell.cells[0].connection("\\EN"), fail);
    const char a = signal_bit(v, cell.cells[0].connection("\\A"), fail);
    if (en == '?' || a == '?') return "!the assertion's signals were not simulated";
    if (en == '0' || a == '1') return "!the assertion holds in cycle " + std::to_string(fail);
    std::string shown = "the assertion fails in cycle " + std::to_string(fail);
    if (!miter_) return shown;
    // Every output with a bit that the gold defines and the gate does not
    // match, with all such bits (most significant first).
    std::vector<std::string> differing;
    for (size_t i = 0; i < gold_outputs_.size(); ++i) {
        const std::string& o = gold_outputs_[i];
        const int w = gold_output_widths_[i];
        std::string g = padded_bits(v, dut + "gold." + o, fail, w), t = padded_bits(v, dut + "gate." + o, fail, w);
        if (g.empty() || t.empty()) continue;
        std::vector<std::string> bits;
        for (int b = 0; b < w; ++b) {
            char gb = g[static_cast<size_t>(b)], tb = t[static_cast<size_t>(b)];
            if ((gb == '0' || gb == '1') && tb != gb) bits.push_back(std::to_string(w - 1 - b));
        }
        if (bits.empty()) continue;
        std::string list = bits.back();
        if (bits.size() > 1)
            list = orvane::join(std::vector<std::string>(bits.begin(), bits.end() - 1), ", ") + " and " + bits.back();
        differing.push_back("gold." + o + " = " + std::to_string(w) + "'b" + g + " and gate." + o + " = " +
                            std::to_string(w) + "'b" + t + ": " + (bits.size() > 1 ? "bits " : "bit ") + list +
                            ", defined in the gold, " + (bits.size() > 1 ? "differ" : "differs"));
    }
    if (differing.empty()) return "!no output bit that the gold defines differs in the gate in cycle " + std::to_string(fail);
    return shown + ", where " + orvane::join(differing, "; where ");
}

}  // namespace ebmc
