// Reading the RTLIL text that yosys's `dump` and `write_rtlil` commands write:
// module headers, wires (width, signedness, port direction) and cells (type,
// name, src attribute, parameters, connections). Processes, switches and
// memories are skipped.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvane::rtlil {

struct Wire {
    std::string module;
    std::string name;  // as yosys writes it: "\q" or "$auto..."
    int width = 1;
    int offset = 0;     // index of the lowest bit
    bool upto = false;  // declared [lo:hi]
    bool is_signed = false;
    bool is_output = false;
    bool is_input = false;
};

struct Cell {
    std::string module;  // empty when the dump had no module header
    std::string type;
    std::string name;
    std::string src;  // the src attribute, "" when absent
    std::vector<std::string> port_names;  // the ports named by its connect lines
    std::vector<std::pair<std::string, std::string>> connections;  // port, signal text
    std::vector<std::pair<std::string, std::string>> parameters;   // name, value text

    // The signal text connected to `port` ("" when it is not connected).
    std::string connection(const std::string& port) const;
    // The value text of parameter `name` ("" when absent).
    std::string parameter(const std::string& name) const;
};

struct Connection {
    std::string module;
    std::string lhs;  // the driven signal, as written
    std::string rhs;
};

struct Dump {
    std::vector<Wire> wires;
    std::vector<Cell> cells;
    std::vector<std::string> modules;  // module names, in dump order
    std::vector<Connection> connections;  // module-level connect statements
};

// The wire names a signal text refers to ("{ \\a [3] \\b }" -> \\a, \\b).
std::vector<std::string> wire_names(const std::string& sigspec);

// One part of a signal text: bits lo..hi of a wire (hi < 0: the whole
// wire), or constant bits.
struct SigChunk {
    std::string wire;      // "" for a constant
    int lo = 0, hi = -1;   // bit indices as the dump writes them (0 is the lowest bit)
    std::string constant;  // the bits, most significant first ("01x0")
};
// The parts of a signal text in the order written (most significant first,
// as in "{ \\a [3] 2'01 \\b }"); a decimal number is 32 constant bits.
std::vector<SigChunk> sig_chunks(const std::string& sigspec);

// The whitespace-separated words of one dump line.
std::vector<std::string> words(const std::string& line);

Dump parse(const std::string& text);

// "\name" -> "name"; private names keep their "$".
std::string unescape_id(const std::string& id);

}  // namespace orvane::rtlil
