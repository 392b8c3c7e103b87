// The probe: the first stage of a check. It reads the design once and
// dumps what the check is built from (the top module's formal statements
// and instances, the ports of every module, the signals the dotted names
// point to), then what the engine refuses (a flattened design that is no
// circuit, black boxes, state it cannot model, a gate that tells x from a
// value) and its state elements.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <tuple>

#include "admission.hpp"
#include "checker.hpp"
#include "sv_expression.hpp"
#include "text.hpp"

namespace ebmc {

// The file that defines the top module, and a placeholder for each dotted
// name in it (the probe reads the text with placeholders in their place).
void Checker::find_top_module() {
    for (size_t i = 0; i < texts_.size(); ++i) {
        TopModuleScan s = scan_top_module(texts_[i], opt_.top);
        if (s.found) {
            top_file_ = static_cast<int>(i);
            scan_ = std::move(s);
            break;
        }
    }
    if (top_file_ < 0) return;
    for (const DottedName& d : scan_.dotted)
        if (!placeholder_.count(d.name)) placeholder_[d.name] = "__orvane_h" + std::to_string(placeholder_.size());
}

void Checker::probe() {
    if (!placeholder_.empty())
        write_top(rewrite_top_module(texts_[static_cast<size_t>(top_file_)], scan_, placeholder_,
                                     placeholder_decls({}, true)));
    std::ostringstream probe;
    const std::string& T = opt_.top;
    // The frontend's syntax trees too, for the rules on simulation.
    const std::string read = read_files_line();
    probe << "tee -q -o probe_ast.txt read_verilog -dump_ast1" << read.substr(std::strlen("read_verilog")) << "\n"
          << "hierarchy -check -top " << T << "\n"
          << "design -save " << kReadDesign << "\n"
          << "tee -q -o probe_cells.il dump " << T << "/c:*\n"
          << "select i:* o:*\nwrite_rtlil -selected probe_ports.il\nselect -clear\n"
          << "tee -q -o probe_foreign.il dump t:$assert t:$assume %u t:$cover %u t:$live %u t:$fair %u "
          << T << " %d\n"
          << "proc -noopt\n"
          << "tee -q -o probe_input_cells.il dump i:* %ci1 i:* %d\n"
          // The input ports and the connections that name one: all that is
          // read of the modules (which of them drives its own input).
          << "select i:*\nwrite_rtlil -selected probe_modules.il\nselect -clear\n"
          << kFlattenAll << "write_rtlil probe_netlist.il\n";
    if (!placeholder_.empty()) {
        probe << "tee -q -o probe_wires.il dump";
        for (const auto& [name, ph] : placeholder_) probe << " " << T << "/w:" << name;
        probe << "\n";
    }
    // Before the state is mapped (async2sync makes latches $ff).
    probe << "tee -q -o probe_formal_only.il dump";
    for (const std::string& type : orvane::admission::formal_only_cells()) probe << " " << T << "/t:" << type;
    probe << "\n"
          << "setundef -undriven -undef\n"
          << "tee -q -o " << kCircuitLog << " check\n"
          << "tee -q -o probe_boxes.il dump " << T << "/c:* " << T << "/t:$* %d\n"
          << "memory_collect\nmemory_map\nasync2sync\ndffunmap\nopt_clean\n"
          << "tee -q -o probe_state.il dump " << T << "/t:$*dff* " << T << "/t:$*latch* " << T << "/t:$ff "
          << T << "/t:$sr " << T << "/t:$mem* " << T << "/t:$anyinit\n"
          << "tee -q -o probe_init.il dump " << T << "/a:init " << T << "/w:* %i\n"
          // How many cells, and those that touch an input of the top module
          // (the only ones that can use the clock as data).
          << "tee -q -o probe_cell_count.txt select -count " << T << "/c:*\n"
          << "tee -q -o probe_input_users.il dump " << T << "/i:* %x1 " << T << "/c:* %i\n"
          << "tee -q -o probe_case_equality.il dump " << T << "/t:$eqx " << T << "/t:$nex\n"
          // Last, as it changes the design: what would be undefined.
          << "setundef -undef\nsetundef -undriven -anyseq\nsetundef -anyseq\ntee -q -o probe_undefined.il dump " << T
          << "/t:$anyseq " << T << "/t:$anyconst";
    for (const std::string& type : orvane::admission::undefined_sources()) probe << " " << T << "/t:" << type;
    probe << "\n";
    run_yosys(probe.str(), "probe");

    RtlilDump cells = parse_rtlil_dump(read_work("probe_cells.il"));
    RtlilDump ports = parse_rtlil_dump(read_work("probe_ports.il"));
    foreign_formal_ = parse_rtlil_dump(read_work("probe_foreign.il")).cells.size();
    read_formals_and_instances(cells);
    refuse_non_circuits();
    find_clock_and_state(ports);
    check_reset_input();
    find_miter(cells, ports);
    order_and_name_formals();
    choose_shown_signals(ports);
}

void Checker::read_formals_and_instances(const RtlilDump& cells) {
    for (const RtlilCell& c : cells.cells) {
        if (c.type == "$assert" || c.type == "$assume") {
            Formal f{c.name, "", parse_src(c.src)};
            (c.type == "$assert" ? props_ : assumes_).push_back(f);
        } else if (!c.type.empty() && (c.type[0] == '\\' || orvane::starts_with(c.type, "$paramod"))) {
            instances_.push_back({unescape_id(c.name), c.type});
        }
    }
}

// A loop, two drivers of one bit, an input that the design drives itself
// (which ties the check to one value of it); a black box would be a free
// function.
void Checker::refuse_non_circuits() {
    std::string why = orvane::admission::no_circuit_problem(
        orvane::admission::read_check_log(read_work(kCircuitLog)), read_work("probe_input_cells.il"),
        read_work("probe_modules.il"), read_work("probe_netlist.il"), "\\" + opt_.top, "the design");
    if (!why.empty()) fail(map_aliases(why));
    RtlilDump boxes = parse_rtlil_dump(read_work("probe_boxes.il"));
    if (!boxes.cells.empty())
        fail("instance " + unescape_id(boxes.cells[0].name) + " of " + unescape_id(boxes.cells[0].type) +
             " stays a black box after flattening; the engine checks circuits only");
}

void Checker::find_clock_and_state(const RtlilDump& ports) {
    const std::string& T = opt_.top;
    std::set<std::string> top_inputs;
    for (const RtlilWire& w : ports.wires) {
        if (w.module != "\\" + T) continue;
        if (w.is_output) top_outputs_.push_back(unescape_id(w.name));
        if (!w.is_input) continue;
        top_inputs.insert(unescape_id(w.name));
        top_inputs_.push_back({unescape_id(w.name), w.width});
    }
    RtlilDump state = parse_rtlil_dump(read_work("probe_state.il"));
    const std::optional<size_t> count = selected_count(read_work("probe_cell_count.txt"));
    if (!count) fail("yosys printed no cell count in the probe");
    cell_count_ = *count;
    ClockInfo clock = find_clock(state, top_inputs, parse_rtlil_dump(read_work("probe_input_users.il")));
    if (!clock.problem.empty()) fail(clock.problem);
    clock_ = clock.clock;
    stateless_ = state.cells.empty();
    plain_state_ = parse_rtlil_dump(read_work("probe_init.il")).wires.empty() &&
                   std::all_of(state.cells.begin(), state.cells.end(),
                               [](const RtlilCell& c) { return c.type == "$dff" || c.type == "$ff"; });
    defined_ = stateless_ && parse_rtlil_dump(read_work("probe_undefined.il")).cells.empty();
    for (const RtlilCell& c : parse_rtlil_dump(read_work("probe_formal_only.il")).cells)
        has_initstate_ = has_initstate_ || c.type == "$initstate";
}

// The reset that --reset holds must be a 1-bit input of the top module
// (yosys would set any wire of that name, or fail to parse a missing one).
void Checker::check_reset_input() const {
    if (!reset_) return;
    std::vector<std::string> names;
    for (const PortInfo& in : top_inputs_) {
        if (in.name == reset_->signal) {
            if (in.width != 1)
                fail("--reset " + *opt_.reset_expr + ": input " + in.name + " of module " + opt_.top + " is " +
                     std::to_string(in.width) + " bits wide; the reset must be a 1-bit input");
            return;
        }
        names.push_back(in.name);
    }
    fail("--reset " + *opt_.reset_expr + ": module " + opt_.top + " has no input " + reset_->signal + " (its inputs: " +
         (names.empty() ? std::string("none") : orvane::join(names, ", ")) + ")");
}

// Instances named gold and gate make the top module a miter, checked
// three-valued; their modules must have the same ports, all connected.
void Checker::find_miter(const RtlilDump& cells, const RtlilDump& ports) {
    const Instance* gold_inst = nullptr;
    const Instance* gate_inst = nullptr;
    for (const Instance& in : instances_) {
        if (in.name == "gold") gold_inst = &in;
        if (in.name == "gate") gate_inst = &in;
    }
    if (!gold_inst || !gate_inst) return;
    std::string why = instance_port_problem(ports, gold_inst->type, gate_inst->type);
    if (!why.empty()) fail(why);
    why = gate_simulation_problem(read_work("probe_ast.txt"), gate_inst->type);
    if (!why.empty()) fail(map_aliases(why));
    for (const RtlilCell& c : cells.cells) {
        if (c.name != "\\gold" && c.name != "\\gate") continue;
        why = unconnected_port_problem(ports, c);
        if (!why.empty()) fail(why);
    }
    miter_ = true;
    same_module_ = gold_inst->type == gate_inst->type;
    auto in_gate = [](const RtlilCell& c) {
        return orvane::starts_with(c.name, "$flatten\\gate.") || orvane::starts_with(c.name, "\\gate.");
    };
    // Case equality inside the gate tells an unknown value from a known
    // one: no circuit can, and the free values of the gate would lose
    // their meaning.
    for (const RtlilCell& c : parse_rtlil_dump(read_work("probe_case_equality.il")).cells)
        if (in_gate(c))
            fail("the gate compares with === or !== (cell " + map_aliases(unescape_id(c.name)) +
                 "), which no circuit can: hardware cannot tell an unknown value from a known one");
    // So are the cells of formal checks that no circuit has.
    for (const RtlilCell& c : parse_rtlil_dump(read_work("probe_formal_only.il")).cells)
        if (in_gate(c))
            fail("the gate uses " + c.type + " (cell " + map_aliases(unescape_id(c.name)) + "), " +
                 orvane::admission::formal_only_cell_text(c.type) + ", which no circuit has");
    for (const RtlilWire& w : ports.wires)
        if (w.module == gold_inst->type && w.is_output && is_escapable(unescape_id(w.name)))
            gold_outputs_.push_back(unescape_id(w.name)), gold_output_widths_.push_back(w.width);
}

// Source order; statements from one place (a generate loop) in the order
// yosys created them (the number that ends a private name). Each gets its
// label: the statement's own, or assert.<k>.
void Checker::order_and_name_formals() {
    auto serial = [](const std::string& cell) {
        size_t d = cell.rfind('$');
        if (cell.empty() || cell[0] != '$' || d == std::string::npos || d + 1 >= cell.size() ||
            cell.find_first_not_of("0123456789", d + 1) != std::string::npos)
            return -1L;
        return std::strtol(cell.c_str() + d + 1, nullptr, 10);
    };
    auto by_pos = [&](const Formal& a, const Formal& b) {
        return std::make_tuple(a.pos.file, a.pos.line, a.pos.col, serial(a.cell), a.cell) <
               std::make_tuple(b.pos.file, b.pos.line, b.pos.col, serial(b.cell), b.cell);
    };
    std::stable_sort(props_.begin(), props_.end(), by_pos);
    std::stable_sort(assumes_.begin(), assumes_.end(), by_pos);
    auto name_formals = [](std::vector<Formal>& v, const char* kind) {
        for (size_t k = 0; k < v.size(); ++k) {
            Formal& f = v[k];
            if (f.cell.size() > 1 && f.cell[0] == '\\') {
                f.label = f.cell.substr(1);
                if (!script_safe(f.label, ".[]"))
                    fail("unsupported " + std::string(kind) + " label '" + printable(f.label) +
                         "' (use a plain identifier)");
            } else {
                if (!script_safe(f.cell, ".:[]-/"))
                    fail("unsupported " + std::string(kind) + " name '" + printable(f.cell) + "'");
                f.label = std::string(kind) + "." + std::to_string(k + 1);
            }
        }
    };
    name_formals(props_, "assert");
    name_formals(assumes_, "assume");
}

// Dotted names: only those that start with an instance of the top module
// are hierarchical; each must name a signal inside it. Returns the signal
// of each, for its placeholder's declaration.
std::map<std::string, RtlilWire> Checker::bind_dotted_names() {
    std::map<std::string, RtlilWire> widths;
    if (placeholder_.empty()) return widths;
    std::set<std::string> inst_names;
    for (const Instance& in : instances_) inst_names.insert(in.name);
    std::map<std::string, RtlilWire> found;
    for (const RtlilWire& w : parse_rtlil_dump(read_work("probe_wires.il")).wires) found[unescape_id(w.name)] = w;
    for (const auto& [name, ph] : placeholder_) {
        std::string head = name.substr(0, name.find('.'));
        if (!inst_names.count(head)) continue;  // not hierarchical (a struct member, say)
        auto w = found.find(name);
        if (w == found.end())
            fail("hierarchical name '" + name + "' in module " + opt_.top + " does not name a signal of instance '" +
                 head + "'");
        widths[name] = w->second;
        resolved_[name] = ph;
        bound_names_.push_back({name, w->second.width});
    }
    return widths;
}

// Signals shown in a counterexample: top-level ports (-show-inputs,
// -show-outputs) and the output ports of each instance.
void Checker::choose_shown_signals(const RtlilDump& ports) {
    std::map<std::string, std::vector<std::string>> outputs_of;
    for (const RtlilWire& w : ports.wires)
        if (w.is_output) outputs_of[w.module].push_back(unescape_id(w.name));
    for (const Instance& in : instances_) {
        if (!orvane::is_plain_identifier(in.name)) continue;
        for (const std::string& p : outputs_of[in.type])
            if (orvane::is_plain_identifier(p)) shown_.push_back(in.name + "." + p);
    }
}

}  // namespace ebmc
