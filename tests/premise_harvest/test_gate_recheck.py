"""Re-checking the assumptions proved on the gold against a gate."""
import pathlib

import pytest

from premise_helpers import GATE_BREAKS, GATE_KEEPS, GOLD

import orvane.ebmc

ASSUMPTIONS = [("count_in_range", "count <= 4'd8"), ("flags_exclusive", "!(full && empty)"),
               ("grant_not_both", "grant != 2'b11")]


@pytest.fixture
def proved(ph):
    """The example's assumptions, proved on the gold."""
    out = []
    for aid, sva in ASSUMPTIONS:
        r = ph._verify_one_assertion(gold_path=GOLD, target_module="fifo_ctrl", assertion_id=aid, sva_text=sva,
                                     k_bound=12, timeout_sec=60, max_inner_retries=0, client=None,
                                     user_prompt_base="", reset_port="rst_n")
        assert r.status == "PROVED"
        out.append(r)
    return tuple(out)


def test_a_gate_that_keeps_every_assumption(ph, proved, systmp):
    valid, breaks = ph.verify_assumptions_on_gate(proved, GATE_KEEPS, "fifo_ctrl_gate", k_bound=12)
    assert breaks == [] and len(valid) == 3
    assert all(a is b for a, b in zip(valid, proved))  # the gold records themselves
    assert list(systmp.iterdir()) == []


def test_a_gate_that_breaks_one(ph, proved):
    valid, breaks = ph.verify_assumptions_on_gate(proved, str(GATE_BREAKS), "fifo_ctrl_nofull_gate", k_bound=12)
    assert [a.assertion_id for a in valid] == ["flags_exclusive", "grant_not_both"]
    (b,) = breaks
    assert (b.assertion_id, b.sva_text, b.status, b.ebmc_log_path, b.inner_retry_history) == (
        "count_in_range", "count <= 4'd8", "GATE_BREAKS", None, ())
    assert b.counterexample_summary.startswith(
        "Counterexample for [fifo_ctrl_nofull_gate.count_in_range_check], failing in cycle 9:")
    assert len(b.counterexample_summary) == 200 and b.elapsed_sec > 0


def test_reset_cycles_count_on_the_gate(ph, tmp_path):
    gold = tmp_path / "gold.sv"
    gold.write_text("module busy(input clk, input rst_n, input go, output busy);\n"
                    "  assign busy = !rst_n || go;\nendmodule\n")
    r = ph._verify_one_assertion(gold_path=gold, target_module="busy", assertion_id="busy_is_go", sva_text="busy == go",
                                 k_bound=4, timeout_sec=60, max_inner_retries=0, client=None, user_prompt_base="",
                                 reset_port="rst_n")
    assert r.status == "PROVED"
    gate = tmp_path / "gate.sv"
    gate.write_text(gold.read_text().replace("module busy(", "module busy_gate("))
    valid, breaks = ph.verify_assumptions_on_gate((r,), gate, "busy_gate", k_bound=4)
    assert valid == [] and breaks[0].counterexample_summary.startswith("Counterexample for [busy_gate.busy_is_go_check]")


def rec(ph, aid, status="PROVED"):
    return ph.MinedAssumption(aid, "count <= 4'd8", status, None, None, (), 0.1)


def test_every_record_is_proved_in_order_with_the_gate_settings(ph, scripted_verify, tmp_path):
    gate = tmp_path / "g.sv"
    gate.write_text(GOLD.read_text())
    scripted_verify.script("PROVED", "REFUTED", orvane.ebmc.EbmcRunFailure("no " * 100),
                           orvane.ebmc.EbmcRunTimeoutError("slow"), "INCONCLUSIVE")
    records = tuple(rec(ph, a, s) for a, s in [("a", "PROVED"), ("b", "PROVED"), ("c", "REFUTED"), ("d", "PROVED"),
                                                ("e", "INCONCLUSIVE")])
    valid, breaks = ph.verify_assumptions_on_gate(records, gate, "fifo_ctrl", k_bound=5.5, timeout_sec=9)
    assert valid == [records[0]]
    assert [(b.assertion_id, b.counterexample_summary) for b in breaks] == [
        ("b", "Counterexample for [fifo_ctrl.b_check], failing in cycle 3"), ("c", ("no " * 100)[:200]),
        ("d", None), ("e", None)]
    assert all(c["kwargs"] == dict(top_module="fifo_ctrl", bound=5, mode="bmc", timeout_sec=9)
               for c in scripted_verify.calls)
    # No reset guard on the gate, one attempt each.
    assert "    b_check : assert (count <= 4'd8);" in scripted_verify.calls[1]["text"]
    assert len(scripted_verify.calls) == 5


def test_a_missing_gate_module_breaks_the_assumption(ph, scripted_verify):
    valid, breaks = ph.verify_assumptions_on_gate((rec(ph, "a"),), GATE_KEEPS, "no_such_gate")
    assert valid == [] and breaks[0].counterexample_summary.startswith("target module no_such_gate not found in ")
    assert scripted_verify.calls == []


def test_empty_input_runs_nothing(ph, scripted_verify):
    assert ph.verify_assumptions_on_gate((), "/nowhere.sv", "g") == ([], [])


@pytest.mark.parametrize("args, kwargs, message", [
    (([], GATE_KEEPS, "g"), {}, "Argument 'proved_assumptions' has incorrect type"),
    (((), GATE_KEEPS, pathlib.Path("g")), {}, "Argument 'gate_module' has incorrect type"),
    (((), GATE_KEEPS, "g"), dict(k_bound="32"), "Argument 'k_bound' has incorrect type"),
    (((), GATE_KEEPS, "g", 32), {}, "takes 3 positional arguments but 4 were given"),
])
def test_argument_kinds(ph, args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        ph.verify_assumptions_on_gate(*args, **kwargs)


def test_a_forged_id_is_refused_before_it_names_anything(ph, scripted_verify, systmp):
    with pytest.raises(ValueError, match="assertion id must match"):
        ph.verify_assumptions_on_gate((rec(ph, "../../x"),), GATE_KEEPS, "fifo_ctrl_gate")
    assert list(systmp.iterdir()) == []
