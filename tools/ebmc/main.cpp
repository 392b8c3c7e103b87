// ebmc: bounded model checking and k-induction of the properties of one top
// module, answered by yosys's `sat` pass. See kHelp for the command line and
// the exact output format.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <tuple>
#include <unistd.h>

#include "engine.hpp"
#include "files.hpp"
#include "process.hpp"
#include "admission.hpp"
#include "text.hpp"

namespace fs = std::filesystem;
using namespace ebmc;

namespace {

constexpr int kExitProved = 0;
constexpr int kExitInconclusive = 5;
constexpr int kExitError = 6;
constexpr int kExitRefuted = 10;
constexpr long kMaxBound = 100000;
const char* const kCircuitLog = "probe_circuit.log";
// Flatten everything: keep_hierarchy would leave a submodule a black box.
const char* const kFlattenAll = "setattr -mod -unset keep_hierarchy\nsetattr -unset keep_hierarchy\nflatten\n";

// How an unknown (x) condition counts: an assertion is violated unless its
// condition is defined and true while it is enabled (an unknown enable
// counts as enabled); an assumption excludes a cycle only where its
// condition is defined and false (an unknown one constrains nothing).
const char* const kFormalMap = "formal_map.v";
const char* const kFormalMapText = R"((* techmap_celltype = "$assert" *)
module _orvane_assert_map (A, EN);
  input A, EN;
  \__orvane_assert _TECHMAP_REPLACE_ (.A(A), .EN(EN !== 1'b0));
endmodule
(* techmap_celltype = "$assume" *)
module _orvane_assume_map (A, EN);
  input A, EN;
  \__orvane_assume _TECHMAP_REPLACE_ (.A(A !== 1'b0), .EN(EN));
endmodule
)";

// The gold's registers without an initial value, in a miter: unknown (x)
// in the first cycle, whatever the solver's free initial value of the
// register underneath. Bits with an initial value keep it.
const char* const kGoldStateMap = "gold_state_map.v";
const char* const kGoldStateMapText = R"((* techmap_celltype = "$dff" *)
module _orvane_gold_dff (CLK, D, Q);
  parameter WIDTH = 1;
  parameter CLK_POLARITY = 1'b1;
  parameter [WIDTH-1:0] _TECHMAP_WIREINIT_Q_ = {WIDTH{1'bx}};
  input CLK;
  input [WIDTH-1:0] D;
  output [WIDTH-1:0] Q;
  wire [WIDTH-1:0] q;
  wire first;
  \$dff #(.WIDTH(WIDTH), .CLK_POLARITY(CLK_POLARITY)) _TECHMAP_REPLACE_ (.CLK(CLK), .D(D), .Q(q));
  \$initstate _orvane_first (.Y(first));
  genvar k;
  for (k = 0; k < WIDTH; k = k + 1) begin : bit
    if (_TECHMAP_WIREINIT_Q_[k] === 1'bx) assign Q[k] = first ? 1'bx : q[k];
    else assign Q[k] = q[k];
  end
endmodule
(* techmap_celltype = "$ff" *)
module _orvane_gold_ff (D, Q);
  parameter WIDTH = 1;
  parameter [WIDTH-1:0] _TECHMAP_WIREINIT_Q_ = {WIDTH{1'bx}};
  input [WIDTH-1:0] D;
  output [WIDTH-1:0] Q;
  wire [WIDTH-1:0] q;
  wire first;
  \$ff #(.WIDTH(WIDTH)) _TECHMAP_REPLACE_ (.D(D), .Q(q));
  \$initstate _orvane_first (.Y(first));
  genvar k;
  for (k = 0; k < WIDTH; k = k + 1) begin : bit
    if (_TECHMAP_WIREINIT_Q_[k] === 1'bx) assign Q[k] = first ? 1'bx : q[k];
    else assign Q[k] = q[k];
  end
endmodule
)";

const char* const kHelp = R"(Usage: ebmc FILE... --module TOP [--bound N] [--reset EXPR] [--k-induction]

Checks every assertion of module TOP (the properties) with yosys's sat pass
and prints one verdict per property.

  FILE...         SystemVerilog/Verilog sources, all read together (read_verilog -sv)
  --module TOP    the top module; its own assert statements are the properties
  --bound N       bounded model checking of cycles 0..N (default 1); with
                  --k-induction, the largest induction length tried is N+1
  --reset EXPR    hold the reset in cycle 0: "!rst_n" or "~rst_n" sets rst_n to 0,
                  "rst" sets rst to 1 (a single signal, optionally negated);
                  in every later cycle the reset input is free
  --k-induction   prove by k-induction (sat -tempinduct) instead of bounded checking
  -h, --help      this text

Semantics
  Every time step is one clock cycle of every register; the design must be
  clocked by one input of TOP, on one edge (flip-flops on several clocks or
  edges, or on a clock made inside the design, are refused). Only the top
  module's assume statements constrain the check; assert/assume/cover
  statements of other modules are removed and counted. Dotted names in the
  top module (gold.count, gate.q) are bound to the signal of that name
  inside the instance after flattening, so an assumption over them really
  constrains the check.

Undefined values
  A miter is a top module with an instance named gold and one named gate
  (of modules with the same ports: names, directions, widths). It is checked
  three-valued: every undefined value of the gold (an x or z it drives, an
  undriven net, a register without an initial value in the first cycle,
  an out-of-range select) is x, unknown; inputs are always defined. The
  gate's x and z constants and undriven nets are free: any value,
  independently per bit, per occurrence and per cycle; its registers
  without an initial value start at a free value (one per bit, the
  solver's choice); its other undefined values (out-of-range selects,
  division by zero) are x, and an x where a value is compared counts as a
  difference. (A miter of one module against itself starts all registers
  at x.) Whether the gold's x is a
  don't-care is up to the property: the miter that verify_sec_fn writes
  compares an output bit only where the gold's is defined (===), so a
  register the reset has not set yet, or an x the gold drives, never makes
  a counterexample; a plain == of gold and gate is violated where the gold
  is x. Every other design is checked two-valued: all its undefined values
  and initial register values are free.
  An assertion holds in a cycle only where its condition is defined and
  true, or it is disabled (an unknown enable counts as enabled). An
  assumption excludes a cycle only where its condition is defined and
  false (an unknown one constrains nothing). A proof of a miter also needs
  a trace, within the bound and under the assumptions, in whose last cycle
  every gold output is defined: without one nothing was compared (a reset
  that is never applied, assumptions that cannot hold) and the verdict is
  INCONCLUSIVE. An assumption that excludes all but harmless traces still
  makes a property pass: a proof is only as good as the assumptions listed
  with it.

Refused designs (exit 6, yosys's own diagnosis on standard error)
  A combinational loop or a net with two drivers (yosys check), a net
  driven both by an assign and by a process, a module that drives its own
  input, an instance port of TOP connected at another width than it has,
  an instance that stays a black box after flattening, and designs clocked
  as above. In a miter also: gold and gate instances with different ports,
  a port of either instance left unconnected, and a gate that compares with
  === or !== or uses a cell that only formal checks have ($initstate,
  $allconst, $allseq, a flip-flop on the global clock).

Output (standard output; nothing a design prints is ever copied to it)
  Header lines (engine, mode and bound, reset), the dotted names bound and
  the assumptions applied:
    Hierarchical names bound: <n>
      <instance>.<signal> -> <W>-bit signal <instance>.<signal>
    Assumptions applied: <n>
      [<top>.<label>] (<file>:<line>) <source text of the statement>
    Formal statements of other modules ignored: <n>
    Properties: <n>
  then, after the line "** Results:", one verdict line per property in
  source order:
    [<top>.<label>] assert (<file>:<line>): PROVED up to bound <N>   bounded check passed
    [<top>.<label>] assert (<file>:<line>): PROVED                   k-induction proof
    [<top>.<label>] assert (<file>:<line>): REFUTED
    [<top>.<label>] assert (<file>:<line>): INCONCLUSIVE
  <label> is the statement label (full_match: assert ...), or assert.<k> for
  the k-th assertion (1-based, source order) when it has none. An
  INCONCLUSIVE line is followed by "  reason: <text>". A REFUTED line is
  followed by its counterexample, the shortest one yosys found:
    Counterexample for [<top>.<label>], failing in cycle <K>:
      cycle <c>: <signal> = <W>'b<bits> (<decimal>)
      ...
  one line per signal and cycle, cycles 0..K, each cycle's lines sorted by
  signal name; <signal> is a top-module input or output, or <instance>.<port>
  for an output port of an instance of the top module; <decimal> is "x" when
  a bit is undefined. The property holds in cycles 0..K-1 and fails in cycle
  K; in cycles where it is not checked (cycle 0 while the reset is held, for
  instance) the values may differ freely. The last line is one of
    VERIFICATION SUCCESSFUL | VERIFICATION FAILED | VERIFICATION INCONCLUSIVE

Exit status
  0 every property proved; 10 at least one property refuted; 5 none refuted
  but at least one inconclusive (or the top module has no property);
  6 error: bad command line, unreadable file, or a yosys error (its own
  message, prefixed "ebmc: error: ", on standard error).
)";

struct Options {
    std::vector<std::string> files;
    std::string top;
    long bound = 1;
    std::optional<std::string> reset_expr;
    bool k_induction = false;
};

struct ResetSpec {
    std::string signal;
    int active_value = 1;
};

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& msg) { throw Failure{msg}; }

std::string trim(const std::string& s) { return orvane::strip_ascii(s); }

Options parse_args(int argc, char** argv, bool& want_help) {
    Options o;
    bool have_module = false;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options_done || a.empty() || a[0] != '-' || a == "-") {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") { options_done = true; continue; }
        if (a == "-h" || a == "--help") { want_help = true; return o; }
        std::string value;
        std::string name = a;
        size_t eq = a.find('=');
        bool inline_value = eq != std::string::npos && a.rfind("--", 0) == 0;
        if (inline_value) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        auto take_value = [&]() {
            if (inline_value) return;
            if (i + 1 >= argc) fail("option " + name + " needs a value");
            value = argv[++i];
        };
        if (name == "--k-induction") {
            if (inline_value) fail("option --k-induction takes no value");
            o.k_induction = true;
        } else if (name == "--bound") {
            take_value();
            char* end = nullptr;
            errno = 0;
            long b = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || b < 0 || b > kMaxBound)
                fail("--bound needs a whole number from 0 to " + std::to_string(kMaxBound) +
                     ", got '" + value + "'");
            o.bound = b;
        } else if (name == "--module") {
            take_value();
            o.top = value;
            have_module = true;
        } else if (name == "--reset") {
            take_value();
            o.reset_expr = value;
        } else {
            fail("unknown option '" + a + "'");
        }
    }
    if (!have_module) fail("--module TOP is required");
    if (!is_identifier(o.top)) fail("--module needs a plain identifier, got '" + o.top + "'");
    if (o.files.empty()) fail("no input files");
    return o;
}

ResetSpec parse_reset(const std::string& expr) {
    std::string e = trim(expr);
    bool negated = false;
    if (!e.empty() && (e[0] == '!' || e[0] == '~')) {
        negated = true;
        e = trim(e.substr(1));
    }
    if (e.size() >= 2 && e.front() == '(' && e.back() == ')') e = trim(e.substr(1, e.size() - 2));
    if (!is_identifier(e))
        fail("unsupported --reset expression '" + expr + "': expected NAME, !NAME or ~NAME");
    return {e, negated ? 0 : 1};
}

// Characters that may stand in a name given to a yosys command.
bool script_safe(const std::string& s, const char* extra) {
    if (s.empty()) return false;
    for (char c : s) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') continue;
        if (!std::strchr(extra, c) || c == '\0') return false;
    }
    return true;
}

// A file name fit for the report: printable, no brackets or separators.
std::string display_name(const std::string& path) {
    std::string base = fs::path(path).filename().string();
    std::string out;
    for (unsigned char c : base)
        out += (std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '+') ? static_cast<char>(c) : '?';
    return out.empty() ? "?" : out;
}

std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    return out;
}

struct SrcPos {
    int file = INT_MAX;
    int line = 0;
    int col = 0;
    int end_line = 0;
};

// "f2.sv:7.3-9.40" (first part of a '|' list) -> file index 2, lines 7..9.
SrcPos parse_src(const std::string& src) {
    SrcPos p;
    std::string first = src.substr(0, src.find('|'));
    size_t colon = first.rfind(':');
    if (colon == std::string::npos) return p;
    std::string file = first.substr(0, colon);
    if (file.size() > 4 && file[0] == 'f' && orvane::ends_with(file, ".sv")) {
        std::string num = file.substr(1, file.size() - 4);
        if (!num.empty() && num.find_first_not_of("0123456789") == std::string::npos)
            p.file = std::stoi(num);
    }
    std::sscanf(first.c_str() + colon + 1, "%d.%d-%d", &p.line, &p.col, &p.end_line);
    if (p.end_line < p.line) p.end_line = p.line;
    return p;
}

struct Formal {
    std::string cell;   // yosys cell name before renaming
    std::string label;  // shown after "<top>."
    SrcPos pos;
};

struct Instance {
    std::string name;
    std::string type;
};


class Checker {
public:
    Checker(Options opt, std::optional<ResetSpec> reset) : opt_(std::move(opt)), reset_(std::move(reset)) {}
    int run();

private:
    void prepare_workspace();
    void run_yosys(const std::string& script, const char* stage);
    std::string read_work(const std::string& name);
    std::vector<std::string> fatal_warnings() const;
    std::string alias(size_t i) const { return "f" + std::to_string(i) + ".sv"; }
    std::string map_aliases(std::string text) const;
    std::string source_text(const SrcPos& p) const;
    std::string location(const SrcPos& p) const;
    std::string read_files_line() const;
    std::string placeholder_decls(const std::map<std::string, RtlilWire>& widths, bool probe) const;
    void write_top(const std::string& text);
    int report(const std::vector<SatResult>& results);
    std::vector<TraceRow> full_trace(const SatResult& r) const;
    void replay(size_t k, SatResult& r);
    std::string replay_run(size_t k, const SatResult& r);

    Options opt_;
    std::optional<ResetSpec> reset_;
    std::optional<orvane::ScratchDir> ws_;
    std::string dir_;  // ws_->path()
    std::string yosys_;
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
    bool stateless_ = false;      // no register, latch or memory: every cycle is cycle 0
    bool defined_ = false;        // stateless, and no undefined value anywhere: two values are all there is
    bool has_initstate_ = false;  // a $initstate cell tells cycle 0 from the others
    std::string model_options() const;
};

// The model of undefined values. A miter (instances gold and gate) is checked
// three-valued: every undefined value of the gold is x (unknown), and so is
// the first value of each of its registers without an initial value (see
// kGoldStateMap); the gate's registers without one start free, and inputs
// are defined. (A miter of one module against itself starts every register
// at x.) A design without gold and gate is checked two-valued: its undefined
// values and initial register values are free.
std::string Checker::model_options() const {
    std::string o;
    if (miter_ && !defined_) o += same_module_ ? " -enable_undef -set-def-inputs -set-init-undef"
                                               : " -enable_undef -set-def-inputs -set-init-def";
    if (reset_) o += " -set-at 1 " + reset_->signal + " " + std::to_string(reset_->active_value);
    return o;
}

void Checker::prepare_workspace() {
    ws_.emplace("ebmc-");
    dir_ = ws_->path();
    std::set<std::string> dirs;
    std::error_code ec;
    std::string cwd = fs::current_path(ec).string();
    for (size_t i = 0; i < opt_.files.size(); ++i) {
        const std::string& f = opt_.files[i];
        int err = 0;
        std::optional<std::string> text = orvane::read_file(f, err);
        if (!text || orvane::is_directory(f))
            fail("cannot read '" + f + "': " + std::strerror(text ? EISDIR : err));
        std::string abs = orvane::absolute_path(f);
        abs_files_.push_back(abs);
        texts_.push_back(*text);
        fs::create_symlink(abs, dir_ + "/" + alias(i), ec);
        if (ec) fail("cannot link '" + f + "' into the work directory: " + ec.message());
        std::string d = fs::path(abs).parent_path().string();
        if (dirs.insert(d).second) include_dirs_.push_back(d);
    }
    if (!cwd.empty() && dirs.insert(cwd).second) include_dirs_.push_back(cwd);
    for (size_t k = 0; k < include_dirs_.size(); ++k) {
        fs::create_symlink(include_dirs_[k], dir_ + "/inc" + std::to_string(k), ec);
        if (ec) fail("cannot link an include directory: " + ec.message());
    }
}

std::string Checker::read_files_line() const {
    std::string line = "read_verilog -sv";
    for (size_t k = 0; k < include_dirs_.size(); ++k) line += " -Iinc" + std::to_string(k);
    for (size_t i = 0; i < abs_files_.size(); ++i) line += " " + alias(i);
    return line;
}

std::string Checker::map_aliases(std::string text) const {
    for (size_t i = abs_files_.size(); i-- > 0;)
        text = orvane::replace_all(text, alias(i), abs_files_[i]);
    for (size_t k = include_dirs_.size(); k-- > 0;)
        text = orvane::replace_all(text, "inc" + std::to_string(k) + "/", include_dirs_[k] + "/");
    return text;
}

void Checker::run_yosys(const std::string& script, const char* stage) {
    orvane::RunOptions ro;
    ro.cwd = dir_;
    ro.stdin_devnull = true;
    std::vector<std::string> argv = {yosys_, "-q"};
    for (const std::string& w : fatal_warnings()) {
        argv.push_back("-e");
        argv.push_back(w);
    }
    argv.insert(argv.end(), {"-p", script});
    orvane::RunResult r = orvane::run_process(argv, ro);
    if (r.spawn_errno != 0) fail("cannot run yosys (" + yosys_ + "): " + std::strerror(r.spawn_errno));
    if (r.exit_code != 0) {
        // A design that is no circuit: yosys's check says why.
        std::optional<std::string> log = orvane::read_file(dir_ + "/" + kCircuitLog);
        std::string why = log ? orvane::admission::no_circuit_reason(orvane::admission::read_check_log(*log),
                                                                      "the design")
                              : std::string();
        if (!why.empty()) fail(map_aliases(why));
        std::string msg = yosys_error_text(r.out, r.err);
        if (msg.empty())
            msg = "yosys " + std::string(stage) + " run ended with status " + std::to_string(r.exit_code);
        fail(map_aliases(msg));
    }
}

// Yosys warnings after which the design is ambiguous, stopped as errors: a
// net driven by an assign and a process, and a port of an instance of the
// top module connected at another width than it has (its extra bits would
// go unchecked).
std::vector<std::string> Checker::fatal_warnings() const {
    std::vector<std::string> w = orvane::admission::fatal_warnings();
    w.push_back("Resizing cell port " + orvane::replace_all(opt_.top, "$", "\\$") + "\\.");
    return w;
}

std::string Checker::read_work(const std::string& name) {
    std::optional<std::string> t = orvane::read_file(dir_ + "/" + name);
    if (!t) fail("yosys left no " + name);
    return *t;
}

void Checker::write_top(const std::string& text) {
    std::string path = dir_ + "/" + alias(static_cast<size_t>(top_file_));
    std::error_code ec;
    fs::remove(path, ec);
    orvane::atomic_write(path, text);
}

// Placeholder declarations, all of one length whatever their width, so that
// the probe and the check read text with the same columns.
std::string Checker::placeholder_decls(const std::map<std::string, RtlilWire>& widths, bool probe) const {
    std::string decls;
    for (const auto& [name, ph] : placeholder_) {
        // The same range as the signal, so that bit selects keep their meaning.
        RtlilWire w;
        w.width = 1024;
        auto it = widths.find(name);
        if (!probe && it != widths.end()) w = it->second;  // unresolved ones stay as unused wires
        int lo = w.offset, hi = w.offset + w.width - 1;
        char buf[128];
        std::snprintf(buf, sizeof buf, " wire %s [%11d:%11d] %s;", w.is_signed ? "signed" : "      ",
                      w.upto ? lo : hi, w.upto ? hi : lo, ph.c_str());
        decls += buf;
    }
    return decls;
}

std::string Checker::location(const SrcPos& p) const {
    if (p.file < 0 || static_cast<size_t>(p.file) >= abs_files_.size()) return "?";
    return display_name(opt_.files[static_cast<size_t>(p.file)]) + ":" + std::to_string(p.line);
}

std::string Checker::source_text(const SrcPos& p) const {
    if (p.file < 0 || static_cast<size_t>(p.file) >= texts_.size() || p.line <= 0) return {};
    std::vector<std::string> lines = orvane::lines_of(texts_[static_cast<size_t>(p.file)]);
    std::string out;
    for (int l = p.line; l <= p.end_line && l <= static_cast<int>(lines.size()); ++l) {
        std::string t = trim(lines[static_cast<size_t>(l - 1)]);
        if (t.empty()) continue;
        if (!out.empty()) out += ' ';
        out += t;
    }
    return printable(out);
}

int Checker::run() {
    yosys_ = orvane::which("yosys");
    if (yosys_.empty()) fail("yosys not found on PATH");
    prepare_workspace();

    for (size_t i = 0; i < texts_.size(); ++i) {
        TopModuleScan s = scan_top_module(texts_[i], opt_.top);
        if (s.found) {
            top_file_ = static_cast<int>(i);
            scan_ = std::move(s);
            break;
        }
    }
    if (top_file_ >= 0) {
        for (const DottedName& d : scan_.dotted) {
            if (!placeholder_.count(d.name))
                placeholder_[d.name] = "__orvane_h" + std::to_string(placeholder_.size());
        }
    }

    // Probe: the top module's formal statements and instances, the ports of
    // every module, the signals the dotted names point to; then whether the
    // flattened design is a circuit (yosys check: no combinational loop, no
    // net with two drivers; undriven nets are unknown values), whether
    // anything stayed a black box, and its state elements.
    if (!placeholder_.empty())
        write_top(rewrite_top_module(texts_[static_cast<size_t>(top_file_)], scan_, placeholder_,
                                     placeholder_decls({}, true)));
    std::ostringstream probe;
    const std::string& T = opt_.top;
    probe << read_files_line() << "\n"
          << "hierarchy -check -top " << T << "\n"
          << "tee -q -o probe_cells.il dump " << T << "/c:*\n"
          << "select i:* o:*\nwrite_rtlil -selected probe_ports.il\nselect -clear\n"
          << "tee -q -o probe_foreign.il dump t:$assert t:$assume %u t:$cover %u t:$live %u t:$fair %u "
          << T << " %d\n"
          << "proc -noopt\n"
          << "tee -q -o probe_input_cells.il dump i:* %ci1 i:* %d\n"
          << "write_rtlil probe_modules.il\n"
          << kFlattenAll;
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
          << "tee -q -o " << kCircuitLog << " check -assert\n"
          << "tee -q -o probe_boxes.il dump " << T << "/c:* " << T << "/t:$* %d\n"
          << "memory_collect\nmemory_map\nasync2sync\ndffunmap\nopt_clean\n"
          << "tee -q -o probe_state.il dump " << T << "/t:$*dff* " << T << "/t:$*latch* " << T << "/t:$ff "
          << T << "/t:$sr " << T << "/t:$mem* " << T << "/t:$anyinit\n"
          << "tee -q -o probe_all_cells.il dump " << T << "/c:*\n"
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
    for (const RtlilCell& c : cells.cells) {
        if (c.type == "$assert" || c.type == "$assume") {
            Formal f{c.name, "", parse_src(c.src)};
            (c.type == "$assert" ? props_ : assumes_).push_back(f);
        } else if (!c.type.empty() && (c.type[0] == '\\' || orvane::starts_with(c.type, "$paramod"))) {
            instances_.push_back({unescape_id(c.name), c.type});
        }
    }
    // An input that the design drives itself ties the check to one value of it.
    std::string driven = orvane::admission::input_driver_problem(read_work("probe_input_cells.il"),
                                                                 read_work("probe_modules.il"), "the design");
    if (!driven.empty()) fail(map_aliases(driven));
    RtlilDump boxes = parse_rtlil_dump(read_work("probe_boxes.il"));
    if (!boxes.cells.empty())
        fail("instance " + unescape_id(boxes.cells[0].name) + " of " + unescape_id(boxes.cells[0].type) +
             " stays a black box after flattening; the engine checks circuits only");
    std::set<std::string> top_inputs;
    for (const RtlilWire& w : ports.wires) {
        if (w.module != "\\" + T || !w.is_input) continue;
        top_inputs.insert(unescape_id(w.name));
        top_inputs_.push_back({unescape_id(w.name), w.width});
    }
    ClockInfo clock = find_clock(parse_rtlil_dump(read_work("probe_state.il")), top_inputs,
                                 parse_rtlil_dump(read_work("probe_all_cells.il")));
    if (!clock.problem.empty()) fail(clock.problem);
    clock_ = clock.clock;
    stateless_ = parse_rtlil_dump(read_work("probe_state.il")).cells.empty();
    defined_ = stateless_ && parse_rtlil_dump(read_work("probe_undefined.il")).cells.empty();
    const RtlilDump formal_only = parse_rtlil_dump(read_work("probe_formal_only.il"));
    for (const RtlilCell& c : formal_only.cells) has_initstate_ = has_initstate_ || c.type == "$initstate";
    const Instance* gold_inst = nullptr;
    const Instance* gate_inst = nullptr;
    for (const Instance& in : instances_) {
        if (in.name == "gold") gold_inst = &in;
        if (in.name == "gate") gate_inst = &in;
    }
    if (gold_inst && gate_inst) {
        std::string why = instance_port_problem(ports, gold_inst->type, gate_inst->type);
        if (!why.empty()) fail(why);
        for (const RtlilCell& c : cells.cells) {
            if (c.name != "\\gold" && c.name != "\\gate") continue;
            why = unconnected_port_problem(ports, c);
            if (!why.empty()) fail(why);
        }
        miter_ = true;
        same_module_ = gold_inst->type == gate_inst->type;
        // Case equality inside the gate tells an unknown value from a known
        // one: no circuit can, and the free values of the gate would lose
        // their meaning.
        for (const RtlilCell& c : parse_rtlil_dump(read_work("probe_case_equality.il")).cells)
            if (orvane::starts_with(c.name, "$flatten\\gate.") || orvane::starts_with(c.name, "\\gate."))
                fail("the gate compares with === or !== (cell " + map_aliases(unescape_id(c.name)) +
                     "), which no circuit can: hardware cannot tell an unknown value from a known one");
        // So are the cells of formal checks that no circuit has.
        for (const RtlilCell& c : formal_only.cells)
            if (orvane::starts_with(c.name, "$flatten\\gate.") || orvane::starts_with(c.name, "\\gate."))
                fail("the gate uses " + c.type + " (cell " + map_aliases(unescape_id(c.name)) + "), " +
                     orvane::admission::formal_only_cell_text(c.type) + ", which no circuit has");
        for (const RtlilWire& w : ports.wires)
            if (w.module == gold_inst->type && w.is_output && is_identifier(unescape_id(w.name)))
                gold_outputs_.push_back(unescape_id(w.name)), gold_output_widths_.push_back(w.width);
    }

    // Source order; statements from one place (a generate loop) in the
    // order yosys created them (the number that ends a private name).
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

    // Dotted names: only those that start with an instance of the top module
    // are hierarchical; each must name a signal inside it.
    std::map<std::string, RtlilWire> widths;
    if (!placeholder_.empty()) {
        std::set<std::string> inst_names;
        for (const Instance& in : instances_) inst_names.insert(in.name);
        std::map<std::string, RtlilWire> found;
        for (const RtlilWire& w : parse_rtlil_dump(read_work("probe_wires.il")).wires)
            found[unescape_id(w.name)] = w;
        for (const auto& [name, ph] : placeholder_) {
            std::string head = name.substr(0, name.find('.'));
            if (!inst_names.count(head)) continue;  // not hierarchical (a struct member, say)
            auto w = found.find(name);
            if (w == found.end())
                fail("hierarchical name '" + name + "' in module " + T +
                     " does not name a signal of instance '" + head + "'");
            widths[name] = w->second;
            resolved_[name] = ph;
            bound_names_.push_back({name, w->second.width});
        }
    }

    // Signals shown in a counterexample: top-level ports (-show-inputs,
    // -show-outputs) and the output ports of each instance.
    std::map<std::string, std::vector<std::string>> outputs_of;
    for (const RtlilWire& w : ports.wires)
        if (w.is_output) outputs_of[w.module].push_back(unescape_id(w.name));
    for (const Instance& in : instances_) {
        if (!is_identifier(in.name)) continue;
        for (const std::string& p : outputs_of[in.type])
            if (is_identifier(p)) shown_.push_back(in.name + "." + p);
    }

    std::vector<SatResult> results;
    if (!props_.empty()) {
        if (!placeholder_.empty())
            write_top(rewrite_top_module(texts_[static_cast<size_t>(top_file_)], scan_, resolved_,
                                         placeholder_decls(widths, false)));
        const int steps = static_cast<int>(opt_.bound) + 1;
        std::ostringstream check;
        check << read_files_line() << "\n"
              << "hierarchy -check -top " << T << "\n"
              << "chformal -remove * " << T << " %d\n"
              << "chformal -remove -cover -live -fair " << T << "\n"
              << "cd " << T << "\n";
        for (size_t k = 0; k < props_.size(); ++k)
            check << "rename " << (props_[k].cell[0] == '\\' ? props_[k].cell.substr(1) : props_[k].cell)
                  << " __orvane_p" << k << "\n";
        check << "cd ..\n"
              << "tee -q -o check_props.il dump " << T << "/t:$assert\n"
              // (No constant folding before the undefined values are made
              // free: x <= 15 must stay a comparison, not become x.)
              << "proc -noopt\n";
        if (miter_ && !same_module_) {
            // The gate's own undefined values (x constants, undriven nets)
            // are free: its module, flattened on its own, gets a free driver
            // for each of them. The gold's stay unknown.
            const std::string gate = T + "/c:gate %M";
            check << "setattr -mod -unset keep_hierarchy\nsetattr -unset keep_hierarchy\n"
                  << "flatten " << gate << "\nsetundef -undef " << gate << "\nsetundef -undriven -anyseq " << gate << "\nsetundef -anyseq " << gate
                  << "\n";
            // Registers start free (the solver's choice, defined); the
            // gold's that have no initial value are x in the first cycle,
            // mapped on their own module before they lose its name.
            const std::string gold = T + "/c:gold %M";
            orvane::atomic_write(dir_ + "/" + kGoldStateMap, kGoldStateMapText);
            check << "flatten " << gold << "\nmemory_collect " << gold << "\nmemory_map " << gold << "\nasync2sync " << gold
                  << "\ndffunmap " << gold << "\ntechmap -max_iter 1 -map " << kGoldStateMap << " " << gold << "\n";
        }
        check << kFlattenAll;
        if (!resolved_.empty()) {
            check << "cd " << T << "\n";
            for (const auto& [name, ph] : resolved_) check << "connect -set " << ph << " " << name << "\n";
            check << "cd ..\n";
        }
        orvane::atomic_write(dir_ + "/" + kFormalMap, kFormalMapText);
        // Without gold and gate every undefined value is free.
        if (!miter_) check << "setundef -undef\nsetundef -undriven -anyseq\nsetundef -anyseq\n";
        check << "setundef -undriven -undef\nmemory_collect\nmemory_map\nasync2sync\ndffunmap\nopt_clean\n"
              << "techmap -map " << kFormalMap << " " << T << "/t:$assert " << T << "/t:$assume\n"
              << "chtype -map __orvane_assert $assert -map __orvane_assume $assume " << T << "\n";
        if (props_.size() > 1 || miter_) check << "design -save orvane_base\n";
        const std::string base_script = check.str();
        // Cycle 0 alone, then the cycles after it: yosys 0.23's temporal
        // induction checks the steps after -seq only, and without -seq 1
        // its base case can miss a counterexample (it asks every state from
        // the first on to be new, which a held reset prevents).
        std::string show = " -show-inputs -show-outputs";
        for (const std::string& s : shown_) show += " -show " + s;
        std::string first = "sat -seq 1 -prove-asserts -set-assumes" + model_options() + show;
        // Steps after the first: cycles 1..N for bounded checking; induction
        // lengths up to N+1 for k-induction. Without state (and with no reset
        // held and no $initstate) every cycle is cycle 0 again: that one
        // decides all of them.
        const bool first_decides = stateless_ && !reset_ && !has_initstate_;
        const int later = first_decides ? 0 : opt_.k_induction ? steps : steps - 1;
        const int checked = first_decides ? 1 : steps;
        std::string sat = opt_.k_induction ? "sat -tempinduct" : "sat -tempinduct-baseonly";
        sat += " -seq 1 -maxsteps " + std::to_string(later) + " -prove-asserts -set-assumes" + model_options() + show;
        for (size_t k = 0; k < props_.size(); ++k) {
            if (props_.size() > 1) {
                if (k > 0) check << "design -load orvane_base\n";
                check << "select -set orvane_others " << T << "/t:$assert " << T << "/c:__orvane_p" << k
                      << " %d\n"
                      << "chformal -remove @orvane_others\n";
            }
            check << "tee -q -o sat_" << k << "_first.log " << first << " " << T << "\n";
            if (later > 0) check << "tee -q -o sat_" << k << ".log " << sat << " " << T << "\n";
        }
        const bool vacuity_check = miter_ && (!defined_ || !assumes_.empty());
        // Whether the gold's outputs can be defined at all in the last cycle
        // checked, under the assumptions: where they cannot, the comparison
        // is a don't-care everywhere and a proof compares nothing. (Without
        // undefined values they always are; then only the assumptions
        // matter.) One cycle costs little and is asked in the same run; over
        // many cycles it costs as much as the check, and only a proof needs
        // it: a run of its own, after a proof.
        std::ostringstream vacuity;
        vacuity << "design -load orvane_base\nchformal -remove -assert " << T << "\n"
                << "tee -q -o sat_defined.log sat -seq " << checked << " -set-assumes" << model_options();
        if (!defined_)
            for (const std::string& o : gold_outputs_) vacuity << " -set-def-at " << checked << " gold." << o;
        vacuity << " " << T << "\n";
        const bool vacuity_in_check = vacuity_check && checked == 1;
        if (vacuity_in_check) check << vacuity.str();
        run_yosys(check.str(), "check");

        // The renamed assertions must be the ones the probe listed.
        std::map<std::string, std::string> src_of;
        for (const RtlilCell& c : parse_rtlil_dump(read_work("check_props.il")).cells)
            src_of[c.name] = c.src;
        if (src_of.size() != props_.size())
            fail("the assertions of " + T + " changed between the probe and the check");
        for (size_t k = 0; k < props_.size(); ++k) {
            auto it = src_of.find("\\__orvane_p" + std::to_string(k));
            SrcPos p = it == src_of.end() ? SrcPos{} : parse_src(it->second);
            // Columns may move where a dotted name was put back; lines do not.
            if (it == src_of.end() || p.file != props_[k].pos.file || p.line != props_[k].pos.line)
                fail("the assertions of " + T + " changed between the probe and the check");
        }
        for (size_t k = 0; k < props_.size(); ++k) {
            SatResult r = read_first_cycle_log(read_work("sat_" + std::to_string(k) + "_first.log"));
            if (r.verdict == Verdict::Proved && later > 0)
                r = read_sat_log(read_work("sat_" + std::to_string(k) + ".log"), opt_.k_induction, later);
            results.push_back(std::move(r));
        }
        // Every counterexample is checked by simulation before it counts.
        for (size_t k = 0; k < props_.size(); ++k)
            if (results[k].verdict == Verdict::Refuted) replay(k, results[k]);
        const bool any_proved = std::any_of(results.begin(), results.end(),
                                            [](const SatResult& r) { return r.verdict == Verdict::Proved; });
        if (vacuity_check && !vacuity_in_check && any_proved) run_yosys(base_script + vacuity.str(), "vacuity");
        if (vacuity_check && any_proved && !gold_defined(read_work("sat_defined.log"))) {
            for (SatResult& r : results) {
                if (r.verdict != Verdict::Proved) continue;
                r.verdict = Verdict::Inconclusive;
                r.reason = "the gold's outputs are never all defined in cycle " + std::to_string(checked - 1) +
                           ", so nothing was compared (is the reset held, and are the assumptions satisfiable?)";
            }
        }
    }
    return report(results);
}

// The trace as reported: the reset shown in cycle 0 where it was held.
std::vector<TraceRow> Checker::full_trace(const SatResult& r) const {
    std::vector<TraceRow> rows = r.trace;
    if (reset_) {
        bool have = std::any_of(rows.begin(), rows.end(), [&](const TraceRow& t) {
            return t.step == 1 && t.signal == reset_->signal;
        });
        if (!have) rows.push_back({1, reset_->signal, std::to_string(reset_->active_value)});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const TraceRow& a, const TraceRow& b) {
        return std::tie(a.step, a.signal) < std::tie(b.step, b.signal);
    });
    return rows;
}

// A refutation stands only when simulating the design (yosys sim, every
// register at its initial value or x) from cycle 0 with the trace's inputs
// and reset shows it: the assertion fails in the failing cycle and, for a
// miter, an output bit that the gold defines differs in the gate. Anything
// else makes the verdict INCONCLUSIVE, with the reason.
void Checker::replay(size_t k, SatResult& r) {
    std::string shown;
    try {
        shown = replay_run(k, r);
    } catch (const Failure& f) {
        r.verdict = Verdict::Inconclusive;
        r.reason = "the counterexample could not be replayed in simulation: " + f.message;
        return;
    }
    if (orvane::starts_with(shown, "!")) {
        r.verdict = Verdict::Inconclusive;
        r.reason = "the counterexample the solver found does not replay in simulation from cycle 0 (" +
                   shown.substr(1) + "): no refutation";
        r.trace.clear();
        return;
    }
    r.replayed = shown;
}

// What the simulation showed in the failing cycle; a text starting with '!'
// when it did not show the refutation.
std::string Checker::replay_run(size_t k, const SatResult& r) {
    const std::string& T = opt_.top;
    const int fail = r.fail_step - 1;
    for (const PortInfo& in : top_inputs_)
        if (!is_identifier(in.name)) return "!input " + printable(in.name) + " cannot be driven by name";
    const std::string harness = "replay_" + std::to_string(k) + ".sv";
    orvane::atomic_write(dir_ + "/" + harness, replay_harness(T, clock_, top_inputs_, full_trace(r), fail + 1));
    const std::string prop = "__orvane_p" + std::to_string(k);
    const std::string dut = std::string(kReplayDut) + ".";
    std::ostringstream s;
    s << read_files_line() << " " << harness << "\n"
      << "hierarchy -check -top " << kReplayTop << "\n"
      << "cd " << T << "\nrename " << (props_[k].cell[0] == '\\' ? props_[k].cell.substr(1) : props_[k].cell) << " "
      << prop << "\ncd ..\nproc -noopt\n" << kFlattenAll;
    if (!resolved_.empty()) {
        s << "cd " << kReplayTop << "\n";
        for (const auto& [name, ph] : resolved_) s << "connect -set " << dut << ph << " " << dut << name << "\n";
        s << "cd ..\n";
    }
    // Unused nets go first: sim -a stops on a net of no bits (the compare
    // of a casez item whose bits are all wildcards).
    s << "opt_clean\n"
      << "tee -q -o replay_prop.il dump " << kReplayTop << "/c:" << dut << prop << "\n"
      << "sim -clock " << kReplayClock << " -n " << fail + 1 << " -a -vcd replay.vcd " << kReplayTop << "\n";
    run_yosys(s.str(), "replay");

    RtlilDump cell = parse_rtlil_dump(read_work("replay_prop.il"));
    if (cell.cells.size() != 1) return "!the assertion was not found in the simulated design";
    VcdValues v = read_vcd(read_work("replay.vcd"), fail + 1);
    const char en = signal_bit(v, cell.cells[0].connection("\\EN"), fail);
    const char a = signal_bit(v, cell.cells[0].connection("\\A"), fail);
    if (en == '?' || a == '?') return "!the assertion's signals were not simulated";
    if (en == '0' || a == '1') return "!the assertion holds in cycle " + std::to_string(fail);
    std::string shown = "the assertion fails in cycle " + std::to_string(fail);
    if (!miter_) return shown;
    for (size_t i = 0; i < gold_outputs_.size(); ++i) {
        const std::string& o = gold_outputs_[i];
        const int w = gold_output_widths_[i];
        std::string g = padded_bits(v, dut + "gold." + o, fail, w), t = padded_bits(v, dut + "gate." + o, fail, w);
        if (g.empty() || t.empty()) continue;
        for (int b = 0; b < w; ++b) {
            char gb = g[static_cast<size_t>(b)], tb = t[static_cast<size_t>(b)];
            if ((gb == '0' || gb == '1') && tb != gb)
                return shown + ", where gold." + o + " = " + std::to_string(w) + "'b" + g + " and gate." + o + " = " +
                       std::to_string(w) + "'b" + t + ": bit " + std::to_string(w - 1 - b) + ", defined in the gold, differs";
        }
    }
    return "!no output bit that the gold defines differs in the gate in cycle " + std::to_string(fail);
}

int Checker::report(const std::vector<SatResult>& results) {
    const std::string& T = opt_.top;
    std::ostringstream o;
    o << "EBMC stand-in: yosys sat (" << yosys_ << "), top module " << T << "\n";
    if (opt_.k_induction)
        o << "Mode: k-induction, bound " << opt_.bound << " (induction length up to " << opt_.bound + 1 << ")\n";
    else
        o << "Mode: bounded model checking, bound " << opt_.bound << " (cycles 0 to " << opt_.bound << ")\n";
    if (reset_) o << "Reset: " << reset_->signal << " held at " << reset_->active_value << " in cycle 0\n";
    else o << "Reset: none\n";
    o << "Hierarchical names bound: " << bound_names_.size() << "\n";
    for (const auto& [name, width] : bound_names_)
        o << "  " << name << " -> " << width << "-bit signal " << name << "\n";
    o << "Assumptions applied: " << assumes_.size() << "\n";
    for (const Formal& a : assumes_)
        o << "  [" << T << "." << a.label << "] (" << location(a.pos) << ") " << source_text(a.pos) << "\n";
    o << "Formal statements of other modules ignored: " << foreign_formal_ << "\n";
    o << "Properties: " << props_.size() << "\n\n** Results:\n";

    bool any_refuted = false, any_open = props_.empty();
    for (size_t k = 0; k < props_.size(); ++k) {
        const Formal& p = props_[k];
        const SatResult& r = results[k];
        o << "[" << T << "." << p.label << "] assert (" << location(p.pos) << "): ";
        if (r.verdict == Verdict::Proved) {
            o << "PROVED";
            if (!opt_.k_induction) o << " up to bound " << opt_.bound;
            o << "\n";
            continue;
        }
        if (r.verdict == Verdict::Inconclusive) {
            any_open = true;
            o << "INCONCLUSIVE\n  reason: " << r.reason << "\n";
            continue;
        }
        any_refuted = true;
        o << "REFUTED\n";
        o << "Counterexample for [" << T << "." << p.label << "], failing in cycle "
          << (r.fail_step > 0 ? r.fail_step - 1 : 0) << ":\n";
        for (const TraceRow& t : full_trace(r))
            o << "  cycle " << t.step - 1 << ": " << printable(t.signal) << " = " << t.bits.size() << "'b"
              << t.bits << " (" << binary_to_decimal(t.bits) << ")\n";
        o << "Replayed in simulation from cycle 0: " << printable(r.replayed) << "\n";
    }
    o << "\n";
    int code = kExitProved;
    if (any_refuted) {
        o << "VERIFICATION FAILED\n";
        code = kExitRefuted;
    } else if (any_open) {
        if (props_.empty()) o << "No properties in module " << T << "\n";
        o << "VERIFICATION INCONCLUSIVE\n";
        code = kExitInconclusive;
    } else {
        o << "VERIFICATION SUCCESSFUL\n";
    }
    std::cout << o.str() << std::flush;
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        bool want_help = false;
        Options opt = parse_args(argc, argv, want_help);
        if (want_help) {
            std::cout << kHelp;
            return kExitProved;
        }
        std::optional<ResetSpec> reset;
        if (opt.reset_expr) reset = parse_reset(*opt.reset_expr);
        Checker checker(std::move(opt), std::move(reset));
        return checker.run();
    } catch (const Failure& f) {
        std::cerr << "ebmc: error: " << f.message << "\n";
        return kExitError;
    } catch (const std::exception& e) {
        std::cerr << "ebmc: error: " << e.what() << "\n";
        return kExitError;
    }
}
