"""Elaboration for verification (real yosys through the host's elaborator)."""
import pathlib

import pytest

import orvane.sec.closed_loop._orchestrator as orch
import orvane.sec.preprocess as pre

GOLD = """module blk #(parameter W = 4) (input [W-1:0] a, b, output [W-1:0] y);
  assign y = a & b;
endmodule
"""
GATE = """module blk_gate #(parameter W = 4) (input [W-1:0] a, b, output [W-1:0] y);
  assign y = ~(~a | ~b);
endmodule
"""


@pytest.fixture
def files(rtl, tmp_path):
    bundle = tmp_path / "iter_0_bundle"
    bundle.mkdir()
    return {"bundle": bundle, "gold": rtl("iter_0_bundle/top.v", GOLD), "gate": rtl("iter_0_bundle/gate.v", GATE)}


@pytest.fixture
def spy(monkeypatch):
    calls = []
    real = pre.yosys_elaborate_to_verilog
    behaviour = {}

    def elaborate(**kw):
        calls.append(kw)
        which = "gate" if str(kw["output_path"]).endswith("gate_elab.v") else "gold"
        if which in behaviour:
            return behaviour[which](**kw)
        return real(**kw)
    monkeypatch.setattr(pre, "yosys_elaborate_to_verilog", elaborate)
    return calls, behaviour


@pytest.fixture
def elaborate(ps, files):
    def run(sig, deps=(), timeout=60, **kw):
        args = dict(sig=sig, iter_bundle=files["bundle"], dep_files_iter=list(deps), gold_for_verify=files["gold"],
                    gate_for_verify=files["gate"], gold_module="blk", gate_module="blk_gate", timeout_sec=timeout)
        args.update(kw)
        return ps.elaborate_for_verification(**args)
    return run


def test_nothing_to_elaborate(elaborate, files, spy):
    calls, _ = spy
    r = elaborate({"parameters": [{"name": "W", "default": 4}]})
    assert r == {"gold_path": files["gold"], "gate_path": files["gate"], "deps": None, "param_overrides": {}}
    assert list(r) == ["gold_path", "gate_path", "deps", "param_overrides"]
    assert calls == [] and not (files["bundle"] / "_elab").exists()


def test_parameters_force_elaboration_with_overrides(elaborate, files, spy):
    calls, _ = spy
    sig = {"parameters": [{"name": "W", "concrete_for_sec": 8}, {"name": "D"}, {"name": "", "concrete_for_sec": 4},
                          {"name": "N", "concrete_for_sec": None}, {"name": "W", "concrete_for_sec": 16}]}
    r = elaborate(sig, timeout=30.9)
    elab = files["bundle"] / "_elab"
    assert r == {"gold_path": elab / "gold_elab.v", "gate_path": elab / "gate_elab.v", "deps": None,
                 "param_overrides": {"W": 16}}
    gold_call, gate_call = calls
    assert list(gold_call) == ["rtl_path", "top_module", "dep_files", "output_path", "log_dir", "timeout_sec",
                               "parameter_overrides"]
    assert list(gate_call) == list(gold_call) + ["flatten"] and gate_call["flatten"] is False
    assert gold_call["timeout_sec"] == 30 and type(gold_call["timeout_sec"]) is int
    assert gold_call["log_dir"] == elab and gold_call["rtl_path"] == files["gold"]
    assert "[15:0]" in (elab / "gold_elab.v").read_text() and "[15:0]" in (elab / "gate_elab.v").read_text()


def test_zero_and_false_values_count(elaborate, spy, files):
    calls, behaviour = spy
    out = type("R", (), {"elaborated_path": str(files["gate"])})()
    behaviour["gold"] = behaviour["gate"] = lambda **kw: out
    r = elaborate({"parameters": [{"name": "V", "concrete_for_sec": 0}, {"name": "E", "concrete_for_sec": False}]})
    assert r["param_overrides"] == {"V": 0, "E": False}
    assert calls[0]["parameter_overrides"] == {"V": 0, "E": False}


def test_dependencies_force_elaboration_without_overrides(elaborate, files, rtl, spy):
    calls, _ = spy
    dep = rtl("iter_0_bundle/util.v", "module util(input a, output y); assign y = a; endmodule\n")
    r = elaborate({}, deps=[dep])
    assert r["deps"] is None and r["gate_path"] == files["bundle"] / "_elab" / "gate_elab.v"
    assert [c["parameter_overrides"] for c in calls] == [None, None]
    assert all(c["dep_files"] == [dep] for c in calls)


def test_pre_elaborated_gold_elaborates_only_the_gate(elaborate, files, spy):
    calls, _ = spy
    r = elaborate({"_gold_pre_elaborated": True})
    assert r["gold_path"] == files["gold"] and r["gate_path"] == files["bundle"] / "_elab" / "gate_elab.v"
    assert len(calls) == 1 and calls[0]["flatten"] is False and calls[0]["parameter_overrides"] is None
    assert not (files["bundle"] / "_elab" / "gold_elab.v").exists()


def test_gold_report_without_file_keeps_the_gold(elaborate, files, spy, tmp_path):
    _, behaviour = spy
    behaviour["gold"] = lambda **kw: type("R", (), {"elaborated_path": str(tmp_path / "nowhere.v")})()
    r = elaborate({"_gold_pre_elaborated": False, "parameters": [{"name": "W", "concrete_for_sec": 2}]})
    assert r["gold_path"] == files["gold"] and r["gate_path"].name == "gate_elab.v" and r["deps"] is None


def test_real_gate_failure_gives_the_errored_result(elaborate, files, spy):
    files["gate"].write_text("module blk_gate(input a, output y); assign y = ; endmodule\n")
    r = elaborate({"_gold_pre_elaborated": True})
    assert list(r) == ["errored", "error_detail", "error_reason"] and r["errored"] is True
    assert r["error_detail"].startswith("Gate elaboration failed: ")
    assert r["error_reason"].startswith("gate_elaborate_failed")


def test_long_gate_error_is_cut_and_sanitised(elaborate, spy, monkeypatch):
    _, behaviour = spy
    err = RuntimeError("x" * 4999 + "\u00e9")

    def fail(**kw):
        raise err
    behaviour["gate"] = fail
    seen = []
    monkeypatch.setattr(orch, "_sanitize_error_for_customer", lambda e, code: seen.append((e, code)) or "safe")
    r = elaborate({"_gold_pre_elaborated": True})
    assert r == {"errored": True, "error_detail": "Gate elaboration failed: " + "x" * 2000, "error_reason": "safe"}
    assert seen == [(err, "gate_elaborate_failed")]


@pytest.mark.parametrize("result", [object(), type("R", (), {"elaborated_path": 42})()])
def test_unusable_gate_result_is_errored(elaborate, spy, result):
    _, behaviour = spy
    behaviour["gate"] = lambda **kw: result
    assert elaborate({"_gold_pre_elaborated": True})["errored"] is True


def test_empty_error_text(elaborate, spy):
    _, behaviour = spy

    def fail(**kw):
        raise ValueError()
    behaviour["gate"] = fail
    assert elaborate({"_gold_pre_elaborated": True})["error_detail"] == "Gate elaboration failed: "


def test_gold_failure_and_sanitiser_failure_reach_the_caller(elaborate, spy, monkeypatch):
    _, behaviour = spy

    def fail(**kw):
        raise RuntimeError("gold broke")
    behaviour["gold"] = fail
    with pytest.raises(RuntimeError, match="gold broke"):
        elaborate({"parameters": [{"name": "W", "concrete_for_sec": 8}]})
    del behaviour["gold"]
    gate_err = OSError("gate broke")

    def gate_fail(**kw):
        raise gate_err
    behaviour["gate"] = gate_fail

    def bad_sanitiser(e, code):
        raise LookupError("sanitiser broke")
    monkeypatch.setattr(orch, "_sanitize_error_for_customer", bad_sanitiser)
    with pytest.raises(LookupError) as info:
        elaborate({"_gold_pre_elaborated": True})
    assert info.value.__context__ is gate_err


def test_interrupts_pass_through(elaborate, spy):
    _, behaviour = spy

    def stop(**kw):
        raise KeyboardInterrupt
    behaviour["gate"] = stop
    with pytest.raises(KeyboardInterrupt):
        elaborate({"_gold_pre_elaborated": True})


@pytest.mark.parametrize("kw", [{"sig": None}, {"dep_files_iter": ()}, {"gold_module": None},
                                {"gate_module": b"x"}, {"timeout_sec": "60"}, {"timeout_sec": None}])
def test_argument_errors(elaborate, spy, kw):
    calls, _ = spy
    with pytest.raises(TypeError):
        elaborate({"_gold_pre_elaborated": True}, **kw)
    assert calls == []


def test_null_parameters_is_a_type_error(elaborate):
    with pytest.raises(TypeError):
        elaborate({"parameters": None})
