"""Records, constants, export list and the pipeline-artifact test."""
import dataclasses
import pathlib
import random

import pytest

from orvane.sec.closed_loop import lesson_store as ls

from store_helpers import HOME

EXPORTS = ["LessonStore", "StructuralSignature", "cross_block_suggestions", "extract_signature",
           "find_similar_blocks", "format_cross_block_context", "format_for_proposer_scoped",
           "format_similarity_hints", "load_and_validate_memory", "load_memory", "load_memory_by_content",
           "cross_design_lessons", "record_refutation", "record_success", "save_block_class",
           "save_encoding_conventions", "save_signature", "timing_estimate_for_block"]


def test_constants_and_exports():
    assert ls.__all__ == EXPORTS
    assert ls.MEMORY_ROOT == pathlib.Path(HOME) / ".orvane" / "memory"
    assert ls.MEMORY_DIR == ls.MEMORY_ROOT
    assert not ls.MEMORY_ROOT.exists()  # loading the module creates nothing
    assert ls._PIPELINE_ERROR_MARKERS == (
        "gate_elaborate_failed", "SETUP_ERROR", "gate_validate_failed", "timeout", "parse rejected",
        "syntax error", "assert property", "concurrent assertion", "SVA", "equiv_make",
        "multiple definitions", "duplicate module", "gold.=", "gate.=", "yosys: internal",
        "miter generation failed", "sby_mode", "No such file", "FileNotFoundError")


def test_star_import_gives_the_export_list():
    ns = {}
    exec("from orvane.sec.closed_loop.lesson_store import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(EXPORTS)


def test_record_fields_defaults_and_errors():
    names = lambda cls: [f.name for f in dataclasses.fields(cls)]
    assert names(ls.RefutationRecord) == ["transformation_class", "claimed_delta_pct", "refutation_reason",
                                          "counterexample_summary", "timestamp", "elapsed_seconds",
                                          "causal_lesson"]
    assert names(ls.SuccessRecord) == ["transformation_class", "measured_delta_pct", "gold_cells", "gate_cells",
                                       "engine", "timestamp", "elapsed_seconds"]
    r = ls.RefutationRecord("retime", -3.0, "cex")
    assert (r.counterexample_summary, r.timestamp, r.elapsed_seconds, r.causal_lesson) == (None, "", 0.0, None)
    r.timestamp = "x"  # mutable
    with pytest.raises(TypeError):
        ls.SuccessRecord("a", 1.0, 1, 1, "e")  # timestamp is required
    with pytest.raises(TypeError):
        ls.RefutationRecord(transformation_class="a", claimed_delta_pct=1.0, refutation_reason="r", bogus=1)
    a, b = ls.LessonStore("p", "h"), ls.LessonStore(block_path="p", block_hash="h")
    assert a == b and a.refutations is not b.refutations and a.encoding_conventions is not b.encoding_conventions
    assert (a.refutations, a.successes, a.encoding_conventions, a.consecutive_refutations,
            a.synthesis_floor_confidence) == ([], [], {}, 0, 0.0)
    assert not a.is_at_floor()


@pytest.mark.parametrize("conf,threshold,expected", [
    (0.95, None, True), (0.9499, None, False), (0.96875, None, True), (0.9375, None, False),
    (0.0, 0.0, True), (0.5, 1, False)])
def test_is_at_floor(conf, threshold, expected):
    s = ls.LessonStore("p", "h", synthesis_floor_confidence=conf)
    assert (s.is_at_floor() if threshold is None else s.is_at_floor(threshold=threshold)) is expected


def test_is_at_floor_refuses_a_non_number():
    with pytest.raises(TypeError):
        ls.LessonStore("p", "h").is_at_floor("0.5")


def test_queries():
    refs = [ls.RefutationRecord(c, 0.0, "r", elapsed_seconds=t) for c, t in (("A", 20.0), ("B", -3.0), ("A", 0.0))]
    s = ls.LessonStore("p", "h", refutations=refs,
                       successes=[ls.SuccessRecord("S", 1.0, 1, 1, "e", "t", 10.0),
                                  ls.SuccessRecord("S", 1.0, 1, 1, "e", "t", 0.0)])
    assert sorted(s.refutation_patterns()) == ["A", "B"]
    assert s.avg_elapsed_seconds() == 15.0
    assert ls.LessonStore("p", "h").refutation_patterns() == []
    assert ls.LessonStore("p", "h").avg_elapsed_seconds() == 0.0
    ints = ls.LessonStore("p", "h", successes=[ls.SuccessRecord("S", 1, 1, 1, "e", "t", 5),
                                               ls.SuccessRecord("S", 1, 1, 1, "e", "t", 7)])
    assert ints.avg_elapsed_seconds() == 6.0 and isinstance(ints.avg_elapsed_seconds(), float)
    with pytest.raises(TypeError):
        s.refutation_patterns(1)


def test_null_elapsed_time_counts_as_untimed():
    s = ls.LessonStore("p", "h", refutations=[ls.RefutationRecord("A", 0.0, "r", elapsed_seconds=None),
                                              ls.RefutationRecord("A", 0.0, "r", elapsed_seconds=30.0)])
    assert s.avg_elapsed_seconds() == 30.0


@pytest.mark.parametrize("reason,expected", [
    (None, False), ("", False),
    ("yosys: ERROR: syntax error, unexpected TOK_ID at line 3", True),
    ("property p_out refuted at bound 4", False),
    ("check hit a timeout after 120 s", True), ("timeouts everywhere", True), ("Timeout", False),
    ("SVA construct left in file", True), ("sva construct", False),
    ("FileNotFoundError: [Errno 2] No such file or directory: 'ebmc'", True),
])
def test_pipeline_artifact(reason, expected):
    assert ls._is_pipeline_artifact(reason) is expected
    assert ls._is_pipeline_artifact(refutation_reason=reason) is expected


def test_pipeline_artifact_agrees_with_a_substring_search():
    rng = random.Random(7)
    markers = ls._PIPELINE_ERROR_MARKERS
    pieces = [m[:k] for m in markers for k in range(1, len(m) + 1)] + ["é", "😀", " ", "x", "\ud800"]
    for _ in range(3000):
        reason = "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 6)))
        assert ls._is_pipeline_artifact(reason) is (bool(reason) and any(m in reason for m in markers)), reason


def test_pipeline_artifact_type_error():
    with pytest.raises(TypeError):
        ls._is_pipeline_artifact(3)
