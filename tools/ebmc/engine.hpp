// The `ebmc` command: bounded model checking and k-induction of the
// properties of one top module, answered by yosys's `sat` pass.
//
// The files here split the work as follows:
//   main.cpp          command line, help text, the report and the exit code
//   verilog_text.cpp  a small Verilog lexer: the top module, its header and
//                     the hierarchical names (gold.count) it uses
//   design_checks.cpp what the engine refuses to model (several clocks, gold
//                     and gate instances with other ports)
//   sat_check.cpp     the two yosys runs (probe and check) and the reading
//                     of each `sat` log: verdict line and trace table
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rtlil_dump.hpp"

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

// ---- reading yosys dumps (src/common/rtlil_dump.hpp) ----------------------

using RtlilWire = orvane::rtlil::Wire;
using RtlilCell = orvane::rtlil::Cell;
using RtlilDump = orvane::rtlil::Dump;
inline RtlilDump parse_rtlil_dump(const std::string& text) { return orvane::rtlil::parse(text); }
using orvane::rtlil::unescape_id;

// ---- design_checks.cpp -----------------------------------------------------

struct ClockInfo {
    std::string clock;    // the one clock input of the top module, "" when nothing is clocked
    std::string problem;  // why the engine's model would not be the design, "" when it is
};
// From a dump of the state cells after async2sync and dffunmap.
ClockInfo find_clock(const RtlilDump& state, const std::set<std::string>& top_inputs);
// "" when the modules of the gold and gate instances have the same ports.
std::string instance_port_problem(const RtlilDump& ports, const std::string& gold_type, const std::string& gate_type);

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
// The log of the check of the first cycle alone (`sat -seq 1 -prove-asserts`).
SatResult read_first_cycle_log(const std::string& log);

// Whether the log of a satisfiability run (`sat -seq N -set-def-at ...`,
// kept with `tee -o`) says that a model was found.
bool gold_defined(const std::string& log);

// The first "ERROR: ..." message of a yosys run (its own text), or "".
std::string yosys_error_text(const std::string& out, const std::string& err);

// Decimal text of a binary string (MSB first); "x" when a bit is not 0/1.
std::string binary_to_decimal(const std::string& bits);

}  // namespace ebmc
