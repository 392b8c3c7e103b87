// The strategy guidance the proposer gets for each block class.
#include "brief_builder.hpp"
#include "once.hpp"

namespace orvane::brief {

namespace {

// In the order the table lists them.
const std::pair<const char*, const char*> kHints[] = {
    {"ecc",
     "This is a parity/ECC block. XOR operations are associative and commutative. Look for shared intermediate XOR results across check-bit computations. The generator matrix can be factored to share sub-expressions.\n"
     "\n"
     "CRITICAL PORT PRESERVATION: Your gate module MUST have EXACTLY the same port names, directions, and widths as the gold module. Copy the port list verbatim. Only change the internal logic (assign statements, wire declarations). The verification miter binds gold and gate by port name — any port rename causes verification failure.\n"
     "\n"
     "DECOMPOSITION STRATEGY: Optimize one check-bit computation at a time. Each check_out[i] = XOR of a subset of data_in bits. Find common XOR sub-expressions between check_out[i] and check_out[j], extract them into shared wires, and reuse. Do NOT restructure the entire module at once — factor one group of check bits, verify it preserves the generator matrix, then factor the next group."},
    {"alu",
     "This is an ALU / arithmetic datapath. Target the EXPENSIVE units synthesis does NOT share on its own. When two costly operators feed mutually-exclusive mux arms (e.g. `sel ? a*b : c*d`), synth keeps BOTH multipliers. Share ONE unit by muxing the OPERANDS instead of the results: `m0 = sel?a:c; m1 = sel?b:d; y = m0*m1`. This is combinationally equivalent and much smaller (one multiplier vs two; measured -49% on the datapath_alu resource-sharing fixture). Likewise share one adder for ADD/SUB via a complement input, and factor opcode decode into subgroups to cut mux depth.\n"
     "\n"
     "Do NOT propose common-subexpression sharing as an area win: yosys synth already performs CSE, so an RTL CSE rewrite yields ZERO measured cell delta and is rejected as a no-win. Target only what synthesis leaves on the table (separate arithmetic units it did not share). Use transformation_class: structural."},
    {"fifo",
     "This is a FIFO. Two optimization strategies:\n"
     "\n"
     "STRATEGY 1 — REMOVE REDUNDANT COUNT REGISTER:\n"
     "If the FIFO has a separate count register tracking occupancy, REMOVE it. Derive count from pointer difference: count = (wr_ptr - rd_ptr). This saves the count register FFs plus the count update mux/adder logic. Derive full = (count == DEPTH), empty = (count == 0) from the pointer diff.\n"
     "\n"
     "STRATEGY 2 — ENCODING SWAP:\n"
     "If pointers use one-hot encoding, convert to binary. One-hot uses DEPTH bits per pointer, binary uses ceil(log2(DEPTH)). At DEPTH=4: 4 bits -> 2 bits.\n"
     "\n"
     "MANDATORY CONSTRAINT — VIOLATION = INSTANT REFUTATION:\n"
     "Your gate's `full` and `empty` outputs MUST be computed IDENTICALLY to gold. Copy the full/empty derivation logic VERBATIM from gold. Do NOT change how full or empty are determined — these are handshake signals. Any change to full/empty computation will be caught by formal verification and the proposal will be rejected.\n"
     "\n"
     "Preserve ALL output behaviors: push/pop/full/empty/dout/count. The gate module must have EXACTLY the same ports as the gold.\n"
     "\n"
     "Use transformation_class: structural."},
    {"arbiter",
     "This is an arbiter. The grant signal MUST remain one-hot ($onehot0(grant)). Fairness properties must be preserved. Look for: priority encoder simplification, round-robin state compression, grant-mask sharing."},
    {"mux",
     "This is a mux / select block. Target a hand-rolled priority decode: a chain of nested ternaries that re-tests `sel == k` at each level and re-ANDs a common `enable` repeatedly. Collapse it into a single indexed mux (one `case (sel)`) and factor the enable into ONE gate at the output (`out = enable ? mux_out : 0`). This is combinationally equivalent and smaller (measured -7.4% on the mux_tree decode-collapse fixture).\n"
     "\n"
     "Binary-encoding a one-hot select may save area but changes behavior when the select has multiple bits set -- only propose it if the select is guaranteed one-hot. Use transformation_class: structural."},
    {"memory",
     "This is a memory wrapper. Look for: address/data bus gating when chip-enable is inactive (operand isolation for power), redundant register stages that synthesis can't remove."},
    {"combo",
     "This is a pure combinational block. No sequential state. Focus on: boolean minimization, shared sub-expressions, width narrowing, dead-branch elimination. yosys equiv will verify in seconds."},
    {"generic",
     "This is a sequential block with clock and reset. Sequential optimization strategies (ranked by validated delta):\n"
     "\n"
     "1. CROSS-BRANCH SUBEXPRESSION SHARING (-54% on TCP Reno):\n"
     "When multiple if/else branches compute overlapping expressions, hoist the shared computation above the branch. yosys CSE cannot detect semantic overlap across different branches.\n"
     "\n"
     "2. REGISTER NARROWING WITH GUARDS (-28% on Hamming):\n"
     "When a register's value is bounded under a detectable condition, narrow the datapath. Example: cwnd<256 in slow-start → 8-bit path.\n"
     "\n"
     "3. ENCODING SWAP: if registers use one-hot encoding, convert to binary. One-hot uses N bits, binary uses ceil(log2(N)).\n"
     "\n"
     "4. REDUNDANT IF/ELSE LOGIC: nested conditions where later branches can be simplified under the path condition.\n"
     "\n"
     "5. REGISTER SHARING: if two registers are never live at the same time (mutually exclusive enables), merge them into one register with a muxed input.\n"
     "\n"
     "Use transformation_class: impl_swap for encoding changes, structural for everything else."},
};

// Holds the table for C++ callers, beside the module attribute that Python code sees. It sits in
// the unnamed namespace, so code elsewhere can reach it only through class_hints(), and
// register_class_hints is the one place that fills it.
pyx::Kept g_hints;

}  // namespace

// Hands out a plain handle, which carries no reference count of its own: a caller that wants to
// keep the dict beyond the immediate use must borrow it into a py::object. The GIL must be held
// while the result is used, as with any Python object. register_class_hints has to run first,
// because nothing else puts a table into g_hints.
py::handle class_hints() { return g_hints.ptr(); }

// Builds one dict and publishes it twice, as a module attribute and through g_hints. The keys have
// to stay in step with the strings detect_block_class returns: its eight results (ecc, fifo, alu,
// arbiter, mux, memory, generic, combo) each have a row here. For example, a target module
// "sync_fifo" whose RTL lacks "parity" is classed "fifo" and so matches the third row, while a
// block with no keyword gets "generic" if it has a clock port and "combo" if not. A new class
// therefore needs a change in both places.
void register_class_hints(py::module_& m) {
    py::dict table;
    // py::str decodes each literal as UTF-8 and raises on invalid bytes; the hints hold dashes and
    // arrows outside ASCII, so this source must stay saved as UTF-8. Python dicts keep insertion
    // order, so iteration starts at "ecc" and ends at "generic". That order does not rank the
    // classes, since the classifier has its own order of tests. A repeated key would raise no
    // error: the later hint would silently replace the earlier one.
    for (const auto& [cls, hint] : kHints) table[py::str(cls)] = py::str(hint);
    // Stores the dict itself, not a copy, so Python code that reads _CLASS_HINTS gets this very
    // object.
    m.attr("_CLASS_HINTS") = table;
    // Comes last, so an exception while the table is being built or attached leaves g_hints
    // untouched. Rebinding _CLASS_HINTS on the module later does not reach g_hints, so
    // class_hints() would not follow such a replacement.
    g_hints.set(table);
}

}  // namespace orvane::brief
