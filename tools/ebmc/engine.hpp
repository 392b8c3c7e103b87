// The `ebmc` command: bounded model checking and k-induction of the
// properties of one top module, answered by yosys's `sat` pass.
//
// The files here split the work as follows:
//   main.cpp          the command: options, check, exit status
//   checker.hpp       the steps of a check (class Checker) and what they share
//   options.cpp       the command line and the help text
//   workspace.cpp     the work directory, the files read and the yosys runs
//   probe.cpp         the probe: what the design holds and what is refused
//   check_script.cpp  the check: its yosys script and the reading of its verdicts
//   report.cpp        the report on standard output and the exit status
//   yosys_session.cpp one yosys process for all the stages of a check
//   verilog_text.cpp  a small Verilog lexer: the top module, its header and
//                     the hierarchical names (gold.count) it uses
//   design_checks.cpp what the engine refuses to model (several clocks, gold
//                     and gate instances with other ports)
//   sat_check.cpp     the reading of each `sat` log: verdict line and trace table
//   replay.cpp        the replay of a counterexample by simulation: harness and VCD
#pragma once

#include <poll.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "process.hpp"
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

// True for the name of an escaped identifier (printable, no white space),
// as post-synthesis netlists name bit-blasted ports (a[0]).
bool is_escapable(const std::string& s);
// A name as Verilog text: a plain identifier as it is, any other escaped.
std::string verilog_name(const std::string& s);
// A name as a yosys selection pattern that matches it alone (its [, * and ?
// as literal characters).
std::string literal_pattern(const std::string& s);

// ---- reading yosys dumps (src/rules/rtlil_dump.hpp) ----------------------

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
// From a dump of the state cells after async2sync and dffunmap, and one of
// all cells of the top module (a clock may feed nothing but clock pins).
ClockInfo find_clock(const RtlilDump& state, const std::set<std::string>& top_inputs, const RtlilDump& cells);
// "" when the modules of the gold and gate instances have the same ports.
std::string instance_port_problem(const RtlilDump& ports, const std::string& gold_type, const std::string& gate_type);

// A port of a miter's gold or gate instance that the miter leaves open: an
// input would be undriven (an x of the gold is a don't-care, so nothing that
// depends on it would be compared), an output would go unchecked.
std::string unconnected_port_problem(const RtlilDump& ports, const RtlilCell& instance);

// "" when the modules of a miter's gate instance (its cell type) simulate as
// yosys synthesises them, judged from the syntax trees the frontend printed
// (`read_verilog -dump_ast1`, src/rules/simulation.hpp).
std::string gate_simulation_problem(const std::string& syntax_trees, const std::string& gate_type);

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
    std::string replayed;        // for a refutation: what the simulation showed
};

// Read the log that `tee -o` kept of one `sat` command. `k_induction`
// selects which summary lines count; `steps` is the number of time steps
// asked for (-maxsteps).
SatResult read_sat_log(const std::string& log, bool k_induction, int steps);
// The log of the check of the first cycle alone (`sat -seq 1 -prove-asserts`).
SatResult read_first_cycle_log(const std::string& log);
// The log of one solve over the first `steps` time steps (`sat -seq <steps>
// -prove-asserts`); a counterexample fails by its last step.
SatResult read_seq_log(const std::string& log, int steps);

// Whether the log of a satisfiability run (`sat -seq N -set-def-at ...`,
// kept with `tee -o`) says that a model was found.
bool gold_defined(const std::string& log);
// Whether a sat log says that the solver ran out of the time it was given.
bool sat_timed_out(const std::string& log);
// The number that `select -count` printed ("<n> objects."), if it did.
std::optional<size_t> selected_count(const std::string& log);

// The first "ERROR: ..." message of a yosys run (its own text), or "".
std::string yosys_error_text(const std::string& out, const std::string& err);
// The message without yosys's own "ERROR: " ("f.v:2: ERROR: x" -> "f.v:2: x").
std::string without_error_prefix(const std::string& message);

// Decimal text of a binary string (MSB first); "x" when a bit is not 0/1.
std::string binary_to_decimal(const std::string& bits);

// ---- replay.cpp --------------------------------------------------------------

inline constexpr const char* kReplayTop = "__orvane_replay";
inline constexpr const char* kReplayClock = "__orvane_clk";
inline constexpr const char* kReplayDut = "__orvane_dut";

struct PortInfo {
    std::string name;
    int width = 1;
};

// The harness module kReplayTop: one instance kReplayDut of `top`, its clock
// input (if any) on kReplayClock, every other input driven in cycle c
// (0-based) with the trace's value of step c+1, for `cycles` cycles.
std::string replay_harness(const std::string& top, const std::string& clock, const std::vector<PortInfo>& inputs,
                           const std::vector<TraceRow>& trace, int cycles);

// The values of a VCD file that `sim -clock` wrote (period 10): signal name as
// the VCD writes it -> bits (MSB first, possibly without leading zeros) in
// each cycle 0..cycles-1 (cycle c is what holds after the rising edge at 10c).
using VcdValues = std::map<std::string, std::vector<std::string>>;
VcdValues read_vcd(const std::string& text, int cycles);
// One bit ('0', '1', 'x', 'z') of a signal written as yosys dumps it
// (\w, $w, \w [3], 1'1), in one cycle; '?' when it is not known.
char signal_bit(const VcdValues& values, const std::string& sigspec, int cycle);
// The bits of a signal of the VCD (named as the VCD names it) in one cycle,
// `width` long; "" when not known.
std::string padded_bits(const VcdValues& values, const std::string& name, int cycle, int width);

// ---- yosys_session.cpp -------------------------------------------------------

// 128 bits from the kernel, as 32 hex digits: a name no design can know.
std::string random_hex();

// One yosys process that runs the stages of a check one after the other
// (the design of one stage stays loaded for the next).
class YosysSession {
public:
    // `options` go before "-s -"; yosys runs in `dir`.
    YosysSession(const std::string& yosys, const std::vector<std::string>& options, const std::string& dir);
    ~YosysSession();
    YosysSession(const YosysSession&) = delete;
    YosysSession& operator=(const YosysSession&) = delete;

    int spawn_errno() const { return spawn_errno_; }
    bool alive() const { return pid_ > 0 && in_ >= 0; }
    // The number of stages started so far.
    int stage() const { return stage_; }
    // A stage: start() hands yosys `script`, kept as file `name` of the
    // work directory, and returns at once; wait() blocks until yosys has
    // run it to its end (true) or has ended (false; ended() says how).
    // out() and err() hold what yosys printed during the stage.
    bool start(const std::string& script, const std::string& name);
    bool wait();
    // Whether the stage started last is over, reading what yosys printed
    // for up to `timeout_ms` (as poll's; 0: only what is there); `ran` then
    // says what wait() would have returned. True too when no stage is
    // pending (`ran` false).
    bool over(int timeout_ms, bool& ran);
    // The streams still open, for a poll over several sessions.
    void add_fds(std::vector<pollfd>& fds) const;
    // Stop yosys now (a stage whose answer is no longer needed).
    void abandon();
    // The same without waiting for it to end: the process is reaped by
    // abandon() or the destructor, later, so that several stopped together
    // end together.
    void stop();
    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }
    const orvane::RunResult& ended() const { return ended_; }

private:
    void finish();

    std::string dir_;
    std::string token_;
    int spawn_errno_ = 0;
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    int stage_ = 0;
    std::string mark_;  // the line that ends the current stage
    bool pending_ = false;
    bool limited_ = false;
    std::string out_text_, err_text_;
    orvane::RunResult ended_;
};

// Waits until the pending stage of `a` (0) or of `b` (1) is over, and says
// which; `ran` as wait() would return it for that one. The other's stage
// goes on.
int wait_first(YosysSession& a, YosysSession& b, bool& ran);

}  // namespace ebmc
