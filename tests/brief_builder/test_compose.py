"""The system prompt composer: its sections in order with their exact texts,
the services it asks, and which of their failures it swallows."""
import pathlib
import sys

import pytest

from orvane.sec.closed_loop import brief_builder as bb
from orvane.sec.closed_loop import lesson_store, prompts, queue_recode
import prompt_texts as T

compose = bb.compose_system_prompt
FIFO_SIG = {"target_module": "sync_fifo", "clock_port": "clk"}
GOLD = "module sync_fifo(input clk);\n  reg [3:0] wr_ptr, rd_ptr;\nendmodule\n"
POINTERS = {"swap_recommended": True, "encoding": "one_hot", "target_encoding": "binary", "depth": 4,
            "onehot_pointers": [{"name": "wr_ptr", "width": 4}, {"name": "rd_ptr", "width": 4}],
            "onehot_width": 4, "binary_width": 2, "estimated_cells_saved": 4, "bridge_invariant": "// ..."}


def test_only_the_required_inputs(store_spies, fifo_analysis, memory_root):
    out = compose(gold_sv="", sig={}, block_class="combo")
    assert out == T.BASE + "\n" + T.GUIDANCE.format(hint=bb._CLASS_HINTS["combo"])
    assert store_spies.scoped.calls == [] and store_spies.lessons.calls == []
    assert fifo_analysis.calls == []
    assert bb.was_memory_loaded() is True


def test_every_section_in_order(store_spies, fifo_analysis, monkeypatch):
    import orvane.sec.closed_loop.pattern_invariants as pi
    fifo_analysis.result = POINTERS
    store_spies.scoped.result = "## PAST SUCCESSES ON THIS BLOCK\n- structural: -10.0% (10->9) via yosys\n"
    store_spies.lessons.result = [{"transformation_class": "impl_swap", "measured_delta_pct": "-12.5",
                                   "engine": "ebmc", "block_hash": "0" * 16}]
    monkeypatch.setattr(pi, "format_for_proposer", lambda inv: "## PATTERN INVARIANTS\n- %d" % len(inv))
    sig = dict(FIFO_SIG,
               ports=[{"name": "clk", "direction": "input"}, {"name": "q", "direction": "output", "width": 8}],
               mined_assumptions=["a%d" % i for i in range(10)],
               decomposed_prompt="assign sum = a + b;",
               proposer_hints=["h%d" % i for i in range(7)])
    prior = [{"outcome_reason": "r%d" % i, "claimed_area_delta_pct": -1.5 * i} for i in range(7)]
    out = compose(gold_sv=GOLD, sig=sig, synth_report="Number of cells: 42", pattern_invariants=[1, 2],
                  prior_attempts=prior)
    expected = [
        T.BASE,
        T.PORTS.format(port_list="clk (input, w=1), q (output, w=8)"),
        T.BASELINE.format(synth_report="Number of cells: 42"),
        T.FIFO.format(onehot_width=4, ptr_names="wr_ptr, rd_ptr", binary_width=2),
        "\n" + store_spies.scoped.result,
        T.LESSONS + "\n- impl_swap: -12.5% via ebmc",
        T.GUIDANCE.format(hint=bb._CLASS_HINTS["fifo"]),
        T.ASSUMPTIONS, *["- a%d" % i for i in range(8)], T.ASSUMPTIONS_END,
        T.DATAPATH.format(decomposed="assign sum = a + b;"),
        "\n## PATTERN INVARIANTS\n- 2",
        T.HINTS, *["- h%d" % i for i in range(2, 7)], "",
        T.PRIOR.format(feedback=bb._format_prior_attempts(prior)),
    ]
    assert out == "\n".join(expected)
    assert fifo_analysis.calls == [((GOLD, sig), {})]
    assert store_spies.scoped.calls == [((), {"block_path": T.content_path(GOLD), "block_class": "fifo"})]
    assert store_spies.lessons.calls == [(("fifo",), {})]


@pytest.mark.parametrize("block_class", [None, ""])
def test_the_classifier_decides_without_a_class(block_class, store_spies):
    out = compose(gold_sv="assign y = a;", sig={"target_module": "plain"}, block_class=block_class)
    assert out.endswith(T.GUIDANCE.format(hint=bb._CLASS_HINTS["combo"]))
    assert store_spies.scoped.calls[0][1]["block_class"] == "combo"


def test_the_classifier_is_looked_up_when_called(store_spies, monkeypatch):
    monkeypatch.setattr(bb, "_detect_block_class", lambda gold, sig: "memory")
    assert compose(gold_sv="x", sig={}).endswith(bb._CLASS_HINTS["memory"])
    monkeypatch.setattr(bb, "_detect_block_class", lambda gold, sig: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        compose(gold_sv="x", sig={})


def test_a_class_without_guidance(store_spies):
    store_spies.lessons.result = [{"transformation_class": "t", "measured_delta_pct": "-1", "engine": "e"}]
    out = compose(gold_sv="x", sig={}, block_class="counter")
    assert "## Block-class optimization guidance" not in out
    assert store_spies.scoped.calls[0][1]["block_class"] == "counter"
    assert store_spies.lessons.calls == [(("counter",), {})]
    # An empty block context: the lessons follow the base prompt after one line break.
    assert out == T.BASE + "\n" + T.LESSONS + "\n- t: -1% via e"


def test_generic_asks_the_memory_without_a_class(store_spies):
    store_spies.lessons.result = [{"transformation_class": "t", "measured_delta_pct": "1", "engine": "e"}]
    out = compose(gold_sv="x", sig={"clock_port": "clk"})
    assert store_spies.scoped.calls[0][1]["block_class"] is None
    assert store_spies.lessons.calls == []
    assert out.endswith(T.GUIDANCE.format(hint=bb._CLASS_HINTS["generic"]))


def test_memory_and_lessons_from_the_real_store(tmp_path):
    gold = "module eq8(input [7:0] a, b, output eq);\n  assign eq = a == b;\nendmodule\n"
    gold_file = tmp_path / "eq8.sv"
    gold_file.write_bytes(gold.encode())
    lesson_store.record_success(str(gold_file), "structural", -12.5, 40, 35, "yosys_equiv")
    lesson_store.record_refutation(str(gold_file), "impl_swap", -20.0, "miter refuted at bound 3")
    other = tmp_path / "other.sv"
    other.write_text("module other(); endmodule\n")
    lesson_store.record_success(str(other), "impl_swap", -30.0, 10, 7, "ebmc")
    lesson_store.save_block_class(str(other), "combo")
    out = compose(gold_sv=gold, sig={}, block_class="combo")
    ctx = lesson_store.format_for_proposer_scoped(block_path=T.content_path(gold), block_class="combo")
    assert "- structural: -12.5% (40->35) via yosys_equiv" in ctx and "miter refuted at bound 3" in ctx
    assert T.BASE + "\n\n" + ctx + "\n" + T.LESSONS + "\n- impl_swap: -30.0% via ebmc\n" in out


@pytest.mark.parametrize("break_store", ["missing", "scoped raises", "lessons raise", "lesson without key"])
def test_store_failures_leave_their_sections_out(break_store, store_spies, monkeypatch):
    store_spies.scoped.result = "## BLOCK MEMORY"
    store_spies.lessons.result = [{"transformation_class": "t", "measured_delta_pct": "1", "engine": "e"}]
    if break_store == "missing":
        monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop.lesson_store", None)
    elif break_store == "scoped raises":
        store_spies.scoped.error = OSError("disk gone")
    elif break_store == "lessons raise":
        store_spies.lessons.error = RuntimeError("x")
    else:
        store_spies.lessons.result = [{"transformation_class": "t", "engine": "e"}]
    bb.reset_memory_flag()
    out = compose(gold_sv="x", sig={}, block_class="alu")
    assert bb.was_memory_loaded() is True
    assert T.LESSONS not in out
    # Only what was appended before the error stays.
    assert ("## BLOCK MEMORY" in out) == (break_store in ("lessons raise", "lesson without key"))
    assert out.endswith(T.GUIDANCE.format(hint=bb._CLASS_HINTS["alu"]))


def test_a_keyboard_interrupt_in_the_store_is_not_swallowed(store_spies):
    store_spies.scoped.error = KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt):
        compose(gold_sv="x", sig={}, block_class="alu")


def test_a_gold_that_cannot_be_encoded_asks_no_memory(store_spies):
    out = compose(gold_sv="module \ud800;", sig={}, block_class="alu")
    assert store_spies.scoped.calls == []
    assert out.endswith(bb._CLASS_HINTS["alu"])


# ---------------------------------------------------------------- the FIFO analysis

@pytest.mark.parametrize("answer,error,section", [
    (POINTERS, None, True),
    ({"swap_recommended": False, "reason": "depth too small"}, None, False),
    ({}, None, False),
    (None, RuntimeError("analysis failed"), False),
    (dict(POINTERS, onehot_pointers=[{"name": 5}]), None, False),        # a name that is not text
    ({k: v for k, v in POINTERS.items() if k != "binary_width"}, None, False),
    ("not a mapping", None, False),
])
def test_fifo_pointers(answer, error, section, fifo_analysis, store_spies):
    fifo_analysis.result, fifo_analysis.error = answer, error
    out = compose(gold_sv=GOLD, sig=FIFO_SIG)
    assert (T.FIFO.format(onehot_width=4, ptr_names="wr_ptr, rd_ptr", binary_width=2) in out) == section
    assert ("DETECTED ONE-HOT" in out) == section
    assert out.endswith(bb._CLASS_HINTS["fifo"])


EXAMPLE_FIFO = pathlib.Path(__file__).resolve().parents[2] / "examples" / "fifo" / "fifo_onehot.v"


@pytest.mark.parametrize("depth,section", [(4, True), (2, False)])
def test_fifo_pointers_from_the_real_analysis(depth, section):
    gold = EXAMPLE_FIFO.read_text()
    sig = {"target_module": "fifo", "clock_port": "clk", "parameters": [{"name": "DEPTH", "default": depth}],
           "ports": [{"name": "clk", "direction": "input"}]}
    analysis = queue_recode.detect_fifo_encoding(gold, sig)
    assert analysis["swap_recommended"] is section
    out = compose(gold_sv=gold, sig=sig, synth_report="Number of cells: 120")
    pointers = T.FIFO.format(onehot_width=4, ptr_names="wr_ptr, rd_ptr", binary_width=2)
    head = "\n".join([T.BASE, T.PORTS.format(port_list="clk (input, w=1)"),
                      T.BASELINE.format(synth_report="Number of cells: 120")])
    guidance = T.GUIDANCE.format(hint=bb._CLASS_HINTS["fifo"])
    # An empty store: the pointers stand between the baseline and the guidance.
    assert out == "\n".join([head, pointers, guidance] if section else [head, guidance])


def test_fifo_analysis_absent(no_fifo_analysis, store_spies):
    out = compose(gold_sv=GOLD, sig=FIFO_SIG)
    assert "DETECTED ONE-HOT" not in out and out.endswith(bb._CLASS_HINTS["fifo"])


def test_fifo_analysis_only_for_fifo_blocks(fifo_analysis, store_spies):
    fifo_analysis.result = POINTERS
    compose(gold_sv=GOLD, sig=FIFO_SIG, block_class="generic")
    assert fifo_analysis.calls == []


# ---------------------------------------------------------------- the base prompt

def test_base_prompt_fallbacks(monkeypatch, store_spies):
    from orvane.sec.closed_loop import _proposer
    monkeypatch.setattr(prompts, "PROMPTS", {})
    assert compose(gold_sv="", sig={}, block_class="x") == _proposer._PROPOSER_SYSTEM_PROMPT
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop.prompts", None)
    assert compose(gold_sv="", sig={}, block_class="x") == _proposer._PROPOSER_SYSTEM_PROMPT
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop._proposer", None)
    with pytest.raises(ImportError):
        compose(gold_sv="", sig={}, block_class="x")


def test_base_prompt_errors(monkeypatch, store_spies):
    def bad(name):
        raise ValueError("prompt library broken")
    monkeypatch.setattr(prompts, "load_prompt", bad)
    with pytest.raises(ValueError, match="prompt library broken"):
        compose(gold_sv="", sig={}, block_class="x")
    monkeypatch.setattr(prompts, "load_prompt", lambda name: 42)
    with pytest.raises(TypeError, match="sequence item 0: expected str instance, int found"):
        compose(gold_sv="", sig={}, block_class="x")


def test_the_base_prompt_is_asked_by_name(monkeypatch, store_spies):
    asked = []
    monkeypatch.setattr(prompts, "load_prompt", lambda *a, **k: asked.append((a, k)) or "BASE")
    assert compose(gold_sv="", sig={}, block_class="x") == "BASE"
    assert asked == [(("proposer_system",), {})]


# ---------------------------------------------------------------- the sections' inputs

def test_text_forms(store_spies):
    sig = {"ports": [{"name": "a", "direction": "input", "width": 8.0}, {"name": "y", "direction": "output",
                                                                         "width": None}],
           "mined_assumptions": [1e-05, None, -15.0, 10 ** 16 + 0.0]}
    out = compose(gold_sv="", sig=sig, block_class="x")
    assert "widths: a (input, w=8.0), y (output, w=None)\n" in out
    assert "\n- 1e-05\n- None\n- -15.0\n- 1e+16\n" in out


@pytest.mark.parametrize("key,value", [("mined_assumptions", "ab"), ("proposer_hints", "abcdefg")])
def test_a_text_in_place_of_a_list_is_cut_into_characters(key, value, store_spies):
    out = compose(gold_sv="", sig={key: value}, block_class="x")
    shown = value[:8] if key == "mined_assumptions" else value[-5:]
    assert "\n".join("- " + c for c in shown) in out


@pytest.mark.parametrize("sig,error", [
    ({"ports": [{"name": "a"}]}, KeyError),
    ({"ports": [{"direction": "input"}]}, KeyError),
    ({"mined_assumptions": {"a": 1}}, TypeError),
    ({"proposer_hints": 5}, TypeError),
])
def test_uncaught_input_errors(sig, error, store_spies):
    with pytest.raises(error):
        compose(gold_sv="", sig=sig, block_class="x")


def test_a_port_error_comes_before_the_memory_step(store_spies):
    with pytest.raises(KeyError):
        compose(gold_sv="x", sig={"ports": [{"name": "a"}]}, block_class="alu")
    assert bb.was_memory_loaded() is False
    assert store_spies.scoped.calls == []


def test_empty_inputs_add_nothing(store_spies, monkeypatch):
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop.pattern_invariants", None)
    sig = {"ports": [], "mined_assumptions": [], "decomposed_prompt": "", "proposer_hints": []}
    out = compose(gold_sv="", sig=sig, synth_report="", pattern_invariants=[], prior_attempts=[], block_class="x")
    assert out == T.BASE


def test_pattern_invariants(store_spies, monkeypatch):
    import orvane.sec.closed_loop.pattern_invariants as pi
    invariants = [{"name": "g", "kind": "assert", "expr": "$onehot0(grant)"}]
    out = compose(gold_sv="", sig={}, pattern_invariants=invariants, block_class="x")
    assert out == T.BASE + "\n\n" + pi.format_for_proposer(invariants)
    monkeypatch.setattr(pi, "format_for_proposer", lambda inv: "")
    assert compose(gold_sv="", sig={}, pattern_invariants=invariants, block_class="x") == T.BASE
    monkeypatch.setattr(pi, "format_for_proposer", lambda inv: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        compose(gold_sv="", sig={}, pattern_invariants=invariants, block_class="x")
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop.pattern_invariants", None)
    with pytest.raises(ImportError):
        compose(gold_sv="", sig={}, pattern_invariants=invariants, block_class="x")


def test_prior_attempts_go_through_the_formatter(store_spies, monkeypatch):
    monkeypatch.setattr(bb, "_format_prior_attempts", lambda attempts: "%d earlier" % len(attempts))
    assert compose(gold_sv="", sig={}, prior_attempts=[{}, {}], block_class="x").endswith(
        T.PRIOR.format(feedback="2 earlier"))
    monkeypatch.setattr(bb, "_format_prior_attempts", lambda attempts: "")
    assert compose(gold_sv="", sig={}, prior_attempts=[{}], block_class="x") == T.BASE
    monkeypatch.undo()
    with pytest.raises(AttributeError):
        compose(gold_sv="", sig={}, prior_attempts=[3], block_class="x")


# ---------------------------------------------------------------- arguments

class Text(str):
    pass


class Mapping(dict):
    pass


@pytest.mark.parametrize("kwargs", [
    {"gold_sv": None, "sig": {}}, {"gold_sv": Text("x"), "sig": {}}, {"gold_sv": b"x", "sig": {}},
    {"gold_sv": "", "sig": Mapping()}, {"gold_sv": "", "sig": None},
    {"gold_sv": "", "sig": {}, "synth_report": 5}, {"gold_sv": "", "sig": {}, "pattern_invariants": ()},
    {"gold_sv": "", "sig": {}, "prior_attempts": {}}, {"gold_sv": "", "sig": {}, "block_class": Text("alu")},
    {"gold_sv": ""}, {"sig": {}}, {"gold_sv": "", "sig": {}, "extra": 1},
])
def test_argument_errors(kwargs, store_spies):
    bb.reset_memory_flag()
    with pytest.raises(TypeError):
        compose(**kwargs)
    assert bb.was_memory_loaded() is False
    assert store_spies.scoped.calls == []


def test_arguments_are_keyword_only():
    with pytest.raises(TypeError, match="takes 0 positional arguments"):
        compose("", {})
    with pytest.raises(TypeError, match="missing 1 required keyword-only argument: 'sig'"):
        compose(gold_sv="")
    with pytest.raises(TypeError, match="Argument 'synth_report' has incorrect type"):
        compose(gold_sv="", sig={}, synth_report=b"x")


def reference(*, gold_sv, sig, synth_report=None, pattern_invariants=None, prior_attempts=None, block_class=None):
    pass


@pytest.mark.parametrize("args,kwargs", [
    (("",), {}), (("", {}), {}), (("",), {"sig": {}}), ((), {}), ((), {"sig": {}}),
    ((), {"gold_sv": "", "sig": {}, "extra": 1}),
    (("",), {"extra": 1}), (("", {}), {"gold_sv": "", "bad": 2}),
])
def test_binding_errors_read_as_the_hosts(args, kwargs):
    with pytest.raises(TypeError) as want:
        reference(*args, **kwargs)
    with pytest.raises(TypeError) as got:
        compose(*args, **kwargs)
    assert str(got.value) == str(want.value).replace("reference()", "compose_system_prompt()")
