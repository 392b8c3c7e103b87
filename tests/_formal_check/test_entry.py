"""run_formal_check_path's argument checks: keyword-only, exact types, integers truncated."""
import pytest

from formal_harness import FakeSec, make_bundle, run_args


@pytest.fixture
def args(tmp_path):
    return run_args(make_bundle(tmp_path), verify_sec_fn=FakeSec())


def test_public_surface(fc):
    assert fc.__all__ == ["run_formal_check_path"]
    for name in ("_iteration_outcome_from_bmc_result", "_analyze_bmc_failure", "_capture_ebmc_subprocess",
                 "generate_invariant", "_BridgeDecision", "_bridge_acceptance_decision",
                 "_cegar_acceptance_decision"):
        assert hasattr(fc, name), name


def test_a_positional_argument_is_refused(fc, args):
    with pytest.raises(TypeError, match=r"run_formal_check_path\(\) takes 0 positional arguments"):
        fc.run_formal_check_path(1, **args)


@pytest.mark.parametrize("change, message", [
    (lambda a: a.pop("log_fn"), "run_formal_check_path() missing 1 required keyword-only argument: 'log_fn'"),
    (lambda a: a.update(extra=1), "run_formal_check_path() got an unexpected keyword argument 'extra'"),
])
def test_missing_and_unknown_keywords(fc, args, change, message):
    change(args)
    with pytest.raises(TypeError) as e:
        fc.run_formal_check_path(**args)
    assert str(e.value) == message


class Text(str):
    pass


@pytest.mark.parametrize("name, value, expected", [
    ("parent_run_id", None, "str"), ("parent_run_id", Text("r"), "str"), ("gold_module", b"cnt", "str"),
    ("gate_module", 3, "str"), ("proposer_model", None, "str"), ("sig", [], "dict"), ("ports", (), "list"),
    ("deps_for_verify", (), "list"), ("bound", "8", "int"), ("timeout_sec", None, "int"),
    ("gold_cells_pre", "100", "int"), ("iteration_index", None, "int"),
])
def test_wrong_types_are_named(fc, args, name, value, expected):
    args[name] = value
    with pytest.raises(TypeError) as e:
        fc.run_formal_check_path(**args)
    assert str(e.value).startswith("Argument '%s' has incorrect type (expected %s, got " % (name, expected))
    assert not (args["iter_bundle"] / "retry_gate.v").exists()  # nothing ran


def test_with_every_argument_wrong_the_checks_name_them_in_their_order(fc, args):
    order = ["iteration_index", "bound", "timeout_sec", "max_proposer_inner_retries", "proposer_timeout_sec",
             "gold_cells_pre", "gate_cells_pre", "parent_run_id", "gold_module", "gate_module", "proposer_model",
             "sig", "ports", "deps_for_verify"]
    bad = dict(args, **{name: "x" if i < 7 else 1 if i < 11 else () for i, name in enumerate(order)})
    for name in order:
        with pytest.raises(TypeError) as e:
            fc.run_formal_check_path(**bad)
        assert str(e.value).startswith("Argument '%s' has incorrect type" % name)
        bad[name] = args[name]


def test_numbers_are_truncated_and_cells_may_be_null(fc, args):
    sec = args["verify_sec_fn"]
    args.update(bound=12.9, timeout_sec=True, gold_cells_pre=None, iteration_index=2.5)
    out = fc.run_formal_check_path(**args)
    (call,) = sec.calls
    assert (call["bound"], call["timeout_sec"]) == (12, 1)
    assert type(call["bound"]) is int
    assert out["iteration_index"] == 2 and out["gold_cells"] is None and out["measured_delta_pct"] is None


@pytest.mark.parametrize("setup, error", [
    ("sys.modules['orvane.sec.closed_loop._induct_hints'] = None", "ModuleNotFoundError"),
    ("import orvane.sec.closed_loop.proof_stages as ps; del ps.analyze_bmc_failure",
     "ImportError: cannot import name 'analyze_bmc_failure' from 'orvane.sec.closed_loop.proof_stages'"),
])
def test_a_missing_service_fails_the_load(setup, error):
    import subprocess
    import sys
    code = "import sys\n%s\nimport orvane.sec.closed_loop._formal_check\n" % setup
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert r.returncode != 0 and error in r.stderr.strip().splitlines()[-1]
