// The command line of `ebmc` and its help text.
#include <cerrno>
#include <cstdlib>
#include <set>

#include "checker.hpp"
#include "sv_expression.hpp"

namespace ebmc {

namespace {
// The limit is inclusive: --bound 100000 passes and 100001 is refused. The help text describes N+1
// as the longest induction length tried, so the largest length is 100001, still far inside a
// 32-bit int. The error message for --bound builds its range from this constant, so changing it
// here keeps that message right.
constexpr long kMaxBound = 100000;
}  // namespace

// It carries no newline, because main() adds one before it prints the line that names the yosys in
// use.
const char* const kVersion = "ebmc stand-in (bounded model checking and k-induction by yosys sat)";

// main() sends this to standard error when there are no arguments at all and exits with
// kExitError. It ends with its own newline, as main() adds none.
const char* const kUsage =
    "Usage: ebmc FILE... --module TOP [--bound N] [--reset EXPR] [--k-induction] [--all-signals]\n"
    "Checks the assertions of module TOP with yosys; ebmc --help describes the options, the output and the exit "
    "status.\n";

// A raw string, so every blank and line break is printed as it stands here. A closing parenthesis
// directly followed by a double quote would end the literal early, so the text must not contain
// that pair. An option added to parse_args() or a changed rule has to be carried over here by
// hand.
const char* const kHelp = R"(Usage: ebmc FILE... --module TOP [--bound N] [--reset EXPR] [--k-induction] [--all-signals]

Checks every assertion of module TOP (the properties) with yosys's sat pass
and prints one verdict per property.

  FILE...         SystemVerilog/Verilog sources, all read together (read_verilog -sv)
  --module TOP    the top module; its own assert statements are the properties
  --bound N       bounded model checking of cycles 0..N (default 1): yosys's
                  incremental search finds the earliest failing cycle, and
                  (without assumptions) one solve over all cycles beside it
                  may prove them first; a property holds in a cycle when no
                  trace that meets the assumptions up to that cycle violates
                  it there. With --k-induction, the largest induction length
                  tried is N+1
  --reset EXPR    hold the reset in cycle 0: "!rst_n" or "~rst_n" sets rst_n to 0,
                  "rst" sets rst to 1 (a 1-bit input of TOP, optionally
                  negated); in every later cycle the reset input is free, in
                  bounded checking and in the base case of k-induction alike
                  (its induction step starts anywhere, the reset free).
                  Cycle 0 is checked like every other cycle: a property that
                  its own condition does not switch off there (if (!$initstate)
                  or if (rst_n) assert ...) must hold in cycle 0 too, with the
                  reset held and the registers not yet reset. In a miter the
                  gold's registers are x there, so an unguarded gold == gate
                  fails in cycle 0 in the solver, and the counterexample, in
                  which no output bit that the gold defines differs, does not
                  replay: INCONCLUSIVE
  --k-induction   prove by k-induction (sat -tempinduct) instead of bounded checking
  --all-signals   list every shown signal in every cycle of a counterexample
                  (by default the outputs of gold and gate appear only in
                  the cycles where they differ)
  -h, --help      this text
  --version       the name of this command and the yosys it runs

Without arguments ebmc prints the usage line and exits with status 6.

Example: a miter of two counters, proved by k-induction
  module miter(input clk, input rst_n, input en);
    wire [3:0] q_gold, q_gate;
    counter_gold gold(.clk(clk), .rst_n(rst_n), .en(en), .q(q_gold));
    counter_gate gate(.clk(clk), .rst_n(rst_n), .en(en), .q(q_gate));
    always @(*) if (!$initstate) same: assert (q_gold == q_gate);
  endmodule
  ebmc miter.sv counter_gold.v counter_gate.v --module miter --reset '!rst_n' --k-induction
  (examples/seq holds this miter and one for each other pair there)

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
  (cycle N; with --k-induction cycle N+1) the property is checked and every
  gold output is defined: without one nothing was compared (a comparison
  that is off in the only cycle there is, as in cycle 0 at bound 0 while
  the reset is held; a reset that is never applied; assumptions that cannot
  hold) and the verdict is INCONCLUSIVE, with the reason "no cycle was
  compared: ...". An assumption that excludes all but harmless traces still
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
  the k-th assertion (1-based, source order) when it has none; <file> is
  the last component of the file's name as given. An
  INCONCLUSIVE line is followed by "  reason: <text>". A REFUTED line is
  followed by its counterexample, the shortest one yosys found:
    Counterexample for [<top>.<label>], failing in cycle <K>:
      cycle <c>: <signal> = <W>'b<bits> (<decimal>)
      ...
  cycles 0..K, each cycle's lines sorted by signal name; <signal> is a
  top-module input or output, or <instance>.<port> for an output port of an
  instance of the top module; <decimal> is "x" when a bit is undefined.
  Every cycle lists the top module's inputs and outputs; in a miter, an
  output port of gold and gate appears (on both sides) only in the cycles
  where a bit that the gold defines differs in the gate, and the outputs of
  other instances in every cycle. With --all-signals every signal appears in
  every cycle. The property holds in cycles 0..K-1 and fails in cycle
  K; in cycles where it is not checked (cycle 0 while the reset is held, for
  instance) the values may differ freely. The line after the
  counterexample, "Replayed in simulation from cycle 0: ...", says what the
  simulation showed in cycle K: for a miter, each output's values in gold
  and gate and every bit that the gold defines and the gate does not match.
  The last line is one of
    VERIFICATION SUCCESSFUL | VERIFICATION FAILED | VERIFICATION INCONCLUSIVE

Exit status
  0 every property proved; 10 at least one property refuted; 5 none refuted
  but at least one inconclusive (or the top module has no property);
  6 error: no arguments, a bad command line (an option given twice, a
  --reset that names no 1-bit input of TOP), a file that cannot be read, is
  empty or is not text, or a yosys error; the message, prefixed once with
  "ebmc: error: " (yosys's own message without its "ERROR: "), is on
  standard error. --help and --version exit with 0.
)";

// Reads the arguments once, from left to right, and checks what is required only after the loop,
// so files and options may come in any order. The code after each fail() relies on it not
// returning; main() turns a Failure into the "ebmc: error: " line. With want_help or want_version
// set, the returned Options may be incomplete, and main() does not use them.
Options parse_args(int argc, char** argv, bool& want_help, bool& want_version) {
    Options o;
    bool have_module = false;
    // Holds the names of the value-taking options seen so far, without any "=value" part, so
    // "--bound 3" and "--bound=5" count as the same option.
    std::set<std::string> given;
    // Set by "--"; from then on each argument is a file, even one that starts with a dash.
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" and an empty argument are taken as file names too; nothing here judges
        // whether a file can be read.
        if (options_done || a.empty() || a[0] != '-' || a == "-") {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") { options_done = true; continue; }
        // Returning at once skips the checks after the loop, so "ebmc --help" works without
        // --module or files. An error further left is still reported first, and of --help and
        // --version the one that comes first wins.
        if (a == "-h" || a == "--help") { want_help = true; return o; }
        if (a == "--version") { want_version = true; return o; }
        std::string value;
        std::string name = a;
        // Only the first '=' splits, so "--reset=a=b" has the value "a=b".
        size_t eq = a.find('=');
        // The rfind from position 0 is a prefix test: the "=value" form exists for long options
        // only. "--bound=5" becomes name "--bound" and value "5", while "-x=5" stays whole and
        // ends as an unknown option.
        bool inline_value = eq != std::string::npos && a.rfind("--", 0) == 0;
        if (inline_value) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        // Given twice, one value would silently win over the other.
        auto take_value = [&]() {
            // insert() reports false in .second when the name is already there. This comes before
            // the value is fetched, so a repeated option is refused as such even when its value is
            // missing.
            if (!given.insert(name).second) fail("option " + name + " is given twice");
            // The value was split off above, and i stays put so that the next argument is read in
            // its own right. An inline value may be empty, as in "--module=", which is left to the
            // checks of that option.
            if (inline_value) return;
            if (i + 1 >= argc) fail("option " + name + " needs a value");
            // The next argument is the value whatever it looks like, so "--bound -3" reaches the
            // range test with "-3". Advancing i here keeps the loop from reading it again as an
            // option or a file.
            value = argv[++i];
        };
        // Repeating a switch only sets the same true again, so these two do not go through
        // take_value(). The conditional below selects the member itself, not a copy, and the
        // assignment goes to it.
        if (name == "--k-induction" || name == "--all-signals") {
            // Refused rather than ignored: "--k-induction=0" would otherwise switch induction on.
            if (inline_value) fail("option " + name + " takes no value");
            (name == "--k-induction" ? o.k_induction : o.all_signals) = true;
        } else if (name == "--bound") {
            take_value();
            char* end = nullptr;
            // strtol sets errno on overflow but never clears it, so a value left by an earlier
            // call would make a good number look bad.
            errno = 0;
            // Base 10 is fixed, so "010" is ten and not an octal eight.
            long b = std::strtol(value.c_str(), &end, 10);
            // Each test catches something else. For an empty value strtol stops at the terminator,
            // so *end alone would accept it as 0; "12x" leaves end at the 'x'; a number too large
            // for long sets errno; "-1" and "100001" parse well but are out of range.
            if (value.empty() || *end != '\0' || errno != 0 || b < 0 || b > kMaxBound)
                fail("--bound needs a whole number from 0 to " + std::to_string(kMaxBound) +
                     ", got '" + value + "'");
            o.bound = b;
        } else if (name == "--module") {
            // The name is checked after the loop. have_module tells a missing option from an empty
            // one, so "--module=" gets the message about a plain identifier and not "--module TOP
            // is required".
            take_value();
            o.top = value;
            have_module = true;
        } else if (name == "--reset") {
            take_value();
            // Kept as text; main() passes it to parse_reset() once the whole command line has been
            // accepted, so other command line errors are reported before a bad expression.
            o.reset_expr = value;
        } else {
            // Quotes the whole argument, including any "=value", as the user typed it.
            fail("unknown option '" + a + "' (see ebmc --help)");
        }
    }
    // Only the first of these three problems is reported, the missing module before the missing
    // files.
    if (!have_module) fail("--module TOP is required");
    if (!orvane::is_plain_identifier(o.top)) fail("--module needs a plain identifier, got '" + o.top + "'");
    if (o.files.empty()) fail("no input files");
    return o;
}

// Turns the text into an input name and the level that input has while the reset is held. It looks
// at the syntax alone and has no design at hand, so whether the top module has such an input
// cannot be decided here. "!(rst_n)" gives {rst_n, 0}, but "(!rst_n)" is refused, since the
// negation is looked for only before the parentheses.
ResetSpec parse_reset(const std::string& expr) {
    std::string e = trim(expr);
    bool negated = false;
    // '!' and '~' mean the same on one bit. Just one is removed: "!!rst" leaves "!rst", which
    // fails the identifier test below.
    if (!e.empty() && (e[0] == '!' || e[0] == '~')) {
        negated = true;
        // Trimmed again so that "! rst_n" is accepted.
        e = trim(e.substr(1));
    }
    // The size test also keeps front() and back() off an empty string, which is what a bare "!"
    // leaves. One pair of parentheses is removed, so "((rst))" is still refused.
    if (e.size() >= 2 && e.front() == '(' && e.back() == ')') e = trim(e.substr(1, e.size() - 2));
    if (!orvane::is_plain_identifier(e))
        fail("unsupported --reset expression '" + expr + "': expected NAME, !NAME or ~NAME");
    // The level is the one that makes the expression true: "!rst_n" holds when rst_n is 0, "rst"
    // when rst is 1.
    return {e, negated ? 0 : 1};
}

}  // namespace ebmc
