// The check of one top module, from the command line to the report: the
// steps of Checker::run and what they hand each other.
#pragma once

#include <climits>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine.hpp"
#include "files.hpp"

namespace ebmc {

inline constexpr int kExitProved = 0;
inline constexpr int kExitInconclusive = 5;
inline constexpr int kExitError = 6;
inline constexpr int kExitRefuted = 10;

// What yosys's check said of the probe's flattened design.
inline constexpr const char* kCircuitLog = "probe_circuit.log";
// Designs of at least this many cells (flattened) get a stateless
// two-valued check on the design ABC reduced beside the plain one, which
// then has kPlainSatSeconds (Checker::sweepable).
inline constexpr size_t kSweepCells = 1000;
inline constexpr int kPlainSatSeconds = 1;
// Flatten everything: keep_hierarchy would leave a submodule a black box.
inline constexpr const char* kFlattenAll = "setattr -mod -unset keep_hierarchy\nsetattr -unset keep_hierarchy\nflatten\n";
// The design as read, kept in the yosys process for the later stages.
inline constexpr const char* kReadDesign = "orvane_read";

// ---- options.cpp ------------------------------------------------------------

struct Options {
    std::vector<std::string> files;
    std::string top;
    long bound = 1;
    std::optional<std::string> reset_expr;
    bool k_induction = false;
    bool all_signals = false;  // a counterexample lists every signal in every cycle
};

// The name and version line of `ebmc --version`.
extern const char* const kVersion;

struct ResetSpec {
    std::string signal;
    int active_value = 1;
};

extern const char* const kUsage;
extern const char* const kHelp;

// Throws Failure for a bad command line; `want_help` set for -h/--help,
// `want_version` for --version.
Options parse_args(int argc, char** argv, bool& want_help, bool& want_version);
ResetSpec parse_reset(const std::string& expr);

// ---- workspace.cpp ------------------------------------------------------------

struct Failure {
    std::string message;
};
[[noreturn]] void fail(const std::string& msg);

std::string trim(const std::string& s);
// Characters that may stand in a name given to a yosys command.
bool script_safe(const std::string& s, const char* extra);
// A file's name in the report: its last component as given, control
// characters shown as '?'.
std::string display_name(const std::string& path);
// Control characters as blanks.
std::string printable(const std::string& s);
// "yosys: <path> (<its version line>)", or that none is on PATH.
std::string yosys_version_line();

struct SrcPos {
    int file = INT_MAX;
    int line = 0;
    int col = 0;
    int end_line = 0;
};
// "f2.sv:7.3-9.40" (first part of a '|' list) -> file index 2, lines 7..9.
SrcPos parse_src(const std::string& src);

struct Formal {
    std::string cell;   // yosys cell name before renaming
    std::string label;  // shown after "<top>."
    SrcPos pos;
};

// The statement's cell name as the rename command takes it.
inline std::string rename_name(const Formal& f) { return f.cell[0] == '\\' ? f.cell.substr(1) : f.cell; }

struct Instance {
    std::string name;
    std::string type;
};

// ---- the check ------------------------------------------------------------------

class Checker {
public:
    Checker(Options opt, std::optional<ResetSpec> reset) : opt_(std::move(opt)), reset_(std::move(reset)) {}
    ~Checker();
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;
    int run();

private:
    // workspace.cpp
    void prepare_workspace();
    void run_yosys(const std::string& script, const char* stage);
    // run_yosys() in two halves: the stage started in the check's process,
    // and the end of a stage (`ran` as YosysSession::wait() returned it).
    void start_stage(const std::string& script, const char* stage);
    void end_stage(bool ran, const char* stage);
    // A yosys process beside the check whose answer is no longer needed:
    // stopped now, reaped with the others when the check ends.
    void retire(std::unique_ptr<YosysSession>& session);
    // A new yosys process for the check's own stages.
    void open_session();
    std::vector<std::string> yosys_options() const;
    std::string read_work(const std::string& name);
    std::vector<std::string> fatal_warnings() const;
    std::string alias(size_t i) const { return "f" + std::to_string(i) + ".sv"; }
    std::string map_aliases(std::string text) const;
    std::string source_text(const SrcPos& p) const;
    std::string location(const SrcPos& p) const;
    std::string read_files_line() const;
    std::string placeholder_decls(const std::map<std::string, RtlilWire>& widths, bool probe) const;
    // Every file of the work directory is written without fsync: it is
    // read back at once and removed with the directory.
    void write_top(const std::string& text);

    // probe.cpp
    void find_top_module();
    void probe();
    void read_formals_and_instances(const RtlilDump& cells);
    void refuse_non_circuits();
    void find_clock_and_state(const RtlilDump& ports);
    void check_reset_input() const;
    void find_miter(const RtlilDump& cells, const RtlilDump& ports);
    void order_and_name_formals();
    std::map<std::string, RtlilWire> bind_dotted_names();
    void choose_shown_signals(const RtlilDump& ports);

    // check_script.cpp
    struct Plan {
        int steps = 0;    // time steps asked for: the bound plus one
        int later = 0;    // steps checked after cycle 0 (0: cycle 0 decides all)
        bool one_solve = false;  // bounded: also one solve over cycles 0..bound, in a process of its own
        int checked = 0;  // the last cycle checked, 1-based
        bool gold_defined_check = false;  // a proof also needs a cycle compared
    };
    Plan plan() const;
    std::string model_options() const;
    bool marked_state() const;
    std::string state_selections() const;
    std::string check_script(const Plan& p);
    std::string base_script(bool saved, const std::string& props_log);
    std::string sat_script(const Plan& p) const;
    std::string shown_options() const;
    std::string select_property(size_t k) const;
    void start_one_solve(const Plan& p);
    void start_spare_sessions();
    std::unique_ptr<YosysSession> side_session(const std::string& props_log, const std::string& script,
                                               const std::string& name);
    std::vector<SatResult> own_results(const Plan& p, bool ran);
    std::vector<SatResult> first_results(const Plan& p);
    void start_gold_defined(const Plan& p);
    std::string gold_defined_script(const Plan& p) const;
    bool sweepable() const;
    std::string sweep_script() const;
    std::string first_cycle_script(bool swept) const;
    void start_swept();
    SatResult swept_result(size_t k);
    std::vector<SatResult> run_check(const std::map<std::string, RtlilWire>& widths);
    void check_renamed_properties(const std::string& props_log);
    void check_gold_defined(const Plan& p, std::vector<SatResult>& results);

    // replay.cpp
    void replay(size_t k, SatResult& r);
    std::string replay_run(size_t k, const SatResult& r);

    // report.cpp
    int report(const std::vector<SatResult>& results);
    void report_header(std::ostream& o) const;
    void report_verdict(std::ostream& o, const Formal& p, const SatResult& r) const;
    std::vector<TraceRow> full_trace(const SatResult& r) const;
    std::vector<TraceRow> shown_trace(const SatResult& r) const;

    Options opt_;
    std::optional<ResetSpec> reset_;
    std::optional<orvane::ScratchDir> ws_;
    std::string dir_;  // ws_->path()
    std::string yosys_;
    std::unique_ptr<YosysSession> session_;
    std::unique_ptr<YosysSession> race_session_;     // the one solve of a bounded check, beside the check
    std::unique_ptr<YosysSession> defined_session_;  // the gold-defined question, beside the check
    std::unique_ptr<YosysSession> swept_session_;    // the check of the design ABC reduced, beside the plain one
    std::vector<std::unique_ptr<YosysSession>> spares_;  // started before the probe, for the ones above
    std::vector<std::unique_ptr<YosysSession>> retired_;  // stopped, not yet reaped (see retire)
    bool swept_pending_ = false;
    int stage_ = 0;
    std::string base_script_;  // the check's script up to its sat runs
    std::vector<std::string> abs_files_;
    std::vector<std::string> texts_;
    std::vector<std::string> include_dirs_;
    int top_file_ = -1;
    TopModuleScan scan_;
    std::map<std::string, std::string> placeholder_;  // every dotted name -> placeholder
    std::map<std::string, std::string> resolved_;     // the hierarchical ones among them
    std::vector<Formal> props_;
    std::vector<Formal> assumes_;
    std::vector<Instance> instances_;
    std::vector<std::string> shown_;
    std::vector<std::pair<std::string, int>> bound_names_;  // dotted name, width
    size_t foreign_formal_ = 0;
    std::string clock_;   // the top module's one clock input, "" when nothing is clocked
    bool miter_ = false;  // the top has instances gold and gate (of modules with the same ports)
    bool same_module_ = false;  // ... of one and the same module
    std::vector<std::string> gold_outputs_;  // the output ports of the gold instance's module
    std::vector<int> gold_output_widths_;
    std::vector<PortInfo> top_inputs_;        // the top module's inputs
    std::vector<std::string> top_outputs_;    // the top module's outputs
    bool stateless_ = false;      // no register, latch or memory: every cycle is cycle 0
    bool defined_ = false;        // stateless, and no undefined value anywhere: two values are all there is
    size_t cell_count_ = 0;       // cells of the flattened design
    bool has_initstate_ = false;  // a $initstate cell tells cycle 0 from the others
    bool plain_state_ = false;    // every register a $dff or $ff without an initial value
    std::string state_mark_ = random_hex();  // the attributes of state_mark_map, which no design can know
};

}  // namespace ebmc
