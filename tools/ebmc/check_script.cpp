// The check itself: its yosys script (the undefined values modelled as the
// help text describes, one sat run per property), the one solve that races
// a bounded check, the reading of its verdicts, and the check that a proof
// of a miter compared something.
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
// Each assertion also gets a wire named after it, <name>.enabled: 1 in a
// cycle where it is checked (always defined).
const char* const kFormalMap = "formal_map.v";
const char* const kFormalMapText = R"((* techmap_celltype = "$assert" *)
module _orvane_assert_map (A, EN);
  input A, EN;
  wire en = EN !== 1'b0;
  \__orvane_assert _TECHMAP_REPLACE_ (.A(A), .EN(en));
  wire \_TECHMAP_REPLACE_.enabled = en;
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


// The same, said to the solver instead: each register keeps its cell, its
// output gets a wire of its own that carries attribute `wire_attr` (and the
// cell `cell_attr`, where given), so that the sat runs can ask the outputs
// of the gold's registers to be unknown in the first cycle and those of all
// other registers to be defined there (see Checker::model_options). Sat
// solves this far faster than the multiplexers of kGoldStateMap, but only
// for registers without an initial value and in the first cycle of a
// bounded check (the induction step of k-induction starts anywhere).
const char* const kGoldMarkMap = "gold_mark_map.v";
const char* const kStateMarkMap = "state_mark_map.v";
std::string state_mark_map(const std::string& wire_attr, const std::string& cell_attr) {
    const std::string cell = cell_attr.empty() ? "" : "(* " + cell_attr + " *) ";
    const std::string wire = "  (* keep, " + wire_attr + " *) wire [WIDTH-1:0] \\_TECHMAP_REPLACE_.q ;\n";
    return "(* techmap_celltype = \"$dff\" *)\n"
           "module _orvane_mark_dff (CLK, D, Q);\n"
           "  parameter WIDTH = 1;\n  parameter CLK_POLARITY = 1'b1;\n"
           "  input CLK;\n  input [WIDTH-1:0] D;\n  output [WIDTH-1:0] Q;\n" +
           wire + "  " + cell +
           "\\$dff #(.WIDTH(WIDTH), .CLK_POLARITY(CLK_POLARITY)) _TECHMAP_REPLACE_ (.CLK(CLK), .D(D), "
           ".Q(\\_TECHMAP_REPLACE_.q ));\n"
           "  assign Q = \\_TECHMAP_REPLACE_.q ;\nendmodule\n"
           "(* techmap_celltype = \"$ff\" *)\n"
           "module _orvane_mark_ff (D, Q);\n"
           "  parameter WIDTH = 1;\n"
           "  input [WIDTH-1:0] D;\n  output [WIDTH-1:0] Q;\n" +
           wire + "  " + cell + "\\$ff #(.WIDTH(WIDTH)) _TECHMAP_REPLACE_ (.D(D), .Q(\\_TECHMAP_REPLACE_.q ));\n"
           "  assign Q = \\_TECHMAP_REPLACE_.q ;\nendmodule\n";
}

// The names the check gives property k and its enable.
std::string property_cell(size_t k) { return "__orvane_p" + std::to_string(k); }
std::string enabled_wire(size_t k) { return property_cell(k) + ".enabled"; }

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
    if (miter_ && !defined_)
        o += same_module_     ? " -enable_undef -set-def-inputs -set-init-undef"
             : marked_state() ? " -enable_undef -set-def-inputs -set-def-at 1 @orvane_state -set-all-undef-at 1 "
                                "@orvane_gold_state"
                              : " -enable_undef -set-def-inputs -set-init-def";
    if (reset_) o += " -set-at 1 " + reset_->signal + " " + std::to_string(reset_->active_value);
    return o;
}

// Whether the first values of the registers are said to the solver (see
// state_mark_map): for a bounded check of a miter of two modules whose
// registers have no initial value.
bool Checker::marked_state() const {
    return miter_ && !same_module_ && !stateless_ && plain_state_ && !opt_.k_induction;
}

// Before each sat run of marked_state(): the outputs of the gold's registers
// and those of the others, as the selections model_options() names.
std::string Checker::state_selections() const {
    if (!marked_state()) return {};
    const std::string& T = opt_.top;
    return "select -set orvane_gold_state " + T + "/a:orvane_gq_" + state_mark_ + " " + T + "/w:* %i\n" +
           "select -set orvane_state " + T + "/a:orvane_q_" + state_mark_ + " " + T + "/w:* %i\n";
}

// Cycle 0 is checked on its own, then the cycles after it: cycles 1..N for
// bounded checking, induction lengths up to N+1 (whose base cases reach
// cycle N+1) for k-induction. A bounded check is also made as one solve
// over cycles 0..N, in a process of its own (see start_one_solve). Without
// state (and with no reset held and no $initstate) every cycle is cycle 0
// again, and cycle 0 decides all of them.
Checker::Plan Checker::plan() const {
    Plan p;
    p.steps = static_cast<int>(opt_.bound) + 1;
    const bool first_decides = stateless_ && !reset_ && !has_initstate_;
    p.later = first_decides ? 0 : opt_.k_induction ? p.steps : p.steps - 1;
    // Only without assumptions: one solve asks them of every cycle up to
    // the bound, so it would drop a trace that fails and then cannot go on
    // under them, which the bounded check must count.
    p.one_solve = !first_decides && !opt_.k_induction && p.later > 0 && assumes_.empty();
    p.checked = first_decides ? 1 : opt_.k_induction ? p.steps + 1 : p.steps;
    // Without undefined values the gold's outputs are always defined; then
    // only assumptions, or a held reset that switches the property off, can
    // leave nothing compared.
    p.gold_defined_check = miter_ && (!defined_ || !assumes_.empty() || reset_.has_value());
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
        if (marked_state())
            orvane::atomic_write(dir_ + "/" + kGoldMarkMap,
                                 state_mark_map("orvane_gq_" + state_mark_, "orvane_gc_" + state_mark_), false);
        else
            orvane::atomic_write(dir_ + "/" + kGoldStateMap, kGoldStateMapText, false);
        check << "flatten " << gold << "\nmemory_collect " << gold << "\nmemory_map " << gold << "\nasync2sync "
              << gold << "\ndffunmap " << gold << "\ntechmap -max_iter 1 -map "
              << (marked_state() ? kGoldMarkMap : kGoldStateMap) << " " << gold << "\n";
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
    if (marked_state()) {
        orvane::atomic_write(dir_ + "/" + kStateMarkMap, state_mark_map("orvane_q_" + state_mark_, ""), false);
        check << "techmap -max_iter 1 -map " << kStateMarkMap << " " << T << "/t:$dff " << T << "/t:$ff %u " << T
              << "/a:orvane_gc_" << state_mark_ << " %d\n";
    }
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
    if (sweepable()) swept_session_ = side_session("swept_props.il", first_cycle_script(true), "swept.ys");
}

// The reduced check's verdict for property k, where the plain one ran out
// of its time; asked again in the check's own yosys process where the one
// beside it failed.
SatResult Checker::swept_result(size_t k) {
    if (swept_pending_) {
        swept_pending_ = false;
        if (!swept_session_ || !swept_session_->wait()) run_yosys(first_cycle_script(true), "swept");
        retire(swept_session_);
    }
    return read_first_cycle_log(read_work("sat_" + std::to_string(k) + "_swept.log"));
}

// The cycle-0 check of every property on the saved design, reduced by ABC
// (`swept`) or as it is, each in its own log.
std::string Checker::first_cycle_script(bool swept) const {
    const std::string& T = opt_.top;
    std::ostringstream s;
    const std::string first = "sat -seq 1 -prove-asserts -set-assumes" + model_options() + shown_options();
    for (size_t k = 0; k < props_.size(); ++k) {
        s << "design -load orvane_base\n" << (swept ? sweep_script() : "") << select_property(k) << state_selections();
        s << "tee -q -o sat_" << k << (swept ? "_swept" : "_first") << ".log " << first << " " << T << "\n";
    }
    return s.str();
}

// The signals a counterexample shows: the top module's ports and the
// outputs of its instances.
std::string Checker::shown_options() const {
    std::string show = " -show-inputs -show-outputs";
    for (const std::string& s : shown_) show += " -show " + s;
    return show;
}

// In a design with several properties, the commands that leave property k
// alone (run on orvane_base).
std::string Checker::select_property(size_t k) const {
    if (props_.size() <= 1) return {};
    const std::string& T = opt_.top;
    return "select -set orvane_others " + T + "/t:$assert " + T + "/c:" + property_cell(k) + " %d\n" +
           "chformal -remove @orvane_others\n";
}

// One sat run per property for cycle 0 and one for the cycles after it,
// each kept in its own log.
std::string Checker::sat_script(const Plan& p) const {
    const std::string& T = opt_.top;
    std::ostringstream check;
    // Cycle 0 alone, then the cycles after it: yosys 0.23's temporal
    // induction checks the steps after -seq only, and without -seq 1
    // its base case can miss a counterexample (it asks every state from
    // the first on to be new, which a held reset prevents).
    std::string first = "sat -seq 1 -prove-asserts -set-assumes" + model_options() + shown_options();
    if (sweepable()) first += " -timeout " + std::to_string(kPlainSatSeconds);
    std::string sat = opt_.k_induction ? "sat -tempinduct" : "sat -tempinduct-baseonly";
    sat += " -seq 1 -maxsteps " + std::to_string(p.later) + " -prove-asserts -set-assumes" + model_options() +
           shown_options();
    for (size_t k = 0; k < props_.size(); ++k) {
        if (k > 0) check << "design -load orvane_base\n";
        check << select_property(k) << state_selections();
        check << "tee -q -o sat_" << k << "_first.log " << first << " " << T << "\n";
        if (p.later > 0) check << "tee -q -o sat_" << k << ".log " << sat << " " << T << "\n";
    }
    return check.str();
}

// yosys's incremental search above (-tempinduct-baseonly) finds the
// earliest failing cycle as it goes, which is what a refutation wants, but
// it asks every state to be new, which can make a long proof slow (minutes
// where one solve over all cycles takes a second: proving that more cycles
// than the design has states cannot all differ is hard for a SAT solver).
// So, where there are no assumptions (a trace that fails can always go on
// to cycle N then), a second yosys process solves cycles 0..N at once, each
// property in its own log, while the check's own process searches; a proof
// of every property from it ends the check (see first_results).
void Checker::start_one_solve(const Plan& p) {
    if (!p.one_solve) return;
    std::ostringstream script;
    for (size_t k = 0; k < props_.size(); ++k) {
        if (k > 0) script << "design -load orvane_base\n";
        script << select_property(k) << state_selections() << "tee -q -o sat_" << k << "_all.log sat -seq " << p.steps
               << " -prove-asserts -set-assumes" << model_options() << " " << opt_.top << "\n";
    }
    race_session_ = side_session("one_solve_props.il", script.str(), "one_solve.ys");
}

// Yosys processes for the stages beside the check, started before the probe
// so that their start and their reading of the design overlap it: where no
// dotted name is put back later, each reads the design as it stands and
// keeps it. Those that the check does not use are stopped when it starts.
void Checker::start_spare_sessions() {
    const int wanted = opt_.k_induction ? 1 : 2;
    for (int i = 0; i < wanted; ++i) {
        auto session = std::make_unique<YosysSession>(yosys_, yosys_options(), dir_);
        if (session->spawn_errno() != 0) return;
        if (placeholder_.empty())
            session->start(read_files_line() + "\nhierarchy -check -top " + opt_.top + "\ndesign -save " +
                               kReadDesign + "\n",
                           "spare_read_" + std::to_string(i) + ".ys");
        spares_.push_back(std::move(session));
    }
}

// A yosys process beside the check's own (a spare where one is left), given
// the check's design with its renamed properties dumped to `props_log`, then
// `script` (kept as file `name`); none where it cannot start (the check goes
// on without it). A spare whose reading failed has ended: its stage then
// fails, and the stage's caller goes on as without it.
std::unique_ptr<YosysSession> Checker::side_session(const std::string& props_log, const std::string& script,
                                                    const std::string& name) {
    std::unique_ptr<YosysSession> session;
    if (!spares_.empty()) {
        session = std::move(spares_.back());
        spares_.pop_back();
    } else {
        session = std::make_unique<YosysSession>(yosys_, yosys_options(), dir_);
        if (session->spawn_errno() != 0) return nullptr;
    }
    // A spare has read the design already where no dotted name is put back.
    session->start(base_script(placeholder_.empty() && session->stage() > 0, props_log) + script, name);
    return session;
}

// The verdicts of the check's own process, once its check stage is over
// (`ran`: whether it ran to its end).
std::vector<SatResult> Checker::own_results(const Plan& p, bool ran) {
    retire(race_session_);
    end_stage(ran, "check");
    check_renamed_properties("check_props.il");
    std::vector<SatResult> results;
    for (size_t k = 0; k < props_.size(); ++k) {
        const std::string log = "sat_" + std::to_string(k);
        const std::string first = read_work(log + "_first.log");
        SatResult r = sweepable() && sat_timed_out(first) ? swept_result(k) : read_first_cycle_log(first);
        if (r.verdict == Verdict::Proved && p.later > 0)
            r = read_sat_log(read_work(log + ".log"), opt_.k_induction, p.later);
        results.push_back(std::move(r));
    }
    return results;
}

// The verdicts of the check's own process, or those of the one solve where
// that answers first and proves every property. A counterexample of the one
// solve is not the shortest: then the check's own search goes on and gives
// the verdicts, its shortest counterexamples and its replays, as it would
// alone.
std::vector<SatResult> Checker::first_results(const Plan& p) {
    bool ran = false;
    if (!race_session_) return own_results(p, session_->wait());
    if (wait_first(*session_, *race_session_, ran) == 0) return own_results(p, ran);
    if (ran) {
        std::vector<SatResult> results;
        for (size_t k = 0; k < props_.size(); ++k)
            results.push_back(read_seq_log(read_work("sat_" + std::to_string(k) + "_all.log"), p.steps));
        if (std::all_of(results.begin(), results.end(), [](const SatResult& r) { return r.verdict == Verdict::Proved; })) {
            check_renamed_properties("one_solve_props.il");
            // The search is not needed; a later stage starts a process anew.
            session_->stop();
            retire(race_session_);
            return results;
        }
    }
    return own_results(p, session_->wait());
}

// Whether a proof compared anything: whether, in the last cycle checked and
// under the assumptions, the property can be checked (not switched off, as
// while a reset is held) with every output of the gold defined. Where it
// cannot, the comparison is off or a don't-care there and a proof compares
// nothing. Asked of the design the check saved, without its assertions and
// without what neither the gold's outputs, the properties' enables nor an
// assumption depends on (the gate, mostly): what is cut away constrains
// nothing, and the question costs far less. One question per property.
std::string Checker::gold_defined_script(const Plan& p) const {
    const std::string& T = opt_.top;
    const std::string at = std::to_string(p.checked);
    std::ostringstream s;
    s << "design -load orvane_base\nchformal -remove -assert " << T << "\nsetattr -set keep 1";
    for (const std::string& o : gold_outputs_) s << " " << T << "/w:" << literal_pattern("gold." + o);
    for (size_t k = 0; k < props_.size(); ++k) s << " " << T << "/w:" << enabled_wire(k);
    s << "\nopt_clean\n" << state_selections();
    for (size_t k = 0; k < props_.size(); ++k) {
        s << "tee -q -o sat_defined_" << k << ".log sat -seq " << at << " -set-assumes" << model_options()
          << " -set-at " << at << " " << enabled_wire(k) << " 1";
        if (!defined_)
            for (const std::string& o : gold_outputs_) s << " -set-def-at " << at << " gold." << o;
        s << " " << T << "\n";
    }
    return s.str();
}

// The definedness question costs about as much as the check over many
// cycles, and only a proof needs its answer: a second yosys process asks
// it while the check runs, and is stopped when the check refutes.
void Checker::start_gold_defined(const Plan& p) {
    if (p.gold_defined_check)
        defined_session_ = side_session("defined_props.il", gold_defined_script(p), "defined.ys");
}

// The renamed assertions (as `props_log` holds them) must be the ones the
// probe listed.
void Checker::check_renamed_properties(const std::string& props_log) {
    const std::string& T = opt_.top;
    std::map<std::string, std::string> src_of;
    for (const RtlilCell& c : parse_rtlil_dump(read_work(props_log)).cells) src_of[c.name] = c.src;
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
    // The one solve first: it answers most proofs.
    start_one_solve(p);
    start_gold_defined(p);
    start_swept();
    for (auto& s : spares_) retire(s);
    spares_.clear();
    swept_pending_ = sweepable();
    start_stage(check_script(p), "check");
    std::vector<SatResult> results = first_results(p);
    retire(swept_session_);
    // A replay never makes a proof: without one now, the definedness
    // question goes unasked.
    if (std::none_of(results.begin(), results.end(), [](const SatResult& r) { return r.verdict == Verdict::Proved; }))
        retire(defined_session_);
    // Every counterexample is checked by simulation before it counts.
    for (size_t k = 0; k < props_.size(); ++k)
        if (results[k].verdict == Verdict::Refuted) replay(k, results[k]);
    check_gold_defined(p, results);
    return results;
}

// A proof of a miter stands only where a trace within the bound compares
// something in the last cycle checked; asked after a proof only (a
// refutation needs no such witness).
void Checker::check_gold_defined(const Plan& p, std::vector<SatResult>& results) {
    const bool any_proved =
        std::any_of(results.begin(), results.end(), [](const SatResult& r) { return r.verdict == Verdict::Proved; });
    if (!p.gold_defined_check || !any_proved) {
        retire(defined_session_);
        return;
    }
    // The answer of the yosys run started beside the check; where that run
    // failed, asked again here (its error, if any, is then the check's).
    if (!defined_session_ || !defined_session_->wait()) run_yosys(gold_defined_script(p), "gold_defined");
    const int cycle = p.checked - 1;
    const std::string hint =
        !reset_      ? "without --reset the gold's registers stay x until something sets them; can the assumptions "
                       "hold?"
        : cycle == 0 ? "cycle 0 holds the reset, and the miter compares nothing there: check at bound 1 or more"
                     : "is the reset ever released, and can the assumptions hold?";
    for (size_t k = 0; k < results.size(); ++k) {
        SatResult& r = results[k];
        if (r.verdict != Verdict::Proved || gold_defined(read_work("sat_defined_" + std::to_string(k) + ".log")))
            continue;
        r.verdict = Verdict::Inconclusive;
        r.reason = "no cycle was compared: no trace within the bound reaches cycle " + std::to_string(cycle) +
                   " with the property checked and every gold output defined (" + hint + ")";
    }
}

int Checker::run() {
    yosys_ = orvane::which("yosys");
    if (yosys_.empty()) fail("yosys not found on PATH");
    prepare_workspace();
    find_top_module();
    // The probe's process first: its start-up is on the way to every
    // verdict, the spares' is not.
    open_session();
    start_spare_sessions();
    probe();
    const std::map<std::string, RtlilWire> widths = bind_dotted_names();
    std::vector<SatResult> results;
    if (!props_.empty()) results = run_check(widths);
    return report(results);
}

}  // namespace ebmc
