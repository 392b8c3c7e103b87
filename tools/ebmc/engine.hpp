// The `ebmc` command: bounded model checking and k-induction of the
// properties of one top module, answered by yosys's `sat` pass.
//
// The files here split the work as follows:
//   main.cpp          command line, help text, the report and the exit code
//   verilog_text.cpp  a small Verilog lexer: the top module, its header and
//                     the hierarchical names (gold.count) it uses
//   rtlil_dump.cpp    reading what yosys's `dump` command writes
//   sat_check.cpp     the two yosys runs (probe and check) and the reading
//                     of each `sat` log: verdict line and trace table
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ebmc {

// ---- verilog_text.cpp ----------------------------------------------------

// A dotted name (a.b or a.b.c) used inside the top module, as a byte span
// of the file text.
struct DottedName {
    size_t begin = 0;
    size_t end = 0;
    std::string name;  // the segments joined with '.', without blanks
};

struct TopModuleScan {
    bool found = false;
    size_t header_end = 0;  // offset just after the ';' that ends the module header
    std::vector<DottedName> dotted;
};

// Find `module <top>` in `text` and list the dotted names in its body.
TopModuleScan scan_top_module(const std::string& text, const std::string& top);

// Replace the listed spans by the mapped names and insert `decls` at the
// end of the module header. Spans whose name is not in `rename` stay.
std::string rewrite_top_module(const std::string& text, const TopModuleScan& scan,
                               const std::map<std::string, std::string>& rename,
                               const std::string& decls);

// True for a plain Verilog identifier ([A-Za-z_][A-Za-z0-9_$]*).
bool is_identifier(const std::string& s);

// ---- rtlil_dump.cpp ------------------------------------------------------

struct RtlilWire {
    std::string module;
    std::string name;  // as yosys writes it: "\q" or "$auto..."
    int width = 1;
    int offset = 0;     // index of the lowest bit
    bool upto = false;  // declared [lo:hi]
    bool is_signed = false;
    bool is_output = false;
    bool is_input = false;
};

struct RtlilCell {
    std::string module;  // empty when the dump had no module header
    std::string type;
    std::string name;
    std::string src;  // the src attribute, "" when absent
    std::vector<std::string> port_names;  // the ports named by its connect lines
};

struct RtlilDump {
    std::vector<RtlilWire> wires;
    std::vector<RtlilCell> cells;
};

RtlilDump parse_rtlil_dump(const std::string& text);

// "\name" -> "name"; private names keep their "$".
std::string unescape_id(const std::string& id);

// ---- sat_check.cpp -------------------------------------------------------

enum class Verdict { Proved, Refuted, Inconclusive };

struct TraceRow {
    int step = 0;  // yosys time step, 1-based
    std::string signal;  // without the leading backslash
    std::string bits;    // MSB first
};

struct SatResult {
    Verdict verdict = Verdict::Inconclusive;
    std::string reason;          // for an inconclusive result
    std::vector<TraceRow> trace; // for a refutation
    int fail_step = 0;           // last step of the trace
};

// Read the log that `tee -o` kept of one `sat` command. `k_induction`
// selects which summary lines count; `steps` is the number of time steps
// asked for (-maxsteps).
SatResult read_sat_log(const std::string& log, bool k_induction, int steps);

// The first "ERROR: ..." message of a yosys run (its own text), or "".
std::string yosys_error_text(const std::string& out, const std::string& err);

// Decimal text of a binary string (MSB first); "x" when a bit is not 0/1.
std::string binary_to_decimal(const std::string& bits);

}  // namespace ebmc
