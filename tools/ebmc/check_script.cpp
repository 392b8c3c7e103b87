// The check itself: its yosys script (the undefined values modelled as the
// help text describes, one sat run per property), the reading of its
// verdicts, and the check that a proof of a miter compared something.
#include <algorithm>
#include <sstream>

#include "checker.hpp"
#include "text.hpp"

namespace ebmc {

namespace {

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


}  // namespace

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

// Cycle 0 is checked on its own, then the cycles after it: cycles 1..N for
// bounded checking, induction lengths up to N+1 for k-induction. Without
// state (and with no reset held and no $initstate) every cycle is cycle 0
// again, and cycle 0 decides all of them.
Checker::Plan Checker::plan() const {
    Plan p;
    p.steps = static_cast<int>(opt_.bound) + 1;
    const bool first_decides = stateless_ && !reset_ && !has_initstate_;
    p.later = first_decides ? 0 : opt_.k_induction ? p.steps : p.steps - 1;
    p.checked = first_decides ? 1 : p.steps;
    // Without undefined values the gold's outputs are always defined; then
    // only assumptions can leave nothing compared.
    p.gold_defined_check = miter_ && (!defined_ || !assumes_.empty());
    return p;
}

// The check's script: the design as read (kept by the probe, or read again
// where dotted names were put back), each property renamed __orvane_p<k>,
// the undefined values modelled, and one sat run per property for cycle 0
// and one for the cycles after it, each kept in its own log.
std::string Checker::check_script(const Plan& p) {
    base_script_ = base_script(true, "check_props.il");
    return base_script_ + sat_script(p);
}

// The design the sat runs check, saved as orvane_base: from the probe's copy
// of the design as read (`saved`, where no dotted name was put back since)
// or read again, with the renamed properties dumped to `props_log`.
std::string Checker::base_script(bool saved, const std::string& props_log) {
    const std::string& T = opt_.top;
    std::ostringstream check;
    if (saved && placeholder_.empty())
        check << "design -load " << kReadDesign << "\n";
    else
        check << "design -reset\n" << read_files_line() << "\nhierarchy -check -top " << T << "\n";
    check << "chformal -remove * " << T << " %d\n"
          << "chformal -remove -cover -live -fair " << T << "\n"
          << "cd " << T << "\n";
    for (size_t k = 0; k < props_.size(); ++k)
        check << "rename " << rename_name(props_[k])
              << " __orvane_p" << k << "\n";
    check << "cd ..\n"
          << "tee -q -o " << props_log << " dump " << T << "/t:$assert\n"
          // (No constant folding before the undefined values are made
          // free: x <= 15 must stay a comparison, not become x.)
          << "proc -noopt\n";
    if (miter_ && !same_module_) {
        // The gate's own undefined values (x constants, undriven nets)
        // are free: its module, flattened on its own, gets a free driver
        // for each of them. The gold's stay unknown.
        const std::string gate = T + "/c:gate %M";
        check << "setattr -mod -unset keep_hierarchy\nsetattr -unset keep_hierarchy\n"
              << "flatten " << gate << "\nsetundef -undef " << gate << "\nsetundef -undriven -anyseq " << gate
              << "\nsetundef -anyseq " << gate << "\n";
        // Registers start free (the solver's choice, defined); the
        // gold's that have no initial value are x in the first cycle,
        // mapped on their own module before they lose its name.
        const std::string gold = T + "/c:gold %M";
        orvane::atomic_write(dir_ + "/" + kGoldStateMap, kGoldStateMapText, false);
        check << "flatten " << gold << "\nmemory_collect " << gold << "\nmemory_map " << gold << "\nasync2sync "
              << gold << "\ndffunmap " << gold << "\ntechmap -max_iter 1 -map " << kGoldStateMap << " " << gold
              << "\n";
    }
    check << kFlattenAll;
    if (!resolved_.empty()) {
        check << "cd " << T << "\n";
        for (const auto& [name, ph] : resolved_) check << "connect -set " << ph << " " << name << "\n";
        check << "cd ..\n";
    }
    orvane::atomic_write(dir_ + "/" + kFormalMap, kFormalMapText, false);
    // Without gold and gate every undefined value is free.
    if (!miter_) check << "setundef -undef\nsetundef -undriven -anyseq\nsetundef -anyseq\n";
    check << "setundef -undriven -undef\nmemory_collect\nmemory_map\nasync2sync\ndffunmap\nopt_clean\n"
          << "techmap -map " << kFormalMap << " " << T << "/t:$assert " << T << "/t:$assume\n"
          << "chtype -map __orvane_assert $assert -map __orvane_assume $assume " << T << "\n";
    if (props_.size() > 1 || miter_ || sweepable()) check << "design -save orvane_base\n";
    return check.str();
}

// A large design without state or undefined values, two-valued and checked
// in cycle 0 alone, is checked twice at once: as it is, with a time limit
// (most such checks end in a moment), and, in a second yosys process beside
// it, first reduced by ABC: its logic mapped to gates and swept, nodes that
// compute the same function merged (ABC proves each merge with its own SAT
// solver), so that the equivalent halves of a miter collapse into one and
// what is left for sat is small (a 12x12 multiplier: seconds instead of many
// minutes). The reduced check counts only where the plain one ran out of its
// time. The design keeps its ports, its formal cells and the signals a
// counterexample shows, and a counterexample is still replayed on the
// design as read.
bool Checker::sweepable() const {
    return stateless_ && defined_ && !has_initstate_ && !reset_ && cell_count_ >= kSweepCells;
}

std::string Checker::sweep_script() const {
    const std::string& T = opt_.top;
    std::ostringstream s;
    if (!shown_.empty()) {
        s << "setattr -set keep 1";
        for (const std::string& w : shown_) s << " " << T << "/w:" << literal_pattern(w);
        s << "\n";
    }
    s << "techmap\nopt -fast\nabc -g AND\nopt_clean\n";
    return s.str();
}

void Checker::start_swept() {
    if (sweepable()) start_beside(swept_session_, base_script(false, "swept_props.il") + first_cycle_script(true),
                                  "swept.ys");
}

// A second yosys process that runs `script` beside the check; none when it
// cannot start (the check then asks in its own process).
void Checker::start_beside(std::optional<YosysSession>& session, const std::string& script, const char* name) {
    std::vector<std::string> options = {"-q"};
    for (const std::string& w : fatal_warnings()) options.insert(options.end(), {"-e", w});
    session.emplace(yosys_, options, dir_);
    if (session->spawn_errno() != 0) {
        session.reset();
        return;
    }
    session->start(script, name);
}

// The reduced check's verdict for property k, where the plain one ran out
// of its time; asked again in the check's own yosys process where the one
// beside it failed.
SatResult Checker::swept_result(size_t k) {
    if (swept_pending_) {
        swept_pending_ = false;
        if (!swept_session_ || !swept_session_->wait()) run_yosys(first_cycle_script(true), "swept");
        swept_session_.reset();
    }
    return read_first_cycle_log(read_work("sat_" + std::to_string(k) + "_swept.log"));
}

// The sat options that say what a counterexample shows.
std::string Checker::show_options() const {
    std::string show = " -show-inputs -show-outputs";
    for (const std::string& s : shown_) show += " -show " + s;
    return show;
}

// One sat run per property for cycle 0 and one for the cycles after it.
std::string Checker::sat_script(const Plan& p) const {
    const std::string& T = opt_.top;
    std::ostringstream check;
    // Cycle 0 alone, then the cycles after it: yosys 0.23's temporal
    // induction checks the steps after -seq only, and without -seq 1
    // its base case can miss a counterexample (it asks every state from
    // the first on to be new, which a held reset prevents).
    const std::string show = show_options();
    std::string first = "sat -seq 1 -prove-asserts -set-assumes" + model_options() + show;
    if (sweepable()) first += " -timeout " + std::to_string(kPlainSatSeconds);
    std::string sat = opt_.k_induction ? "sat -tempinduct" : "sat -tempinduct-baseonly";
    sat += " -seq 1 -maxsteps " + std::to_string(p.later) + " -prove-asserts -set-assumes" + model_options() + show;
    for (size_t k = 0; k < props_.size(); ++k) {
        if (props_.size() > 1) {
            if (k > 0) check << "design -load orvane_base\n";
            check << "select -set orvane_others " << T << "/t:$assert " << T << "/c:__orvane_p" << k << " %d\n"
                  << "chformal -remove @orvane_others\n";
        }
        check << "tee -q -o sat_" << k << "_first.log " << first << " " << T << "\n";
        if (p.later > 0) check << "tee -q -o sat_" << k << ".log " << sat << " " << T << "\n";
    }
    return check.str();
}

// The cycle-0 check of every property on the design ABC reduced, from the
// saved design, each in its own log.
std::string Checker::first_cycle_script(bool swept) const {
    const std::string& T = opt_.top;
    std::ostringstream s;
    const std::string first = "sat -seq 1 -prove-asserts -set-assumes" + model_options() + show_options();
    for (size_t k = 0; k < props_.size(); ++k) {
        s << "design -load orvane_base\n" << (swept ? sweep_script() : "");
        if (props_.size() > 1)
            s << "select -set orvane_others " << T << "/t:$assert " << T << "/c:__orvane_p" << k << " %d\n"
              << "chformal -remove @orvane_others\n";
        s << "tee -q -o sat_" << k << (swept ? "_swept" : "_first") << ".log " << first << " " << T << "\n";
    }
    return s.str();
}

// Whether the gold's outputs can be defined at all in the last cycle
// checked, under the assumptions: where they cannot, the comparison is a
// don't-care everywhere and a proof compares nothing. Asked of the design
// the check saved, without its assertions and without what neither the
// gold's outputs nor an assumption depends on (the gate, mostly): what is
// cut away constrains nothing, and the question costs far less.
std::string Checker::gold_defined_script(const Plan& p) const {
    const std::string& T = opt_.top;
    std::ostringstream s;
    s << "design -load orvane_base\nchformal -remove -assert " << T << "\n";
    if (!gold_outputs_.empty()) {
        s << "setattr -set keep 1";
        for (const std::string& o : gold_outputs_) s << " " << T << "/w:" << literal_pattern("gold." + o);
        s << "\n";
    }
    s << "opt_clean\n"
      << "tee -q -o sat_defined.log sat -seq " << p.checked << " -set-assumes" << model_options();
    if (!defined_)
        for (const std::string& o : gold_outputs_) s << " -set-def-at " << p.checked << " gold." << o;
    s << " " << T << "\n";
    return s.str();
}

// The definedness question costs about as much as the check over many
// cycles, and only a proof needs its answer: a second yosys process asks
// it while the check runs, and is stopped when the check refutes.
void Checker::start_gold_defined(const Plan& p) {
    if (p.gold_defined_check)
        start_beside(defined_session_, base_script(false, "defined_props.il") + gold_defined_script(p), "defined.ys");
}

// The renamed assertions must be the ones the probe listed.
void Checker::check_renamed_properties() {
    const std::string& T = opt_.top;
    std::map<std::string, std::string> src_of;
    for (const RtlilCell& c : parse_rtlil_dump(read_work("check_props.il")).cells) src_of[c.name] = c.src;
    if (src_of.size() != props_.size()) fail("the assertions of " + T + " changed between the probe and the check");
    for (size_t k = 0; k < props_.size(); ++k) {
        auto it = src_of.find("\\__orvane_p" + std::to_string(k));
        SrcPos p = it == src_of.end() ? SrcPos{} : parse_src(it->second);
        // Columns may move where a dotted name was put back; lines do not.
        if (it == src_of.end() || p.file != props_[k].pos.file || p.line != props_[k].pos.line)
            fail("the assertions of " + T + " changed between the probe and the check");
    }
}

std::vector<SatResult> Checker::run_check(const std::map<std::string, RtlilWire>& widths) {
    if (!placeholder_.empty())
        write_top(rewrite_top_module(texts_[static_cast<size_t>(top_file_)], scan_, resolved_,
                                     placeholder_decls(widths, false)));
    const Plan p = plan();
    start_gold_defined(p);
    start_swept();
    swept_pending_ = sweepable();
    run_yosys(check_script(p), "check");
    check_renamed_properties();
    std::vector<SatResult> results;
    for (size_t k = 0; k < props_.size(); ++k) {
        const std::string first = read_work("sat_" + std::to_string(k) + "_first.log");
        SatResult r = sweepable() && sat_timed_out(first) ? swept_result(k) : read_first_cycle_log(first);
        if (r.verdict == Verdict::Proved && p.later > 0)
            r = read_sat_log(read_work("sat_" + std::to_string(k) + ".log"), opt_.k_induction, p.later);
        results.push_back(std::move(r));
    }
    swept_session_.reset();
    // A replay never makes a proof: without one now, the definedness
    // question goes unasked.
    if (std::none_of(results.begin(), results.end(), [](const SatResult& r) { return r.verdict == Verdict::Proved; }))
        defined_session_.reset();
    // Every counterexample is checked by simulation before it counts.
    for (size_t k = 0; k < props_.size(); ++k)
        if (results[k].verdict == Verdict::Refuted) replay(k, results[k]);
    check_gold_defined(p, results);
    return results;
}

// A proof of a miter stands only where the gold's outputs can be defined
// in the last cycle checked; asked after a proof only (a refutation needs
// no such witness).
void Checker::check_gold_defined(const Plan& p, std::vector<SatResult>& results) {
    const bool any_proved =
        std::any_of(results.begin(), results.end(), [](const SatResult& r) { return r.verdict == Verdict::Proved; });
    if (!p.gold_defined_check || !any_proved) {
        defined_session_.reset();
        return;
    }
    // The answer of the yosys run started beside the check; where that run
    // failed, asked again here (its error, if any, is then the check's).
    if (!defined_session_ || !defined_session_->wait()) run_yosys(gold_defined_script(p), "gold_defined");
    if (gold_defined(read_work("sat_defined.log"))) return;
    for (SatResult& r : results) {
        if (r.verdict != Verdict::Proved) continue;
        r.verdict = Verdict::Inconclusive;
        r.reason = "the gold's outputs are never all defined in cycle " + std::to_string(p.checked - 1) +
                   ", so nothing was compared (is the reset held, and are the assumptions satisfiable?)";
    }
}

int Checker::run() {
    yosys_ = orvane::which("yosys");
    if (yosys_.empty()) fail("yosys not found on PATH");
    prepare_workspace();
    find_top_module();
    probe();
    const std::map<std::string, RtlilWire> widths = bind_dotted_names();
    std::vector<SatResult> results;
    if (!props_.empty()) results = run_check(widths);
    return report(results);
}

}  // namespace ebmc
