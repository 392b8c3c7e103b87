// Reading the RTLIL text that yosys's `dump` command writes: module
// headers, wires (width, signedness, port direction) and cells (type, name,
// src attribute, connected ports). Everything else is skipped.
#include <sstream>

#include "engine.hpp"
#include "text.hpp"

namespace ebmc {

namespace {

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The quoted value of `attribute \src "..."`, escapes undone.
std::string quoted_value(const std::string& line) {
    // With no quote on the line the result is empty. A value with no closing quote runs to the end
    // of the line.
    size_t q = line.find('"');
    if (q == std::string::npos) return {};
    std::string out;
    for (size_t i = q + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') break;
        // Taking the escaped character here keeps \" from ending the value. A backslash that is
        // the last character of the line is kept as it is.
        if (c == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            if (e == 'n') out += '\n';
            else if (e == 't') out += '\t';
            else out += e;
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace

std::string unescape_id(const std::string& id) {
    // Only one leading backslash goes: \clk becomes clk, while a name such as $add$1 comes back
    // unchanged.
    if (!id.empty() && id[0] == '\\') return id.substr(1);
    return id;
}

// Names are stored as the dump spells them, leading backslash included; unescape_id gives the bare
// form.
RtlilDump parse_rtlil_dump(const std::string& text) {
    RtlilDump dump;
    std::string module;
    std::string pending_src;
    bool in_cell = false;
    int skip_depth = 0;  // inside process/switch/memory blocks
    for (const std::string& raw : orvane::lines_of(text)) {
        std::string line = orvane::strip_ascii(raw);
        if (line.empty()) continue;
        std::vector<std::string> w = words(line);
        const std::string& head = w[0];
        // Both process and switch close with their own end, so they are counted: process, switch,
        // end, end takes the depth 1, 2, 1, 0. Without the count, the inner end would be taken for
        // the end of the module.
        if (skip_depth > 0) {
            if (head == "process" || head == "switch") ++skip_depth;
            else if (head == "end") --skip_depth;
            continue;
        }
        if (head == "attribute") {
            // Attributes come before the object they describe, so the value waits for the next
            // cell line. Other attributes in between leave it alone.
            if (w.size() >= 3 && w[1] == "\\src") pending_src = quoted_value(line);
            continue;
        }
        if (head == "module" && w.size() >= 2) {
            module = w[1];
            pending_src.clear();
            continue;
        }
        if (head == "process") {
            skip_depth = 1;
            pending_src.clear();
            continue;
        }
        if (head == "wire" && w.size() >= 2 && !in_cell) {
            RtlilWire wire;
            wire.module = module;
            wire.name = w.back();
            // The name is the last word, so the loop stops before it. In "wire width 8 output 3
            // \q" the width takes 8, the port number 3 is stepped over and \q is the name.
            for (size_t i = 1; i + 1 < w.size(); ++i) {
                if (w[i] == "width" && i + 1 < w.size() - 1) wire.width = std::stoi(w[++i]);
                else if (w[i] == "signed") wire.is_signed = true;
                else if (w[i] == "output") { wire.is_output = true; ++i; }
                else if (w[i] == "input") { wire.is_input = true; ++i; }
                else if (w[i] == "inout") { wire.is_input = wire.is_output = true; ++i; }
                else if (w[i] == "upto") wire.upto = true;
                else if (w[i] == "offset" && i + 1 < w.size() - 1) wire.offset = std::stoi(w[++i]);
            }
            dump.wires.push_back(wire);
            pending_src.clear();
            continue;
        }
        if (head == "cell" && w.size() >= 3) {
            RtlilCell cell;
            cell.module = module;
            cell.type = w[1];
            cell.name = w[2];
            cell.src = pending_src;
            dump.cells.push_back(cell);
            pending_src.clear();
            in_cell = true;
            continue;
        }
        // Inside a cell, connect names a port of the cell added last. At module level it joins two
        // signals and is ignored.
        if (head == "connect" && in_cell && w.size() >= 2) {
            dump.cells.back().port_names.push_back(w[1]);
            continue;
        }
        if (head == "end") {
            // Cells don't nest, so one flag tells whether this end closes a cell or the module.
            if (in_cell) in_cell = false;
            else module.clear();
            continue;
        }
        // An unhandled line uses up the pending source, so that it can't be given to a later cell.
        pending_src.clear();
    }
    return dump;
}

}  // namespace ebmc
