/*
 * Decides whether a gate may be compared with its gold at all, by having yosys read both and
 * judging the files it leaves in a scratch directory. admit first asks which tops have parameters,
 * then runs one script that preprocesses the gate under several define sets and elaborates and
 * inspects the two sides. The "gold" and "gate" tags tie the files written by elaborate and
 * inspect to the checks in side_problem. Checks run in a fixed order and the first finding becomes
 * the reason; the admitted status is set after the last of them.
 */
#include "admission.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "circuit.hpp"
#include "clock.hpp"
#include "files.hpp"
#include "rtlil_dump.hpp"
#include "simulation.hpp"
#include "text.hpp"
#include "yosys_ast.hpp"

namespace orvane::admission {

namespace {

// Flatten everything: keep_hierarchy would leave a submodule a black box.
const char* const kFlattenAll = "setattr -mod -unset keep_hierarchy\nsetattr -unset keep_hierarchy\nflatten\n";

// These are yosys selection patterns, not exact type names. inspect uses them twice: to find state
// on the combinational road, and to list cells that may start undefined.
const char* const kFlipFlops[] = {"$*dff*", "$*latch*", "$sr", "$ff", "$mem*", "$anyinit"};

// The casts to unsigned char matter: the ctype functions are undefined for negative values, which
// a plain char can hold for non-ASCII bytes. A '$' is accepted after the first character but not
// as the first.
bool plain_identifier(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return false;
    return true;
}

// `ast_log`: the file that keeps the syntax trees the frontend prints, or null.
std::string read_command(const Request& rq, const std::vector<std::string>& files, const Reading& reading,
                         const char* ast_log = nullptr) {
    // With ast_log the command is wrapped in tee, which stores the printed syntax trees in that
    // file; -q keeps them off yosys's own output.
    std::string s = ast_log ? std::string("tee -q -o ") + ast_log + " read_verilog -sv -dump_ast1" : "read_verilog -sv";
    if (*reading.flags) s += std::string(" ") + reading.flags;
    if (!rq.include_flags.empty()) s += " " + rq.include_flags;
    for (const std::string& f : files) s += " \"" + f + "\"";
    return s + "\n";
}

std::string read_command(const Request& rq, const std::string& file, const Reading& reading,
                         const char* ast_log = nullptr) {
    return read_command(rq, std::vector<std::string>{file}, reading, ast_log);
}

// The dependency files, then the side's own file.
std::string read_side(const Request& rq, const Side& side, const Reading& reading) {
    return (rq.dep_files.empty() ? std::string() : read_command(rq, rq.dep_files, reading)) +
           read_command(rq, side.file, reading);
}

// The commands that read one side under one reading and elaborate it.
std::string elaborate(const Request& rq, const Side& side, const Reading& reading, const char* modules_file,
                      bool takes_parameters, const char* tag, const char* ast_log = nullptr) {
    std::ostringstream s;
    // The dependency files first (their modules are listed apart from the
    // side's own), then the side's file.
    if (!rq.dep_files.empty()) {
        // The listing taken here holds the dependency modules alone. The later one holds these
        // plus the side's own, and admit subtracts the first from the second.
        s << read_command(rq, rq.dep_files, reading);
        if (modules_file) s << "tee -q -o " << tag << "_dep_modules.txt ls\n";
    }
    // The syntax tree log goes with the side's own file, so the simulation check gets no trees
    // from the dependency files.
    s << read_command(rq, side.file, reading, ast_log);
    if (modules_file) s << "tee -q -o " << modules_file << " ls\n";
    // Overrides are set before hierarchy runs, since that is where the top is elaborated with its
    // parameter values and port widths become fixed.
    if (takes_parameters)
        for (const auto& [name, value] : rq.parameters)
            s << "chparam -set " << name << " " << value << " " << side.top << "\n";
    // proc turns processes into multiplexers and registers. Without it the later selections by
    // cell type would miss logic that is still inside always blocks.
    s << "hierarchy -check -top " << side.top << "\nproc\n";
    // Every module, before flattening merges a port with what drives it.
    s << "tee -q -o " << tag << "_input_cells.il dump i:* %ci1 i:* %d\nwrite_rtlil " << tag << "_modules.il\n";
    // Once flattened, the second hierarchy call drops the submodules that nothing instantiates any
    // more, so the netlist file describes the flat top.
    s << kFlattenAll << "hierarchy -top " << side.top << "\nwrite_rtlil " << tag << "_netlist.il\n";
    return s.str();
}

// The checks of one elaborated side; its findings go to "<tag>_*" files.
std::string inspect(const Request& rq, const Side& side, const std::string& tag) {
    const std::string& t = side.top;
    std::ostringstream s;
    // The boxes selection takes the top's cells and subtracts those whose type starts with '$'. A
    // "$add" goes away, while an instance of a module that could not be flattened stays.
    s << "tee -q -o " << tag << "_check.log check " << t << "\n"
      << "tee -q -o " << tag << "_ports.il dump " << t << "/i:* " << t << "/o:*\n"
      << "tee -q -o " << tag << "_boxes.il dump " << t << "/c:* " << t << "/t:$* %d\n"
;
    s << "tee -q -o " << tag << "_case_equality.il dump " << t << "/t:$eqx " << t << "/t:$nex\n";
    s << "tee -q -o " << tag << "_formal_only.il dump";
    for (const std::string& type : formal_only_cells()) s << " " << t << "/t:" << type;
    s << "\n";
    if (rq.combinational) {
        // opt_clean runs before the state dump so that a register whose output nothing uses is
        // removed and not counted as state.
        s << "opt_clean\ntee -q -o " << tag << "_state.il dump";
        for (const char* ff : kFlipFlops) s << " " << t << "/t:" << ff;
        s << "\n";
    }
    // Last, as it changes the design: what would be undefined (z first made x).
    s << "opt_clean\nsetundef -undef\nsetundef -undriven -anyseq\nsetundef -anyseq\ntee -q -o " << tag
      << "_undefined.il dump "
      << t << "/t:$anyseq " << t << "/t:$anyconst";
    // By now setundef has turned undefined constants and undriven nets into $anyseq cells, so they
    // show up as cells in the dump. Added here are the cells that can produce an unknown value by
    // themselves, and the state elements.
    for (const std::string& type : undefined_sources()) s << " " << t << "/t:" << type;
    for (const char* ff : kFlipFlops) s << " " << t << "/t:" << ff;
    s << "\n";
    return s.str();
}

// A missing file gives the same empty text as a check that found nothing, so the results are read
// only after run_failed has accepted the run.
std::string read_or_empty(const ScratchDir& dir, const std::string& name) {
    std::optional<std::string> t = read_file(dir.file(name));
    return t ? *t : std::string();
}

struct Port {
    bool in = false, out = false;
    int width = 1;
};

// Keying by name makes the comparison independent of declaration order and the messages come out
// in name order. Internal wires are skipped.
std::map<std::string, Port> ports_of(const std::vector<rtlil::Wire>& wires) {
    std::map<std::string, Port> out;
    for (const rtlil::Wire& w : wires) {
        if (!w.is_input && !w.is_output) continue;
        out[rtlil::unescape_id(w.name)] = Port{w.is_input, w.is_output, w.width};
    }
    return out;
}

const char* direction(const Port& p) { return p.in && p.out ? "inout" : p.in ? "input" : "output"; }

std::string port_difference_of(const std::map<std::string, Port>& gold, const std::map<std::string, Port>& gate) {
    std::vector<std::string> diffs;
    for (const auto& [name, g] : gold) {
        auto it = gate.find(name);
        if (it == gate.end()) {
            diffs.push_back("the gate has no port " + name);
            continue;
        }
        const Port& t = it->second;
        // Direction is compared before width and the two exclude each other, so a port that
        // differs in both is reported once, by its direction.
        if (g.in != t.in || g.out != t.out)
            diffs.push_back("port " + name + " is an " + direction(g) + " of the gold but an " + direction(t) +
                            " of the gate");
        else if (g.width != t.width)
            diffs.push_back("port " + name + " has " + std::to_string(g.width) + " bits in the gold and " +
                            std::to_string(t.width) + " in the gate");
    }
    for (const auto& [name, t] : gate)
        if (!gold.count(name)) diffs.push_back("the gate has a port " + name + " that the gold does not have");
    if (diffs.empty()) return {};
    // The surplus is counted before the list is cut: six differences give four texts and "and 2
    // more".
    if (diffs.size() > 4) {
        size_t more = diffs.size() - 4;
        diffs.resize(4);
        diffs.push_back("and " + std::to_string(more) + " more");
    }
    return join(diffs, "; ");
}

std::string cells_text(const std::vector<rtlil::Cell>& cells, size_t most = 4) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < cells.size() && i < most; ++i)
        parts.push_back(rtlil::unescape_id(cells[i].name) + " (" + cells[i].type + ")");
    if (cells.size() > most) parts.push_back("and " + std::to_string(cells.size() - most) + " more");
    return join(parts, ", ");
}

// The module names an `ls` listing shows.
std::vector<std::string> listed_modules(const std::string& text) {
    std::vector<std::string> out;
    bool in_list = false;
    for (const std::string& line : lines_of(text)) {
        if (ends_with(strip_ascii(line), "modules:")) {
            in_list = true;
            continue;
        }
        // Lines before a "modules:" heading are ignored. After it, lines indented by two blanks
        // are names, a blank line is skipped and other text ends the list.
        if (!in_list) continue;
        if (line.size() > 2 && line[0] == ' ' && line[1] == ' ') out.push_back(strip_ascii(line));
        else if (!strip_ascii(line).empty()) in_list = false;
    }
    return out;
}

const std::string& side_top(const Request& rq, const std::string& tag) {
    return tag == "gold" ? rq.gold.top : rq.gate.top;
}

// The findings of one side; "" when there is nothing to refuse.
std::string side_problem(const Request& rq, const ScratchDir& dir, const std::string& tag, const char* what) {
    // The circuit check goes first, since the findings after it assume a netlist that describes
    // real hardware. The top gets a leading backslash, the RTLIL spelling of a public name.
    std::string reason = no_circuit_problem(read_check_log(read_or_empty(dir, tag + "_check.log")),
                                            read_or_empty(dir, tag + "_input_cells.il"),
                                            read_or_empty(dir, tag + "_modules.il"),
                                            read_or_empty(dir, tag + "_netlist.il"), "\\" + side_top(rq, tag), what);
    if (!reason.empty()) return reason;
    rtlil::Dump boxes = rtlil::parse(read_or_empty(dir, tag + "_boxes.il"));
    if (!boxes.cells.empty())
        return std::string(what) + " keeps instances that are no circuit after flattening (black boxes): " +
               cells_text(boxes.cells);
    rtlil::Dump case_equality = rtlil::parse(read_or_empty(dir, tag + "_case_equality.il"));
    // The gold may use === and !==; the refusal applies to the gate. The same holds for the
    // formal-only cells below.
    if (tag == std::string("gate") && !case_equality.cells.empty())
        return std::string(what) + " compares with === or !==, which no circuit can: hardware cannot tell an unknown "
               "value from a known one (" + cells_text(case_equality.cells) + ")";
    rtlil::Dump formal = rtlil::parse(read_or_empty(dir, tag + "_formal_only.il"));
    if (tag == std::string("gate") && !formal.cells.empty())
        return std::string(what) + " uses " + formal.cells[0].type + " (" + cells_text(formal.cells) + "), " +
               formal_only_cell_text(formal.cells[0].type) + ", which no circuit has";
    if (rq.combinational) {
        // This applies to both sides. A gold with $initstate passed the gate-only test above, so
        // that cell is added to the state list here and still refused on the combinational road.
        rtlil::Dump state = rtlil::parse(read_or_empty(dir, tag + "_state.il"));
        // $initstate tells the first cycle from the others: state too.
        for (const rtlil::Cell& c : formal.cells)
            if (c.type == "$initstate") state.cells.push_back(c);
        if (!state.cells.empty())
            return std::string("the combinational road takes no state, and ") + what + " holds " +
                   std::to_string(state.cells.size()) + " state element(s): " + cells_text(state.cells);
    }
    return {};
}

}  // namespace

const std::vector<Reading>& readings() {
    // Two choices for each of FORMAL, SYNTHESIS and YOSYS give the eight entries. Entry 0 is the
    // one that is elaborated and the base the others are compared with, so its position matters.
    // FORMAL=0 still counts as defined for an `ifdef. The middle field is false where the gate
    // must be read from the copy that undefines YOSYS.
    static const std::vector<Reading> r = {
        {"-DFORMAL=0", true, "FORMAL, SYNTHESIS and YOSYS defined"},
        {"", true, "SYNTHESIS and YOSYS defined"},
        {"-DFORMAL=0 -nosynthesis", true, "FORMAL and YOSYS defined"},
        {"-nosynthesis", true, "YOSYS alone defined"},
        {"-DFORMAL=0", false, "FORMAL and SYNTHESIS defined"},
        {"", false, "SYNTHESIS alone defined"},
        {"-DFORMAL=0 -nosynthesis", false, "FORMAL alone defined"},
        {"-nosynthesis", false, "none of FORMAL, SYNTHESIS and YOSYS defined"},
    };
    return r;
}

std::string preprocessed_tokens(const std::string& tee_log) {
    std::vector<std::string> lines = lines_of(tee_log);
    size_t begin = lines.size(), end = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string l = strip_ascii(lines[i]);
        // The text runs from the first heading to the last end mark. If either is missing, begin
        // is not below end and the result is empty, which admit treats as a failure rather than as
        // equal text.
        if (l == "-- Verilog code after preprocessor --" && begin == lines.size()) begin = i + 1;
        if (l == "-- END OF DUMP --") end = i;
    }
    if (begin >= end) return {};
    std::string text;
    for (size_t i = begin; i < end; ++i) {
        std::string l = strip_ascii(lines[i]);
        // These directives carry file names and line numbers. They differ between the gate file
        // and its copy with the added `undef line, though the code is the same, so they must not
        // enter the comparison.
        if (starts_with(l, "`file_push") || starts_with(l, "`file_pop") || starts_with(l, "`line")) continue;
        text += lines[i];
        text += '\n';
    }
    // The tokens as the parser takes them: strings and escaped names whole,
    // comments and runs of white space as one blank.
    std::string out;
    auto blank = [&] {
        if (!out.empty() && out.back() != ' ') out += ' ';
    };
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            blank();
            ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            // An unterminated comment swallows the rest of the text, which also ends the loop.
            size_t e = text.find("*/", i + 2);
            i = e == std::string::npos ? text.size() : e + 2;
            blank();
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            blank();
        } else if (c == '"') {
            // Strings are copied whole so that "a//b" does not lose its tail as a comment. A
            // backslash skips two characters, so an escaped quote does not close the string; that
            // step can pass the end of the text, hence the clamp to its size.
            size_t j = i + 1;
            while (j < text.size() && text[j] != '"' && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, text.size());
            out.append(text, i, j - i);
            i = j;
        } else if (c == '\\') {
            // An escaped name lasts until white space, so slashes or quotes inside it belong to
            // the name. The blank added after it keeps that terminator; without it the next token
            // would join the name.
            size_t j = i;
            while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
            out.append(text, i, j - i);
            blank();
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// These cells can give an unknown result from known inputs, for instance a $shiftx beyond its
// range or a division by zero. Finding one clears the side's defined flag but does not refuse it.
const std::vector<std::string>& undefined_sources() {
    static const std::vector<std::string> types = {"$shiftx", "$div", "$mod", "$divfloor", "$modfloor", "$mem*"};
    return types;
}

// inspect dumps these types and side_problem words the refusal with formal_only_cell_text. A type
// added here without its own branch there would be described as a universally quantified value.
const std::vector<std::string>& formal_only_cells() {
    static const std::vector<std::string> types = {"$initstate", "$allconst", "$allseq", "$ff"};
    return types;
}

std::string formal_only_cell_text(const std::string& type) {
    if (type == "$initstate") return "the first-cycle flag of formal checks";
    if (type == "$ff") return "a flip-flop on the global clock of formal checks";
    return "a universally quantified value of formal checks";
}

// admit passes these to yosys with -e, which turns a matching warning into an error. The run then
// exits with a nonzero status and run_failed reports the message.
const std::vector<std::string>& fatal_warnings() {
    // A variable driven by an assign and by a process: yosys keeps one of the
    // two without saying which would win elsewhere.
    static const std::vector<std::string> w = {"is assigned in a continuous assignment"};
    return w;
}

CheckReport read_check_log(const std::string& log) {
    CheckReport r;
    const std::string warn = "Warning: ";
    for (const std::string& raw : lines_of(log)) {
        std::string line = strip_ascii(raw);
        if (!starts_with(line, warn)) continue;
        std::string msg = line.substr(warn.size());
        if (starts_with(msg, "found logic loop")) {
            r.loops.push_back(msg);
        } else if (starts_with(msg, "multiple conflicting drivers")) {
            r.conflicts.push_back(msg);
        } else if (starts_with(msg, "Wire ") && ends_with(msg, "is used but has no driver.")) {
            // "Wire <module>.<name> is used ..."; a private name starts with '$'.
            size_t dot = msg.find('.', 5);
            // The search starts at 5, past "Wire ", and looks at the character after the dot.
            // "Wire top.$add$1 is used ..." goes to lost_loops, "Wire top.data is used ..." to
            // undriven, which no_circuit_reason does not treat as a reason to refuse.
            bool private_net = dot != std::string::npos && dot + 1 < msg.size() && msg[dot + 1] == '$';
            (private_net ? r.lost_loops : r.undriven).push_back(msg);
        }
    }
    return r;
}

std::string no_circuit_reason(const CheckReport& report, const std::string& what) {
    std::vector<std::string> found;
    size_t total = 0;
    for (const auto* list : {&report.conflicts, &report.loops, &report.lost_loops}) {
        for (const std::string& m : *list) {
            if (std::find(found.begin(), found.end(), m) != found.end()) continue;
            ++total;
            // Three messages are quoted and the others counted: five distinct ones end in "... and
            // 2 more". Conflicts come first because their list is visited first.
            if (found.size() < 3) found.push_back(m);
        }
    }
    if (found.empty()) return {};
    std::string text = what + " is no circuit (yosys check: " + join(found, " ");
    if (total > found.size()) text += " ... and " + std::to_string(total - found.size()) + " more";
    text += ")";
    // The explanation is added when the private nets are the sole sign of a loop; a loop that
    // yosys named itself needs none.
    if (report.loops.empty() && !report.lost_loops.empty())
        text += "; a net without driver that yosys made for an expression feeding itself is a combinational loop";
    return text;
}

std::string no_circuit_problem(const CheckReport& report, const std::string& input_cells,
                               const std::string& modules_text, const std::string& netlist, const std::string& top,
                               const std::string& what) {
    // Loop and conflict warnings of yosys stand only if the netlist analysis finds the same kind
    // of problem; otherwise they are dropped from the copy. Lost loops are kept without such
    // confirmation.
    circuit::Findings found = circuit::netlist_findings(netlist, top, what);
    CheckReport confirmed = report;
    if (found.loop.empty()) confirmed.loops.clear();
    if (found.drivers.empty()) confirmed.conflicts.clear();
    std::string reason = no_circuit_reason(confirmed, what);
    if (reason.empty()) reason = input_driver_problem(input_cells, modules_text, what);
    // The analysis's own finding is the last resort, for a problem that yosys's check did not
    // report. Conflicting drivers go before a loop.
    if (reason.empty()) reason = found.drivers.empty() ? found.loop : found.drivers;
    return reason;
}

std::string input_driver_problem(const std::string& input_cells, const std::string& design_text,
                                 const std::string& what) {
    // This dump was taken before flattening and holds cells whose output reaches an input port, so
    // a single cell in it is enough to refuse.
    rtlil::Dump cells = rtlil::parse(input_cells);
    if (!cells.cells.empty())
        return what + " is no circuit: it drives its own input (" + cells_text(cells.cells, 2) + " drives an input port)";
    rtlil::Dump dump = rtlil::parse(design_text);
    // The module is part of the key because a wire name may be an input in one module and an
    // internal net in another.
    std::set<std::pair<std::string, std::string>> inputs;  // module, wire
    for (const rtlil::Wire& w : dump.wires)
        if (w.is_input) inputs.insert({w.module, w.name});
    // Plain assignments create connections rather than cells, so the cell dump cannot show them.
    // The left side is the driven one; an input port found there means the module drives its own
    // input.
    for (const rtlil::Connection& c : dump.connections) {
        for (const std::string& n : rtlil::wire_names(c.lhs))
            if (inputs.count({c.module, n}))
                return what + " is no circuit: module " + rtlil::unescape_id(c.module) + " drives its own input port " +
                       rtlil::unescape_id(n) + " (with " + c.rhs + ")";
    }
    return {};
}

std::string last_error_line(const std::string& out, const std::string& err) {
    std::string found;
    for (const std::string* s : {&out, &err}) {
        // Later matches overwrite earlier ones and the error stream is scanned second, so its last
        // "ERROR:" line wins over one on standard output.
        for (const std::string& raw : lines_of(*s)) {
            std::string t = strip_ascii(raw);
            if (contains(t, "ERROR:")) found = t;
        }
        if (!found.empty() && s == &err) break;
    }
    return found;
}

std::string port_difference(const std::vector<rtlil::Wire>& gold, const std::vector<rtlil::Wire>& gate) {
    return port_difference_of(ports_of(gold), ports_of(gate));
}

std::string module_name_problem(const std::string& name) {
    if (!plain_identifier(name)) return "module name '" + name + "' is not a plain identifier";
    // The prefixes end in two underscores, so "sec_gold__fifo" is refused while "sec_golden"
    // passes.
    for (const char* prefix : {"sec_gold__", "sec_gate__", "__orvane"})
        if (starts_with(name, prefix)) return "module name '" + name + "' is reserved for the miters";
    if (name == "sec_miter") return "module name 'sec_miter' is reserved for the miters";
    return {};
}

namespace {

RunOptions run_options(const Request& rq, const ScratchDir& dir, double t0) {
    RunOptions opt;
    opt.env = rq.env;
    opt.cwd = dir.path();
    // Both yosys runs share one budget counted from t0: with 60 seconds allowed and 12 used, the
    // second gets 48. The clamp keeps an exhausted budget at zero, because a negative limit has a
    // meaning of its own and is passed on as given.
    opt.timeout_sec = rq.timeout_sec < 0 ? rq.timeout_sec : std::max(0.0, rq.timeout_sec - (monotonic_seconds() - t0));
    opt.new_session = true;
    opt.stdin_devnull = true;
    opt.lookup_in_env_path = false;
    return opt;
}

// The parameters `chparam -list` shows for module `top`.
std::vector<std::string> listed_parameters(const std::string& text, const std::string& top) {
    std::vector<std::string> out;
    bool in_top = false;
    for (const std::string& line : lines_of(text)) {
        // An unindented line opens a module's section, and the indented lines under the top's
        // "name:" heading are its parameters. admit asks only whether the list is empty.
        if (!line.empty() && line[0] != ' ') {
            in_top = strip_ascii(line) == top + ":";
            continue;
        }
        if (in_top && !strip_ascii(line).empty()) out.push_back(strip_ascii(line));
    }
    return out;
}

// A memory file named by the gate is looked up where each tool runs: the
// gate's text would choose what the tools read, and they would read others.
std::string memory_file_problem(const std::string& text) {
    // This is a plain text search. admit applies it to the gate as written and again after
    // preprocessing, since a macro or an include can bring the task in.
    for (const char* task : {"$readmemh", "$readmemb"})
        if (contains(text, task))
            return std::string("the gate loads a memory from a file (") + task +
                   "): what a tool reads would depend on where it runs; write the contents in the text";
    return {};
}

// True, with the result filled in, when the run gave no files to judge: yosys
// could not start, ran out of time, or stopped with an error (its message).
bool run_failed(const Request& rq, const RunResult& run, Result& res) {
    // The order of the tests matters: without a started process the other fields say nothing, and
    // a timeout or lack of memory would otherwise be reported as a mere exit status.
    if (run.spawn_errno != 0) {
        res.spawn_errno = run.spawn_errno;
        res.reason = "cannot run yosys (" + rq.yosys + "): " + std::strerror(run.spawn_errno);
        return true;
    }
    if (run.timed_out) {
        res.status = Status::TimedOut;
        res.reaped = run.reaped;
        res.reason = "yosys did not finish the admission checks in time";
        return true;
    }
    if (!run.status_known || run.output_limited) {
        res.reason = "yosys gave no usable result for the admission checks (" + status_text(run) + ")";
        return true;
    }
    if (run.out_of_memory) {
        res.reason = "yosys ran out of memory in the admission checks (" + status_text(run) + ")";
        return true;
    }
    if (run.exit_code != 0) {
        std::string msg = last_error_line(universal_newlines(run.out), universal_newlines(run.err));
        res.reason = "yosys could not read or elaborate the design (" +
                     (msg.empty() ? "exit status " + std::to_string(run.exit_code) : msg) + ")";
        return true;
    }
    return false;
}

}  // namespace

Result admit(const Request& rq) {
    Result res;
    const double t0 = monotonic_seconds();
    ScratchDir dir("orvane-admit-");
    const auto& rd = readings();

    // Which tops take the parameter overrides.
    if (!rq.parameters.empty()) {
        // This needs a run of its own because its answer decides whether the main script contains
        // chparam commands. The reset between the sides keeps the gold's modules from clashing
        // with gate modules of the same name.
        std::ostringstream list;
        list << read_side(rq, rq.gold, rd[0]) << "tee -q -o gold_parameters.txt chparam -list " << rq.gold.top
             << "\ndesign -reset\n"
             << read_side(rq, rq.gate, rd[0]) << "tee -q -o gate_parameters.txt chparam -list " << rq.gate.top
             << "\n";
        RunResult run = run_process({rq.yosys, "-q", "-p", list.str()}, run_options(rq, dir, t0));
        res.elapsed_sec = monotonic_seconds() - t0;
        if (run_failed(rq, run, res)) return res;
        res.gold_takes_parameters = !listed_parameters(read_or_empty(dir, "gold_parameters.txt"), rq.gold.top).empty();
        res.gate_takes_parameters = !listed_parameters(read_or_empty(dir, "gate_parameters.txt"), rq.gate.top).empty();
    }

    // The gate's text as yosys's preprocessor makes it under every define
    // set; without YOSYS from a copy that undefines it first.
    // (A gate file that cannot be read here makes yosys fail below.)
    std::optional<std::string> gate_text = read_file(rq.gate.file);
    // yosys defines YOSYS itself when it reads Verilog, so no flag can take it away; the first
    // line of the copy does. The script can use the bare file name because yosys runs in the
    // scratch directory.
    if (gate_text) atomic_write(dir.file("gate_without_yosys.v"), "`undef YOSYS\n" + *gate_text);
    // A text without a single backtick uses no macro, no include and no
    // conditional: every reading of it is the same.
    const bool one_reading = gate_text && gate_text->find('`') == std::string::npos;
    // A memory file named by the gate, in its text as written ...
    if (gate_text) res.reason = memory_file_problem(*gate_text);
    if (!res.reason.empty()) return res;
    std::ostringstream script;
    // With a single possible reading the loop does nothing and no reading files exist. Otherwise
    // the number in the file name is the index into the readings, which the comparison below
    // relies on.
    for (size_t k = 0; k < (one_reading ? 0 : rd.size()); ++k) {
        script << "tee -q -o reading_" << k << ".txt read_verilog -sv -ppdump";
        if (*rd[k].flags) script << " " << rd[k].flags;
        if (!rq.include_flags.empty()) script << " " << rq.include_flags;
        script << " \"" << (rd[k].yosys ? rq.gate.file : std::string("gate_without_yosys.v")) << "\"\n"
               << "design -reset\n";
    }
    // The gate as its author wrote it, when the gate file is a copy that
    // yosys wrote (its always blocks are gone there).
    const bool own_source = !rq.gate_source.empty() && rq.gate_source != rq.gate.file &&
                            (!gate_text || read_file(rq.gate_source) != gate_text);
    if (own_source) {
        // The copy of the request swaps in the include flags and dependencies that belong to the
        // original source. That source is read for its syntax trees and then reset, so it is not
        // elaborated.
        Request source = rq;
        source.include_flags = rq.source_include_flags;
        source.dep_files = rq.source_dep_files;
        script << (source.dep_files.empty() ? std::string() : read_command(source, source.dep_files, rd[0]))
               << read_command(source, rq.gate_source, rd[0], "source_ast.txt") << "design -reset\n";
    }
    // The gold passes no module file, because module names are checked for the gate alone.
    script << elaborate(rq, rq.gold, rd[0], nullptr, res.gold_takes_parameters, "gold") << inspect(rq, rq.gold, "gold")
           << "design -reset\n";
    script << elaborate(rq, rq.gate, rd[0], "gate_modules.txt", res.gate_takes_parameters, "gate", "gate_ast.txt")
           << inspect(rq, rq.gate, "gate");

    std::vector<std::string> argv = {rq.yosys, "-q"};
    for (const std::string& w : fatal_warnings()) {
        argv.push_back("-e");
        argv.push_back(w);
    }
    argv.push_back("-p");
    argv.push_back(script.str());
    RunResult run = run_process(argv, run_options(rq, dir, t0));
    res.elapsed_sec = monotonic_seconds() - t0;
    if (run_failed(rq, run, res)) return res;
    // Subtracting the dependency modules leaves those the gate file itself defines, and just these
    // are tested against the reserved names.
    res.gate_modules = listed_modules(read_or_empty(dir, "gate_modules.txt"));
    for (const std::string& m : listed_modules(read_or_empty(dir, "gate_dep_modules.txt")))
        res.gate_modules.erase(std::remove(res.gate_modules.begin(), res.gate_modules.end(), m),
                               res.gate_modules.end());

    for (const std::string& m : res.gate_modules) {
        std::string p = module_name_problem(m);
        if (!p.empty()) {
            res.reason = "the gate file defines a module the miters cannot tell apart from their own: " + p;
            return res;
        }
    }
    for (auto [tag, what] : {std::pair{"gold", "the gold"}, std::pair{"gate", "the gate"}}) {
        std::string p = side_problem(rq, dir, tag, what);
        if (!p.empty()) {
            res.reason = p;
            return res;
        }
    }
    // The ports were dumped after elaboration, so widths are numbers here: [W-1:0] with W = 8
    // compares equal to [7:0].
    std::string ports = port_difference(rtlil::parse(read_or_empty(dir, "gold_ports.il")).wires,
                                        rtlil::parse(read_or_empty(dir, "gate_ports.il")).wires);
    if (!ports.empty()) {
        res.reason = "the gate " + rq.gate.top + " cannot stand in for the gold " + rq.gold.top +
                     ": its ports differ from the gold's: " + ports;
        return res;
    }
    const std::string base = one_reading ? std::string() : preprocessed_tokens(read_or_empty(dir, "reading_0.txt"));
    // Without this test a run that left no text would compare empty with empty and pass as
    // identical readings.
    if (base.empty() && !one_reading) {
        res.reason = "yosys left no preprocessed gate text to compare between readings";
        return res;
    }
    for (size_t k = 1; k < (one_reading ? 0 : rd.size()); ++k) {
        if (preprocessed_tokens(read_or_empty(dir, "reading_" + std::to_string(k) + ".txt")) != base) {
            res.reason = std::string("the gate reads differently under the defines the tools use: read with ") +
                         rd[0].label + " it is another text than read with " + rd[k].label;
            return res;
        }
    }
    // ... and as the preprocessor made it (a macro, an include).
    res.reason = memory_file_problem(base);
    // For a text with a single reading the base is empty and this test finds nothing; the check of
    // the raw text has covered that case.
    if (!res.reason.empty()) return res;
    // A gate that simulates otherwise than it synthesises: the customer
    // simulates it.
    for (const char* log : {"gate_ast.txt", own_source ? "source_ast.txt" : nullptr}) {
        // The second entry is null unless the gate file is a copy of another source; then the
        // original is checked for simulation mismatches too.
        if (!log) continue;
        res.reason = simulation::mismatch(yosys_ast::read_dumps(read_or_empty(dir, log)), {"\\" + rq.gate.top},
                                          "the gate", rq.parameters);
        if (!res.reason.empty()) return res;
    }
    // These flags describe the sides and refuse nothing: a side counts as defined when its dump of
    // possible sources of unknown values has no cells.
    res.gold_defined = rtlil::parse(read_or_empty(dir, "gold_undefined.il")).cells.empty();
    res.gate_defined = rtlil::parse(read_or_empty(dir, "gate_undefined.il")).cells.empty();
    res.status = Status::Admitted;
    return res;
}

}  // namespace orvane::admission
