/*
 * Turns RTLIL text into flat lists in a single pass over its lines, with a little state standing
 * in for the nesting: the current module, whether a cell is open, the source attribute waiting for
 * its object, and the depth of skipped blocks. Lines inside a cell are added to the cell pushed
 * last. Signals and parameter values are stored as text; callers split a signal later with
 * wire_names or sig_chunks.
 */
#include "rtlil_dump.hpp"

#include <sstream>
#include <stdexcept>

#include "text.hpp"

namespace orvane::rtlil {

namespace {

// The quoted value of `attribute \src "..."`, escapes undone.
std::string quoted_value(const std::string& line) {
    // Reads from the first quote to the next unescaped one, so \" yields a plain quote; without a
    // closing quote the rest of the line is taken.
    size_t q = line.find('"');
    if (q == std::string::npos) return {};
    std::string out;
    for (size_t i = q + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') break;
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

// What follows the first `n` words of a line (the rest of it, as written).
std::string rest_after(const std::string& line, size_t n) {
    // Keeps the spacing of the remainder, which joining words() again would lose. A line with no
    // more than n words gives "".
    size_t i = 0;
    for (size_t k = 0; k < n; ++k) {
        while (i < line.size() && line[i] == ' ') ++i;
        while (i < line.size() && line[i] != ' ') ++i;
    }
    while (i < line.size() && line[i] == ' ') ++i;
    return line.substr(i);
}

}  // namespace

// Ports are stored as the dump writes them, leading backslash included, and the first match wins.
// A connect line without a signal also gives ""; port_names still lists that port.
std::string Cell::connection(const std::string& port) const {
    for (const auto& [p, s] : connections)
        if (p == port) return s;
    return {};
}

std::string Cell::parameter(const std::string& name) const {
    for (const auto& [p, v] : parameters)
        if (p == name) return v;
    return {};
}

// Braces, selects and constants start with neither "\" nor "$" and drop out. A wire named twice is
// returned twice, in the order written.
std::vector<std::string> wire_names(const std::string& sigspec) {
    std::vector<std::string> out;
    for (const std::string& w : words(sigspec))
        if (!w.empty() && (w[0] == '\\' || w[0] == '$')) out.push_back(w);
    return out;
}

std::vector<SigChunk> sig_chunks(const std::string& sigspec) {
    std::vector<SigChunk> out;
    for (const std::string& w : words(sigspec)) {
        if (w == "{" || w == "}") continue;
        // A select is a word of its own, so it amends the chunk already pushed instead of starting
        // one.
        if (w[0] == '[' && !out.empty() && !out.back().wire.empty()) {
            // " [3]" or " [5:2]" selects bits of the wire before it.
            SigChunk& c = out.back();
            size_t colon = w.find(':');
            try {
                // stoi stops at the first non-digit: "[5:2]" gives hi 5 and lo 2, "[3]" gives 3
                // for both.
                c.hi = std::stoi(w.substr(1));
                c.lo = colon == std::string::npos ? c.hi : std::stoi(w.substr(colon + 1));
            } catch (const std::exception&) {
                // Back to "whole wire", even if hi was read before lo failed.
                c.hi = -1;
            }
            continue;
        }
        SigChunk c;
        if (w[0] == '\\' || w[0] == '$') {
            c.wire = w;
        } else if (size_t tick = w.find('\''); tick != std::string::npos) {
            c.constant = w.substr(tick + 1);
        } else {
            // A 32-bit constant written as a decimal number.
            long long v = 0;
            try {
                v = std::stoll(w);
            } catch (const std::exception&) {
            }
            // Written from bit 31 down, so 5 becomes 29 zeros and "101", and -1 becomes 32 ones.
            for (int i = 31; i >= 0; --i) c.constant += ((static_cast<unsigned long long>(v) >> i) & 1) ? '1' : '0';
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::string unescape_id(const std::string& id) {
    if (!id.empty() && id[0] == '\\') return id.substr(1);
    return id;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

Dump parse(const std::string& text) {
    Dump dump;
    std::string module;
    std::string pending_src;
    bool in_cell = false;
    int skip_depth = 0;  // inside process/switch/memory blocks
    for (const std::string& raw : lines_of(text)) {
        std::string line = strip_ascii(raw);
        if (line.empty()) continue;
        std::vector<std::string> w = words(line);
        const std::string& head = w[0];
        // Only process and switch add a level here and each end removes one, so a switch's end
        // does not finish the process around it.
        if (skip_depth > 0) {
            if (head == "process" || head == "switch") ++skip_depth;
            else if (head == "end") --skip_depth;
            continue;
        }
        if (head == "attribute") {
            // Attributes precede the object they describe. Other attributes leave the pending
            // value alone, so their order does not matter.
            if (w.size() >= 3 && w[1] == "\\src") pending_src = quoted_value(line);
            continue;
        }
        if (head == "module" && w.size() >= 2) {
            module = w[1];
            dump.modules.push_back(module);
            pending_src.clear();
            continue;
        }
        if (head == "process") {
            skip_depth = 1;
            pending_src.clear();
            continue;
        }
        if (head == "wire" && w.size() >= 2 && !in_cell) {
            Wire wire;
            wire.module = module;
            // The name comes last and the options lie between: "wire width 8 output 3 \q" gives
            // width 8, an output, and the name \q. The number after a port direction is stepped
            // over.
            wire.name = w.back();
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
            Cell cell;
            cell.module = module;
            cell.type = w[1];
            cell.name = w[2];
            cell.src = pending_src;
            // Pushed before its body is read; in_cell therefore guarantees that cells.back()
            // exists for the connect and parameter lines that follow.
            dump.cells.push_back(cell);
            pending_src.clear();
            in_cell = true;
            continue;
        }
        if (head == "connect" && in_cell && w.size() >= 2) {
            dump.cells.back().port_names.push_back(w[1]);
            dump.cells.back().connections.emplace_back(w[1], rest_after(line, 2));
            continue;
        }
        if (head == "parameter" && in_cell && w.size() >= 2) {
            // Type words before the name shift the value: in "parameter signed \W 4" the name is
            // word 2 and the value follows three words.
            size_t k = 1;
            while (k < w.size() && (w[k] == "signed" || w[k] == "real")) ++k;
            if (k < w.size()) dump.cells.back().parameters.emplace_back(w[k], rest_after(line, k + 1));
            continue;
        }
        // Outside a cell the same keyword joins two signals. Without a module header such lines
        // are not recorded, unlike wires and cells.
        if (head == "connect" && !in_cell && w.size() >= 3 && !module.empty()) {
            // connect <lhs> <rhs>: split where the first signal ends.
            std::string rest = rest_after(line, 1);
            size_t end = 0;
            // Brace depth finds the end of a concatenation, so "{ \a \b } \c" splits after the
            // closing brace.
            if (!rest.empty() && rest[0] == '{') {
                int depth = 0;
                for (; end < rest.size(); ++end) {
                    if (rest[end] == '{') ++depth;
                    else if (rest[end] == '}' && --depth == 0) { ++end; break; }
                }
            } else {
                end = rest.find(' ');
                if (end == std::string::npos) end = rest.size();
                // a bit or part select belongs to the signal
                size_t next = end;
                while (next < rest.size() && rest[next] == ' ') ++next;
                // Without this, "\a [3] \b" would be cut after \a and the select would land in
                // rhs.
                if (next < rest.size() && rest[next] == '[') {
                    size_t close = rest.find(']', next);
                    end = close == std::string::npos ? rest.size() : close + 1;
                }
            }
            dump.connections.push_back({module, strip_ascii(rest.substr(0, end)), strip_ascii(rest.substr(end))});
            continue;
        }
        if (head == "end") {
            // Cells do not nest, so the first end closes the open cell and the next one the
            // module.
            if (in_cell) in_cell = false;
            else module.clear();
            continue;
        }
        // Any other statement uses up its attribute, which must not reach a later cell.
        pending_src.clear();
    }
    return dump;
}

}  // namespace orvane::rtlil
