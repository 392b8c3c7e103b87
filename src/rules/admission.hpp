// Admission of a gate before any proof: the checks that say whether a gate
// module is a circuit that every engine of this layer reads the same way, and
// one that can stand in for the gold.
//
// A gate is refused, with yosys's own diagnosis in the reason, when
//   * yosys cannot read or elaborate it (a syntax error, an instance of a
//     module defined nowhere, a parameter the block is used with that it
//     does not declare);
//   * it is no circuit: a combinational loop or two drivers on one net
//     (the bit-level count of circuit.hpp decides; yosys `check`'s words
//     where it agrees), a net without driver that yosys made for an
//     expression feeding itself, a net driven both continuously and
//     procedurally, or an input port it drives itself;
//   * an instance stays a black box after flattening;
//   * it compares with === or !== (case equality tells an unknown value from
//     a known one, which no circuit can; synthesis reads it otherwise);
//   * its ports (names, directions, widths) differ from the gold's;
//   * it reads differently under the defines the tools read it with
//     (FORMAL, SYNTHESIS): see readings();
//   * one of its modules has a name that is no plain identifier or that the
//     miters reserve (sec_miter, sec_gold__*, sec_gate__*, __orvane*);
//   * on the combinational road, it holds state (flip-flops, latches or
//     memories that survive removal of unused logic);
//   * it may simulate otherwise than it synthesises (simulation.hpp): the
//     customer simulates the gate's text, the engines prove what yosys
//     makes of it. The gold is the customer's and is read as synthesis
//     reads it.
// Undriven and undefined values are not refused: the engines treat them as
// unknown. The gold is read the same way, once, for its ports; a gold that
// is no circuit, or that holds state on the combinational road, is refused
// too. Everything is measured at the parameters the block is used with.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process.hpp"
#include "rtlil_dump.hpp"

namespace orvane::admission {

// One define set a design may be read under.
struct Reading {
    const char* flags;  // extra read_verilog flags
    bool yosys;         // YOSYS defined (yosys always defines it; a reading
                        // without it reads a copy that starts with `undef YOSYS)
    const char* label;  // for reasons
};
// Every combination of FORMAL, SYNTHESIS and YOSYS: readings()[0] is how the
// equivalence step, the ABC fallback and the cell measurement read a design
// (all three defined); the engine stand-in reads without FORMAL; other tools
// define FORMAL alone, or nothing.
const std::vector<Reading>& readings();

// The Verilog text that yosys's preprocessor made of one file (the dump that
// `read_verilog -ppdump` writes into the log, given as kept by `tee -o`),
// as the tokens the parser reads: comments, file markers and the amount of
// white space left out. Two readings whose texts are equal are one design.
std::string preprocessed_tokens(const std::string& tee_log);

// Regular expressions of yosys warnings that make a design ambiguous (each
// tool may resolve them otherwise); given to yosys as `-e` they make it stop.
const std::vector<std::string>& fatal_warnings();

// What yosys's `check` pass reported about one design.
struct CheckReport {
    std::vector<std::string> loops;        // "found logic loop in module m:"
    std::vector<std::string> conflicts;    // "multiple conflicting drivers for m.\w [i]:"
    std::vector<std::string> lost_loops;   // a private net without driver: what yosys keeps of a net
                                           // that feeds itself through one operator
    std::vector<std::string> undriven;     // public nets without a driver (free values, not refused)
};
CheckReport read_check_log(const std::string& log);
// "" when the report holds no loop or conflict; else the reason text.
std::string no_circuit_reason(const CheckReport& report, const std::string& what);

// "" when a flattened design is a circuit; else why not. The bit-level count
// of circuit.hpp (on `netlist`, a write_rtlil of module `top` after proc and
// flatten) decides loops and drivers: `check` counts a loop per cell and two
// drivers wherever two cells drive one bit, and its warnings of either kind
// count only where the count finds one of that kind too (the reason then
// gives `check`'s words). Then, in this order: `check`'s other findings, an
// input port the design drives (input_driver_problem, from `input_cells` and
// `modules_text`), what the count finds.
std::string no_circuit_problem(const CheckReport& report, const std::string& input_cells,
                               const std::string& modules_text, const std::string& netlist, const std::string& top,
                               const std::string& what);

// "" when no module drives one of its own input ports; else why it is no
// circuit. `input_cells` is a dump of the cells that drive input wires
// (`dump i:* %ci1 i:* %d`), `design_text` the RTLIL of the modules (for
// their connect statements). yosys's check does not see this: an input tied
// to a constant inside makes every check of the design a check of that one
// input value.
std::string input_driver_problem(const std::string& input_cells, const std::string& design_text,
                                 const std::string& what);

// The last "ERROR:" line of a yosys run (its own text), or "".
std::string last_error_line(const std::string& out, const std::string& err);

struct Side {
    std::string file;  // as it may stand between double quotes in a yosys script
    std::string top;   // a plain identifier
};

struct Request {
    std::string yosys;                // the executable
    std::optional<Env> env;           // the child's environment
    std::string include_flags;        // read_verilog include flags, "" for none
    // The design's dependency files read as sources (each as it may stand
    // between double quotes in a yosys script): read before each side's own
    // file, so that the modules, macros and packages they define are the
    // side's, as the elaborator and the miter read them.
    std::vector<std::string> dep_files;
    Side gold, gate;
    // The gate as its author wrote it (same quoting as Side::file), when
    // gate.file is a copy that yosys wrote after elaboration: the rules on
    // simulation against synthesis read it too. "" when gate.file is it.
    // It is read with its own dependency files, as include_flags and
    // dep_files are for the sides (an elaborated copy needs none, the
    // author's text may include a header of the block).
    std::string gate_source;
    std::string source_include_flags;
    std::vector<std::string> source_dep_files;
    // Parameter overrides the block is used with: name, value text (both
    // safe to stand unquoted in a yosys script). They apply to each top that
    // declares parameters, and such a top must declare every one of them; a
    // top without any parameter (an elaborated copy) takes none.
    std::vector<std::pair<std::string, std::string>> parameters;
    bool combinational = false;       // refuse state
    double timeout_sec = -1;          // < 0: no limit
};

enum class Status { Admitted, Refused, TimedOut };

struct Result {
    Status status = Status::Refused;
    std::string reason;               // why it was refused
    double elapsed_sec = 0;
    std::vector<std::string> gate_modules;  // the modules the gate file defines
    int spawn_errno = 0;              // yosys could not be started (status Refused)
    bool reaped = true;               // false: a timed-out yosys outlived its kill
    bool gold_takes_parameters = false;  // the overrides were applied to the gold's top
    bool gate_takes_parameters = false;  // ... and to the gate's
    // No source of an undefined value in the gold, or in the gate: no x or z,
    // no undriven net, no cell that can give x for defined inputs (an
    // out-of-range select, a division), no memory. Where both are so, a
    // two-valued check is as strict as a three-valued one.
    bool gold_defined = false, gate_defined = false;
};

// The cells that can give x for defined inputs, as yosys models them.
const std::vector<std::string>& undefined_sources();

// The cells of formal checks that no circuit has: the first-cycle flag, the
// universally quantified values, the flip-flop on the global clock.
const std::vector<std::string>& formal_only_cells();

// What one of those is, for a refusal: "the first-cycle flag of formal checks".
std::string formal_only_cell_text(const std::string& type);

// One yosys run, two when there are parameter overrides (the first lists
// what each top declares); each in a session of its own, killed with its
// process group when the limit passes. Throws std::system_error when no work
// directory can be made.
Result admit(const Request& request);

// "" when two port lists (the port wires of a yosys dump, one module each)
// agree in names, directions and widths; else what differs, as "the gate has
// no port y; port a has 8 bits in the gold and 4 in the gate".
std::string port_difference(const std::vector<rtlil::Wire>& gold, const std::vector<rtlil::Wire>& gate);

// How the combinational equivalence step (comb_prover) begins the detail of
// a gate refused here, and of a yosys run that failed before its report; the
// combinational run reads them to know that no fallback may accept.
inline constexpr const char* kRefusedPrefix = "gate refused before any proof: ";
inline constexpr const char* kFailedPrefix = "yosys failed (";

// Module names a gate may not define: not plain identifiers, or reserved by
// the miters. "" when `name` is fine, else why not.
std::string module_name_problem(const std::string& name);

}  // namespace orvane::admission
