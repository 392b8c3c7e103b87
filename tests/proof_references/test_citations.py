"""The citation tables: 48 optimisation classes and 5 NKI theorems, each row
its own immutable LeanCitation."""
import dataclasses
import hashlib

import pytest

from orvane.sec.closed_loop import proof_references as pr

# key, theorem name, directory of the module file, version
OPTIMIZATION_ROWS = [
    ("arithmetic_sharing", "ArithmeticSharing.sub_eq_add_not_plus_one", "Veltris/Hardware", ""),
    ("xor_tree_restructuring", "XORTreeRestructuring.shared_xor_equiv", "Veltris/Hardware", ""),
    ("find_first_set_algebraic", "MissingCitations.isolate_lowest_set_bit", "Veltris/Hardware", "c8535f5"),
    ("onehot_to_binary", "MissingCitations.onehot_binary_equiv", "Veltris/Hardware", "c8535f5"),
    ("opcode_grouping", "MissingCitations.opcode_group_equiv", "Veltris/Hardware", "c8535f5"),
    ("mux_reduction", "MissingCitations.mux_reduction_equiv", "Veltris/Hardware", "c8535f5"),
    ("gated_input", "MissingCitations.gated_input_equiv", "Veltris/Hardware", "c8535f5"),
    ("operand_isolation", "PowerGatedRegister.gated_updates_when_enabled", "Veltris/Hardware", ""),
    ("opcode_factoring", "ArithmeticSharing.mask_merge_equiv", "Veltris/Hardware", ""),
    ("mux_simplification", "GatedClockEquivalence.clock_gate_functional_equiv", "Veltris/Hardware", ""),
    ("fp8_conversion", "FP8Conversion.fp8_fp32_roundtrip_error", "Veltris/Hardware", ""),
    ("engine_contract", "EngineContract.engine_cert_valid", "Veltris/Hardware", ""),
    ("abc_synthesis", "ABCSynthesisSoundness.resyn2_then_cec_sound", "Veltris/Hardware", ""),
    ("toggle_power", "TogglePowerPreservation.fewer_gates_fewer_toggles", "Veltris/Hardware", ""),
    ("decompose_recompose", "DecomposeRecompose.decompose_recompose_sound", "Veltris/Hardware", ""),
    ("pipeline_hazard", "PipelineHazard.forwarding_correct", "Veltris/Hardware", ""),
    ("memory_consistency", "MemoryConsistency.fence_restores_sc", "Veltris/Hardware", ""),
    ("sequential_equiv_bisimulation", "SequentialEquivFull.bisimulation_implies_trace_equiv", "Veltris/Hardware", ""),
    ("ic3_pdr_soundness", "IC3PDRSoundness.ic3_soundness", "Veltris/Hardware", ""),
    ("timing_arc_monotone", "PhysicalDesign.timing_arc_monotone", "Veltris/Hardware", ""),
    ("slack_preservation", "PhysicalDesign.slack_preservation", "Veltris/Hardware", ""),
    ("fanout_delay", "PhysicalDesign.fanout_delay_logical_effort", "Veltris/Hardware", ""),
    ("clock_skew", "PhysicalDesign.clock_skew_bounded", "Veltris/Hardware", ""),
    ("burch_dill_refinement", "BurchDillRefinement.burch_dill_n_steps", "Veltris/Hardware", ""),
    ("burch_dill_compose", "BurchDillRefinement.burch_dill_compose", "Veltris/Hardware", ""),
    ("uf_preserves_refinement", "BurchDillUF.uf_preserves_refinement", "Veltris/Hardware", "f1246eb"),
    ("uf_abstraction_sound", "BurchDillUF.uf_abstraction_sound", "Veltris/Hardware", "f1246eb"),
    ("uf_cegar_terminates", "BurchDillUF.uf_cegar_terminates", "Veltris/Hardware", "b0eb199"),
    ("bmc_depth_monotone", "BMCCompleteness.bmc_depth_monotone", "Veltris/Hardware", "09f9176"),
    ("bmc_finite_complete", "BMCCompleteness.bmc_finite_complete", "Veltris/Hardware", "09f9176"),
    ("bmc_diameter_bounded_complete", "BMCCompleteness.diameter_bounded_complete", "Veltris/Hardware", "8a7f3cf"),
    ("fp_noise_convergence", "FPNoiseConvergence.fp_sgd_converges", "Veltris/Numerical", "6604730"),
    ("spectre_non_interference", "SpectreNonInterference.full_non_interference", "Veltris/Hardware", ""),
    ("compute_kernel_general", "ComputeKernelGeneral.warp_reduction_correct", "Veltris/Numerical", ""),
    ("tlb_coherence", "TLBCoherence.invalidate_then_refill_correct", "Veltris/Hardware", ""),
    ("pipeline_stall_freedom", "PipelineStallFreedom.stall_free_balanced", "Veltris/Hardware", ""),
    ("interrupt_safety", "InterruptSafety.mask_disables", "Veltris/Hardware", ""),
    ("fifo_backpressure", "FIFOBackpressure.backpressure_prevents_overflow", "Veltris/Hardware", ""),
    ("bus_protocol", "BusProtocol.stable_valid_eventual_transfer", "Veltris/Hardware", ""),
    ("watchdog", "Watchdog.watchdog_fires_at_timeout", "Veltris/Hardware", ""),
    ("formal_refinement", "FormalRefinement.refinement_preserves_safety", "Veltris/Hardware", ""),
    ("ecc_secded", "ECC_SECDED.sec_corrects_single_error", "Veltris/Hardware", ""),
    ("power_state_machine", "PowerStateMachine.wake_path_exists", "Veltris/Hardware", ""),
    ("flow_control", "FlowControl.send_preserves_credits", "Veltris/Hardware", ""),
    ("clock_gating_cell", "ClockGatingCell.clock_gate_functional_equiv", "Veltris/Hardware", ""),
    ("register_file_safety", "RegisterFileSafety.read_after_write", "Veltris/Hardware", ""),
    ("axi_protocol", "AXIProtocol.stable_valid_eventual_transfer", "Veltris/Hardware", ""),
    ("sram_model", "SRAMModel.sram_write_read_same", "Veltris/Hardware", ""),
]

NKI_ROWS = [
    ("softmax_shift_invariance", "Softmax.softmax_shift_invariant", "Veltris/Numerical", ""),
    ("online_softmax_eq_offline", "LogSumExpStable.log_sum_exp_shift", "Veltris/Numerical/Accelerator", ""),
    ("fp_running_rescale_bound", "MixedPrecision.mixed_precision_inner_product_error", "Veltris/Numerical/Accelerator", ""),
    ("softcap_lipschitz", "Accelerator.softcap_lipschitz", "Veltris/Numerical", ""),
    ("rope_orthogonal_rotation", "RoPE.rotation_transpose_mul_self", "Veltris/Numerical", ""),
]

# sha256 of "key<TAB>summary<LF>" over all 53 rows, in table order
SUMMARIES_SHA256 = "f43d30d394707f5d67e1e7dc6388dbf553016219efd4c2613df5ed7f7ae00dd6"


def expected_citation(theorem, directory, version):
    module = theorem.split(".")[0]
    return theorem, "%s/%s.lean" % (directory, module), version


@pytest.mark.parametrize("table, rows", [
    (pr.OPTIMIZATION_CLASS_CITATIONS, OPTIMIZATION_ROWS),
    (pr.NKI_THEOREM_CITATIONS, NKI_ROWS),
])
def test_rows_in_order(table, rows):
    assert list(table) == [r[0] for r in rows]
    for key, theorem, directory, version in rows:
        c = table[key]
        assert type(c) is pr.LeanCitation
        assert (c.theorem_name, c.module_path, c.veltris_version) == expected_citation(theorem, directory, version)


def test_counts_and_summaries():
    assert len(pr.OPTIMIZATION_CLASS_CITATIONS) == 48 and len(pr.NKI_THEOREM_CITATIONS) == 5
    every = list(pr.OPTIMIZATION_CLASS_CITATIONS.items()) + list(pr.NKI_THEOREM_CITATIONS.items())
    text = "".join("%s\t%s\n" % (k, c.statement_summary) for k, c in every)
    assert hashlib.sha256(text.encode()).hexdigest() == SUMMARIES_SHA256
    assert sum(1 for _, c in every if c.veltris_version) == 12


def test_row_shapes():
    every = list(pr.OPTIMIZATION_CLASS_CITATIONS.values()) + list(pr.NKI_THEOREM_CITATIONS.values())
    assert len({id(c) for c in every}) == 53
    assert len({c.theorem_name for c in every}) == 53
    for c in every:
        module, name = c.theorem_name.split(".")
        assert c.module_path.startswith("Veltris/") and c.module_path.endswith("/" + module + ".lean")
        assert type(c.veltris_version) is str
    for key in list(pr.OPTIMIZATION_CLASS_CITATIONS) + list(pr.NKI_THEOREM_CITATIONS):
        assert key == key.lower() and all(ch.isalnum() or ch == "_" for ch in key)


def test_texts_with_special_characters():
    t = pr.OPTIMIZATION_CLASS_CITATIONS
    assert t["find_first_set_algebraic"].statement_summary == "din & (~din + 1) = din & (-din) (two's complement identity)"
    assert "|x|" in t["fp8_conversion"].statement_summary
    assert "|S|" in t["bmc_diameter_bounded_complete"].statement_summary
    assert "max(|out|)" in pr.NKI_THEOREM_CITATIONS["fp_running_rescale_bound"].statement_summary
    assert "vanishes \u2014 proved" in t["fp_noise_convergence"].statement_summary
    assert t["burch_dill_compose"].statement_summary.endswith("multi-stage pipelines.")
    assert t["sram_model"].statement_summary == "SRAM write-read-same: read after write to same address returns written value"


def test_record():
    row1 = pr.OPTIMIZATION_CLASS_CITATIONS["arithmetic_sharing"]
    c = pr.LeanCitation(row1.theorem_name, row1.module_path, row1.statement_summary)
    assert c.veltris_version == "" and c == row1 and hash(c) == hash(row1)
    assert pr.LeanCitation(row1.theorem_name, row1.module_path, row1.statement_summary, "c8535f5") != row1
    assert pr.LeanCitation(theorem_name="a", module_path="b", statement_summary="c", veltris_version="d") \
        == pr.LeanCitation("a", "b", "c", "d")
    assert [f.name for f in dataclasses.fields(pr.LeanCitation)] == \
        ["theorem_name", "module_path", "statement_summary", "veltris_version"]
    with pytest.raises(TypeError):
        pr.LeanCitation("a", "b")
    assert {row1: 1}[c] == 1


def test_records_are_immutable():
    c = pr.OPTIMIZATION_CLASS_CITATIONS["xor_tree_restructuring"]
    with pytest.raises(dataclasses.FrozenInstanceError):
        c.theorem_name = "X.y"
    assert pr.OPTIMIZATION_CLASS_CITATIONS["xor_tree_restructuring"].theorem_name == \
        "XORTreeRestructuring.shared_xor_equiv"


@pytest.mark.parametrize("key", ["Arithmetic_sharing", " arithmetic_sharing", "arithmetic_sharing ", "ARITHMETIC_SHARING"])
def test_near_keys_are_other_keys(key):
    assert key not in pr.OPTIMIZATION_CLASS_CITATIONS
