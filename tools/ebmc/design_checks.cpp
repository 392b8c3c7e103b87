// What the engine refuses to check because its model would not be the
// design: state elements of other kinds than flip-flops on one clock, a
// miter whose gold and gate instances have different ports, a netlist that
// is no circuit, and a gate instance that simulates otherwise than it
// synthesises.
#include <set>

#include "admission.hpp"
#include "engine.hpp"
#include "simulation.hpp"
#include "text.hpp"
#include "yosys_ast.hpp"

namespace ebmc {

ClockInfo find_clock(const RtlilDump& state, const std::set<std::string>& top_inputs, const RtlilDump& cells) {
    ClockInfo info;
    std::set<std::string> clocks;
    std::set<std::string> edges;
    for (const RtlilCell& c : state.cells) {
        if (c.type == "$ff") continue;  // a latch, after async2sync: stepped with every cycle
        if (c.type != "$dff") {
            info.problem = "state element " + unescape_id(c.name) + " of type " + c.type + " is not supported";
            return info;
        }
        clocks.insert(c.connection("\\CLK"));
        std::string pol = c.parameter("\\CLK_POLARITY");
        edges.insert(pol == "0" || pol == "1'0" ? "negedge" : "posedge");
    }
    if (clocks.empty()) return info;
    if (clocks.size() > 1) {
        std::vector<std::string> names;
        for (const std::string& s : clocks) names.push_back(unescape_id(s));
        info.problem = "flip-flops on " + std::to_string(clocks.size()) + " clocks (" + orvane::join(names, ", ") +
                       "); the engine models one clock";
        return info;
    }
    const std::string clk = *clocks.begin();
    if (clk.size() < 2 || clk[0] != '\\' || clk.find(' ') != std::string::npos ||
        !top_inputs.count(unescape_id(clk))) {
        info.problem = "flip-flops clocked by " + clk + ", which is no input of the top module";
        return info;
    }
    if (edges.size() > 1) {
        info.problem = "flip-flops on both edges of " + unescape_id(clk) + "; the engine models one edge";
        return info;
    }
    // Every cycle is one clock edge: a clock that is also a data signal would
    // be read as a free input by the model.
    for (const RtlilCell& c : cells.cells) {
        for (const auto& [port, sig] : c.connections) {
            if (c.type == "$dff" && port == "\\CLK") continue;
            for (const std::string& n : orvane::rtlil::wire_names(sig)) {
                if (n != clk) continue;
                info.problem = "the clock " + unescape_id(clk) + " is also used as data (cell " + unescape_id(c.name) +
                               ", port " + unescape_id(port) + "); the engine models it as the clock only";
                return info;
            }
        }
    }
    info.clock = unescape_id(clk);
    return info;
}

std::string instance_port_problem(const RtlilDump& ports, const std::string& gold_type,
                                  const std::string& gate_type) {
    std::vector<RtlilWire> gold, gate;
    for (const RtlilWire& w : ports.wires) {
        if (w.module == gold_type) gold.push_back(w);
        if (w.module == gate_type) gate.push_back(w);
    }
    std::string diff = orvane::admission::port_difference(gold, gate);
    if (diff.empty()) return {};
    return "the gate instance (" + unescape_id(gate_type) + ") has other ports than the gold instance (" +
           unescape_id(gold_type) + "): " + diff;
}

std::string unconnected_port_problem(const RtlilDump& ports, const RtlilCell& instance) {
    std::vector<std::string> open;
    for (const RtlilWire& w : ports.wires)
        if (w.module == instance.type && (w.is_input || w.is_output) && instance.connection(w.name).empty())
            open.push_back(unescape_id(w.name));
    if (open.empty()) return {};
    return "the miter leaves port" + std::string(open.size() > 1 ? "s " : " ") + orvane::join(open, ", ") +
           " of instance " + unescape_id(instance.name) +
           " unconnected: every input must be driven and every output compared";
}

// The gate instance's module as the syntax trees name it: "\\m", also for a
// derived "$paramod\\m\\W=8" or "$paramod$1f2e\\m".
std::string written_module_name(const std::string& type) {
    if (!orvane::starts_with(type, "$paramod")) return type;
    size_t b = type.find('\\');
    if (b == std::string::npos) return type;
    size_t e = type.find('\\', b + 1);
    return type.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The customer simulates the gate, and a proof of the miter speaks of what
// yosys synthesises; the gold and a design of plain properties are the
// customer's own and are read as synthesis reads them.
std::string gate_simulation_problem(const std::string& syntax_trees, const std::string& gate_type) {
    return orvane::simulation::mismatch(orvane::yosys_ast::read_dumps(syntax_trees), {written_module_name(gate_type)},
                                        "the gate");
}

}  // namespace ebmc
