// The citation record and the two tables: optimisation classes, and the
// numerical theorems about accelerator kernels (NKI), each key with the Lean
// theorem that proves it sound, its file in the library and what it states.
#include "record.hpp"
#include "proof_references.hpp"

namespace orvane::refs {

using namespace orvane::pyx;

namespace {

// Publishes two Python dictionaries that map a key to a citation of the theorem behind it. The
// data sits in constant arrays of this row type; when the module is registered, make_table turns
// each array into a dictionary by calling the citation class once per row. The class must
// therefore exist before either table is built. The members are pointers to string literals, which
// live as long as the program, so a row owns nothing and needs no cleanup.
struct Row {
    // Must be unique within its own table, which make_table checks while building. It cannot be
    // worked out from the theorem name: online_softmax_eq_offline, for instance, cites
    // log_sum_exp_shift. Callers have to look it up exactly as written here.
    const char* key;
    // In each row the part before the dot is also the file name in module_path without its
    // extension, as with Softmax.softmax_shift_invariant and Softmax.lean. Nothing here checks
    // that the two agree, so a theorem that moves to another file needs both strings changed.
    const char* theorem_name;
    // Kept as plain text and not opened or checked here, so a mistyped path shows up only when
    // somebody follows it. Several keys may share one file: five of the optimisation rows point to
    // MissingCitations.lean. The folder does not tell which table a row belongs to, since
    // fp_noise_convergence and compute_kernel_general sit among the optimisation rows with a path
    // under Numerical.
    const char* module_path;
    const char* statement_summary;
    // Write the empty string out even when there is no version. A member left off the end of a row
    // would be a null pointer, which pybind11 passes to Python as None instead of as empty text.
    const char* veltris_version;  // empty: the citation names no version
};

// Each row lists its strings in the order of the struct's members. All five have the same type, so
// the compiler accepts two swapped strings without a word. The array takes its length from its
// rows, so a new one needs no count changed, and Python dictionaries keep insertion order, so the
// order here is the order seen when iterating. As an example of what a row claims, take
// find_first_set_algebraic with the four-bit value 1100: its complement plus one is 0100, and the
// AND of the two is 0100, the lowest set bit.
const Row kOptimizationRows[] = {
    {"arithmetic_sharing", "ArithmeticSharing.sub_eq_add_not_plus_one", "Veltris/Hardware/ArithmeticSharing.lean",
     "Shared ADD/SUB via two's complement preserves equivalence: a - b = a + (~b + 1)",
     ""},
    {"xor_tree_restructuring", "XORTreeRestructuring.shared_xor_equiv", "Veltris/Hardware/XORTreeRestructuring.lean",
     "Factoring common XOR sub-expressions across check-bit computations preserves the generator matrix product",
     ""},
    {"find_first_set_algebraic", "MissingCitations.isolate_lowest_set_bit", "Veltris/Hardware/MissingCitations.lean",
     "din & (~din + 1) = din & (-din) (two's complement identity)",
     "c8535f5"},
    {"onehot_to_binary", "MissingCitations.onehot_binary_equiv", "Veltris/Hardware/MissingCitations.lean",
     "One-hot and binary encoding represent the same state space",
     "c8535f5"},
    {"opcode_grouping", "MissingCitations.opcode_group_equiv", "Veltris/Hardware/MissingCitations.lean",
     "Grouping opcodes by function preserves decode equivalence",
     "c8535f5"},
    {"mux_reduction", "MissingCitations.mux_reduction_equiv", "Veltris/Hardware/MissingCitations.lean",
     "Reducing mux fan-in by merging identical select cases",
     "c8535f5"},
    {"gated_input", "MissingCitations.gated_input_equiv", "Veltris/Hardware/MissingCitations.lean",
     "AND-gating unused inputs preserves output when gate is inactive",
     "c8535f5"},
    {"operand_isolation", "PowerGatedRegister.gated_updates_when_enabled", "Veltris/Hardware/PowerGatedRegister.lean",
     "AND-gating datapath inputs with enable preserves output when enable is active",
     ""},
    {"opcode_factoring", "ArithmeticSharing.mask_merge_equiv", "Veltris/Hardware/ArithmeticSharing.lean",
     "Grouping mutually-exclusive operations into subgroups with shared decode preserves the case-statement semantics",
     ""},
    {"mux_simplification", "GatedClockEquivalence.clock_gate_functional_equiv", "Veltris/Hardware/GatedClockEquivalence.lean",
     "Reducing mux fan-in by eliminating dead select cases",
     ""},
    {"fp8_conversion", "FP8Conversion.fp8_fp32_roundtrip_error", "Veltris/Hardware/FP8Conversion.lean",
     "FP8 E4M3/E5M2 to FP32 upconversion is exact; FP32 to FP8 RNE rounding error <= eps_fp8 * |x|",
     ""},
    {"engine_contract", "EngineContract.engine_cert_valid", "Veltris/Hardware/EngineContract.lean",
     "Any engine satisfying EngineSoundness typeclass produces valid certs: verified output matches gold semantics",
     ""},
    {"abc_synthesis", "ABCSynthesisSoundness.resyn2_then_cec_sound", "Veltris/Hardware/ABCSynthesisSoundness.lean",
     "ABC resyn2 sequence preserves Boolean function when AllFunctionPreserving holds for each rewrite step",
     ""},
    {"toggle_power", "TogglePowerPreservation.fewer_gates_fewer_toggles", "Veltris/Hardware/TogglePowerPreservation.lean",
     "Fewer gates with same function implies toggle count of optimized circuit <= toggle count of original",
     ""},
    {"decompose_recompose", "DecomposeRecompose.decompose_recompose_sound", "Veltris/Hardware/DecomposeRecompose.lean",
     "Decompose a design into sub-blocks, optimize each independently, recompose: the composition is equivalent to the original",
     ""},
    {"pipeline_hazard", "PipelineHazard.forwarding_correct", "Veltris/Hardware/PipelineHazard.lean",
     "Data forwarding in pipelined CPUs preserves program semantics: forwarded value equals the value that would be read after writeback",
     ""},
    {"memory_consistency", "MemoryConsistency.fence_restores_sc", "Veltris/Hardware/MemoryConsistency.lean",
     "Fence instruction drains the store buffer and restores sequential consistency (real store buffer model, FIFO drain)",
     ""},
    {"sequential_equiv_bisimulation", "SequentialEquivFull.bisimulation_implies_trace_equiv", "Veltris/Hardware/SequentialEquivFull.lean",
     "Bisimilar FSMs produce identical output traces for all inputs",
     ""},
    {"ic3_pdr_soundness", "IC3PDRSoundness.ic3_soundness", "Veltris/Hardware/IC3PDRSoundness.lean",
     "IC3/PDR frame sequence implies no bad state is reachable (Quennel 2011 formalized)",
     ""},
    {"timing_arc_monotone", "PhysicalDesign.timing_arc_monotone", "Veltris/Hardware/PhysicalDesign.lean",
     "Gate delay is monotone in load capacitance",
     ""},
    {"slack_preservation", "PhysicalDesign.slack_preservation", "Veltris/Hardware/PhysicalDesign.lean",
     "Removing gates on non-critical paths preserves critical path slack",
     ""},
    {"fanout_delay", "PhysicalDesign.fanout_delay_logical_effort", "Veltris/Hardware/PhysicalDesign.lean",
     "Delay is linear in fanout (logical effort model)",
     ""},
    {"clock_skew", "PhysicalDesign.clock_skew_bounded", "Veltris/Hardware/PhysicalDesign.lean",
     "Clock tree synthesis maintains skew within budget",
     ""},
    {"burch_dill_refinement", "BurchDillRefinement.burch_dill_n_steps", "Veltris/Hardware/BurchDillRefinement.lean",
     "Burch-Dill processor verification: pipelined implementation refines sequential spec for all n steps",
     ""},
    {"burch_dill_compose", "BurchDillRefinement.burch_dill_compose", "Veltris/Hardware/BurchDillRefinement.lean",
     "Burch-Dill compositionality: if pipeline stages A and B each refine their specs, their composition A;B refines the composed spec. Enables per-stage verification of multi-stage pipelines.",
     ""},
    {"uf_preserves_refinement", "BurchDillUF.uf_preserves_refinement", "Veltris/Hardware/BurchDillUF.lean",
     "Uninterpreted function abstraction preserves the refinement relation: if impl refines spec under UF-abstracted datapath operators, then impl refines spec under any concrete interpretation of those operators.",
     "f1246eb"},
    {"uf_abstraction_sound", "BurchDillUF.uf_abstraction_sound", "Veltris/Hardware/BurchDillUF.lean",
     "Soundness of UF abstraction for arithmetic operators: replacing +, *, / with uninterpreted functions preserves the congruence axiom (same inputs -> same outputs) and the verification result is valid for all concrete implementations.",
     "f1246eb"},
    {"uf_cegar_terminates", "BurchDillUF.uf_cegar_terminates", "Veltris/Hardware/BurchDillUF.lean",
     "CEGAR with UF abstraction terminates: remaining spurious counterexamples strictly decrease each iteration",
     "b0eb199"},
    {"bmc_depth_monotone", "BMCCompleteness.bmc_depth_monotone", "Veltris/Hardware/BMCCompleteness.lean",
     "BMC depth monotonicity: if a property holds at bound K, it holds at all bounds <= K.",
     "09f9176"},
    {"bmc_finite_complete", "BMCCompleteness.bmc_finite_complete", "Veltris/Hardware/BMCCompleteness.lean",
     "BMC completeness for finite-state systems: if a property holds, BMC at sufficient depth will confirm it.",
     "09f9176"},
    {"bmc_diameter_bounded_complete", "BMCCompleteness.diameter_bounded_complete", "Veltris/Hardware/BMCCompleteness.lean",
     "BMC completeness via pigeonhole: if no bad state is reachable within |S| steps, no bad state is reachable at any depth. Real completeness, not trivial bound.",
     "8a7f3cf"},
    {"fp_noise_convergence", "FPNoiseConvergence.fp_sgd_converges", "Veltris/Numerical/FPNoiseConvergence.lean",
     "SGD with FP arithmetic converges when per-step noise vanishes \u2014 proved under the physically reasonable assumption that FP rounding error shrinks as iterates approach the limit.",
     "6604730"},
    {"spectre_non_interference", "SpectreNonInterference.full_non_interference", "Veltris/Hardware/SpectreNonInterference.lean",
     "Spectre-class side-channel safety: architectural + timing non-interference under speculative execution",
     ""},
    {"compute_kernel_general", "ComputeKernelGeneral.warp_reduction_correct", "Veltris/Numerical/ComputeKernelGeneral.lean",
     "Domain-general accelerator verification: parallel reduction, bank-conflict-free shared memory, grid-stride coverage, systolic matmul correctness. Covers CUDA/Pallas/NKI/ROCm.",
     ""},
    {"tlb_coherence", "TLBCoherence.invalidate_then_refill_correct", "Veltris/Hardware/TLBCoherence.lean",
     "TLB invalidation preserves coherence: invalidate removes mapping, preserves others, refill after invalidate is correct",
     ""},
    {"pipeline_stall_freedom", "PipelineStallFreedom.stall_free_balanced", "Veltris/Hardware/PipelineStallFreedom.lean",
     "Balanced pipeline stages do not introduce stalls: removing logic does not create new pipeline bubbles",
     ""},
    {"interrupt_safety", "InterruptSafety.mask_disables", "Veltris/Hardware/InterruptSafety.lean",
     "Interrupt mask disables delivery, ack clears pending, mask preserves other pending interrupts",
     ""},
    {"fifo_backpressure", "FIFOBackpressure.backpressure_prevents_overflow", "Veltris/Hardware/FIFOBackpressure.lean",
     "Backpressure prevents FIFO overflow",
     ""},
    {"bus_protocol", "BusProtocol.stable_valid_eventual_transfer", "Veltris/Hardware/BusProtocol.lean",
     "Bus protocol handshake correctness",
     ""},
    {"watchdog", "Watchdog.watchdog_fires_at_timeout", "Veltris/Hardware/Watchdog.lean",
     "Watchdog timer fires on expiry",
     ""},
    {"formal_refinement", "FormalRefinement.refinement_preserves_safety", "Veltris/Hardware/FormalRefinement.lean",
     "Refinement preserves safety: if spec is safe and impl refines spec, then impl is safe",
     ""},
    {"ecc_secded", "ECC_SECDED.sec_corrects_single_error", "Veltris/Hardware/ECC_SECDED.lean",
     "SECDED: single error correction via syndrome decode, double error detection via overall parity",
     ""},
    {"power_state_machine", "PowerStateMachine.wake_path_exists", "Veltris/Hardware/PowerStateMachine.lean",
     "Power state machine: no direct active-to-sleep transition, wake path always exists from any sleep state",
     ""},
    {"flow_control", "FlowControl.send_preserves_credits", "Veltris/Hardware/FlowControl.lean",
     "Credit-based flow control: send preserves credit count, no send on zero credits",
     ""},
    {"clock_gating_cell", "ClockGatingCell.clock_gate_functional_equiv", "Veltris/Hardware/ClockGatingCell.lean",
     "Clock gating cell preserves functional behavior when enabled",
     ""},
    {"register_file_safety", "RegisterFileSafety.read_after_write", "Veltris/Hardware/RegisterFileSafety.lean",
     "Register file read-after-write returns written value",
     ""},
    {"axi_protocol", "AXIProtocol.stable_valid_eventual_transfer", "Veltris/Hardware/AXIProtocol.lean",
     "AXI VALID/READY deadlock freedom: stable valid leads to transfer",
     ""},
    {"sram_model", "SRAMModel.sram_write_read_same", "Veltris/Hardware/SRAMModel.lean",
     "SRAM write-read-same: read after write to same address returns written value",
     ""},
};
// Kept apart from the optimisation rows because it becomes a dictionary of its own. Uniqueness is
// checked per table, so a key used in both arrays would raise no error; code that merges the two
// dictionaries would have to deal with that itself. The first row holds because subtracting c from
// every input multiplies each exponential by the same factor, which cancels between numerator and
// denominator.
const Row kNkiRows[] = {
    {"softmax_shift_invariance", "Softmax.softmax_shift_invariant", "Veltris/Numerical/Softmax.lean",
     "softmax(x) = softmax(x - c) for any c in R",
     ""},
    {"online_softmax_eq_offline", "LogSumExpStable.log_sum_exp_shift", "Veltris/Numerical/Accelerator/LogSumExpStable.lean",
     "Exact-arithmetic equivalence between online and offline softmax-attention via log-sum-exp shift stability",
     ""},
    {"fp_running_rescale_bound", "MixedPrecision.mixed_precision_inner_product_error", "Veltris/Numerical/Accelerator/MixedPrecision.lean",
     "8 * TILE_COUNT * eps * max(|out|) worst-case FP error bound for the running-rescale recurrence",
     ""},
    {"softcap_lipschitz", "Accelerator.softcap_lipschitz", "Veltris/Numerical/Accelerator.lean",
     "softcap(x, c) is Lipschitz-1 for all c > 0",
     ""},
    {"rope_orthogonal_rotation", "RoPE.rotation_transpose_mul_self", "Veltris/Numerical/RoPE.lean",
     "RoPE rotation matrix is orthogonal: R^T * R = I, preserving inner products under rotary position embedding",
     ""},
};

// Taking the array by reference lets the compiler deduce N, so the loop covers exactly the rows
// that were written and no sentinel row or separate count is needed. A plain pointer to rows would
// not compile here.
template <size_t N>
py::dict make_table(const py::object& citation, const Row (&rows)[N]) {
    py::dict table;
    for (const Row& r : rows) {
        // Assigning to an existing key would silently replace the earlier citation, so a repeat is
        // turned into an error instead. The exception leaves register_citations before the table
        // being built is attached to the module, and its message names the key to look for.
        if (table.contains(r.key)) throw std::logic_error(std::string("duplicate citation key ") + r.key);
        // The citation class is called by position, so these four arguments must stay in the order
        // of the fields declared in register_citations. The key is not part of the record: a
        // citation taken out of the dictionary no longer knows which key it was filed under.
        table[r.key] = citation(r.theorem_name, r.module_path, r.statement_summary, r.veltris_version);
    }
    return table;
}

}  // namespace

// The class is created first because both tables are made of its instances. The steps are not
// undone on failure: if the second table throws, the class and the first dictionary have already
// been created.
void register_citations(py::module_& m) {
    // Only the version has a default, and it stands last because a Python dataclass does not allow
    // a field without a default after one that has it. The tables always pass the version
    // explicitly, so the default serves only code that creates a citation with three arguments.
    py::object citation = make_record_type(m, "LeanCitation",
                                           {field("theorem_name"), field("module_path"), field("statement_summary"),
                                            field("veltris_version", py::str(""))});
    // Each dictionary is complete before it becomes visible under its module attribute, so Python
    // code does not see a half-filled table. It is an ordinary dict, not a read-only view: a
    // caller that changes it changes it for everyone who uses the module.
    m.attr("OPTIMIZATION_CLASS_CITATIONS") = make_table(citation, kOptimizationRows);
    m.attr("NKI_THEOREM_CITATIONS") = make_table(citation, kNkiRows);
}

}  // namespace orvane::refs
