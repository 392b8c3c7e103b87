"""RunSettings: defaults, the eleven rules and the construction error."""
import ast
import dataclasses
import math
import os
import re
import subprocess
import sys

import pytest

import orvane.model_presets
from orvane.sec.closed_loop import engine_registry
from orvane.sec.closed_loop import run_settings as rs
from orvane.sec.closed_loop.run_settings import RunSettings

DEFAULTS = [
    ("combo_engine", "yosys_dual_engine"),
    ("sequential_engine", "ebmc_bmc_kinduction"),
    ("confirmatory_engine", "ebmc_60s"),
    ("require_multi_engine", True),
    ("verification_timeout_sec", 0),
    ("proposer_timeout_sec", 600),
    ("ebmc_confirmatory_timeout_sec", 60),
    ("structural_gate_enabled", True),
    ("toggle_power_gate_enabled", True),
    ("toggle_power_threshold_pct", 20.0),
    ("models", (orvane.model_presets.DEFAULT_SEC_PROPOSER_MODEL, "azure_ai/kimi-k2.6-1", "azure_ai/kimi-k2.6-1",
                "azure/gpt-5.5-1", "gemini/gemini-2.5-flash")),
    ("max_proposals", 3),
    ("max_inner_retries", 3),
    ("proposer_mode", "full"),
    ("max_cost_usd", 10.0),
    ("max_wall_time_sec", 3600),
    ("mine_before_propose", False),
    ("elaborate_gold", True),
    ("detect_patterns", True),
    ("cegar_escalation", True),
    ("k_induction_bound", 32),
    ("liberty_file", None),
]


def set_text_names(message, prefix, suffix=""):
    """The accepted names inside the braces of a rule-9..11 message."""
    m = re.fullmatch(re.escape(prefix) + r"(\{.*\})" + re.escape(suffix), message)
    assert m, message
    return ast.literal_eval(m.group(1))


@pytest.fixture
def no_registry(monkeypatch):
    """A registry that fails the test if it is asked anything."""
    def boom():
        raise AssertionError("the engine registry was consulted")
    monkeypatch.setattr(engine_registry, "get_registry", boom)


def test_exports_in_order():
    assert rs.__all__ == ["RunSettings", "load_run_settings", "load_preset", "PRESETS"]


def test_defaults_are_valid_without_asking_the_registry(no_registry):
    r = RunSettings()
    assert [(f.name, getattr(r, f.name)) for f in dataclasses.fields(r)] == DEFAULTS
    for name, value in DEFAULTS:
        assert type(getattr(r, name)) is type(value)
    assert r.validate() == []
    assert len(r.models) == 5 and r.models[1] == r.models[2]


def test_construction_by_position_follows_field_order():
    values = [v for _, v in DEFAULTS]
    values[0], values[1], values[13] = "comb_prover", "ebmc_bmc_only", "diff"
    r = RunSettings(*values)
    assert (r.combo_engine, r.sequential_engine, r.proposer_mode) == ("comb_prover", "ebmc_bmc_only", "diff")
    assert r == RunSettings(combo_engine="comb_prover", sequential_engine="ebmc_bmc_only", proposer_mode="diff")
    assert r != RunSettings()


def test_unknown_argument_is_a_type_error():
    with pytest.raises(TypeError, match="unexpected keyword argument 'max_proposal'"):
        RunSettings(max_proposal=3)
    with pytest.raises(TypeError):
        RunSettings(*range(23))


@pytest.mark.parametrize("field, value, message", [
    ("toggle_power_threshold_pct", 0, None),
    ("toggle_power_threshold_pct", 100, None),
    ("toggle_power_threshold_pct", -0.5, "toggle_power_threshold_pct must be >= 0"),
    ("toggle_power_threshold_pct", 100.5, "toggle_power_threshold_pct must be <= 100"),
    ("max_proposals", 1, None),
    ("max_proposals", 20, None),
    ("max_proposals", 0, "max_proposals must be >= 1"),
    ("max_proposals", 21, "max_proposals must be <= 20"),
    ("max_inner_retries", 0, None),
    ("max_inner_retries", -1, "max_inner_retries must be >= 0"),
    ("max_cost_usd", 0, None),
    ("max_cost_usd", -0.01, "max_cost_usd must be >= 0"),
    ("max_wall_time_sec", 60, None),
    ("max_wall_time_sec", 59, "max_wall_time_sec must be >= 60"),
    ("k_induction_bound", 1, None),
    ("k_induction_bound", 0, "k_induction_bound must be >= 1"),
    ("combo_engine", "yosys_sat", None),
    ("combo_engine", "comb_prover", None),
    ("sequential_engine", "ebmc_bmc_only", None),
    ("proposer_mode", "preserve_datapath", None),
    ("proposer_mode", "diff", None),
])
def test_each_rule_alone(field, value, message):
    if message is None:
        r = RunSettings(**{field: value})
        assert r.validate() == [] and getattr(r, field) == value
    else:
        with pytest.raises(ValueError) as e:
            RunSettings(**{field: value})
        assert str(e.value) == "Invalid flow config: " + message


def test_two_broken_rules_in_one_message():
    with pytest.raises(ValueError) as e:
        RunSettings(max_proposals=0, max_wall_time_sec=30)
    assert str(e.value) == "Invalid flow config: max_proposals must be >= 1; max_wall_time_sec must be >= 60"


def test_all_broken_rules_in_rule_order(registry):
    with pytest.raises(ValueError) as e:
        RunSettings(toggle_power_threshold_pct=-1, max_proposals=0, max_inner_retries=-1, max_cost_usd=-1,
                    max_wall_time_sec=59, k_induction_bound=0, combo_engine="x", sequential_engine="y",
                    proposer_mode="Full")
    text = str(e.value)
    assert text.startswith("Invalid flow config: ")
    parts = text[len("Invalid flow config: "):].split("; ")
    assert parts[:6] == [
        "toggle_power_threshold_pct must be >= 0", "max_proposals must be >= 1",
        "max_inner_retries must be >= 0", "max_cost_usd must be >= 0",
        "max_wall_time_sec must be >= 60", "k_induction_bound must be >= 1",
    ]
    # The set texts are joined with ", " too, so split the tail by rule.
    tail = "; ".join(parts[6:])
    combo, seq, mode = re.fullmatch(
        r"(combo_engine must be .*? engine); (sequential_engine must be .*? engine); (proposer_mode .*)", tail
    ).groups()
    assert set_text_names(combo, "combo_engine must be one of ", " or a registered custom engine") == {
        "yosys_dual_engine", "comb_prover", "yosys_sat"}
    assert set_text_names(seq, "sequential_engine must be one of ", " or a registered custom engine") == {
        "ebmc_bmc_kinduction", "ebmc_bmc_only"}
    assert set_text_names(mode, "proposer_mode must be one of ") == {"full", "preserve_datapath", "diff"}

    with pytest.raises(ValueError) as e:
        RunSettings(toggle_power_threshold_pct=101, max_proposals=21)
    assert str(e.value) == ("Invalid flow config: toggle_power_threshold_pct must be <= 100; "
                            "max_proposals must be <= 20")


@pytest.mark.parametrize("mode", ["Full", "FULL", "diff ", ""])
def test_proposer_mode_compares_exactly(mode):
    with pytest.raises(ValueError) as e:
        RunSettings(proposer_mode=mode)
    names = set_text_names(str(e.value), "Invalid flow config: proposer_mode must be one of ")
    assert names == {"full", "preserve_datapath", "diff"}


def test_custom_engine_is_accepted_when_registered(registry):
    with pytest.raises(ValueError) as e:
        RunSettings(combo_engine="my_engine")
    names = set_text_names(str(e.value), "Invalid flow config: combo_engine must be one of ",
                           " or a registered custom engine")
    assert names == {"yosys_dual_engine", "comb_prover", "yosys_sat"}

    registry.register("my_engine", object())
    # The registry does not say which kind of engine it holds: either field takes the name.
    assert RunSettings(combo_engine="my_engine").combo_engine == "my_engine"
    assert RunSettings(sequential_engine="my_engine").sequential_engine == "my_engine"


def test_any_non_null_registry_answer_counts(monkeypatch):
    asked = []

    class Registry:
        def get(self, *args):
            asked.append(args)
            return {"falsy": 0, "empty": ""}.get(args[0])

    monkeypatch.setattr(engine_registry, "get_registry", lambda: Registry())
    assert RunSettings(combo_engine="falsy", sequential_engine="empty").validate() == []
    assert asked == [("falsy",), ("empty",)] * 2  # at construction and at validate()
    with pytest.raises(ValueError, match=r"^Invalid flow config: sequential_engine must be one of \{"):
        RunSettings(sequential_engine="other")


def test_missing_registry_module_fails_only_custom_names(monkeypatch):
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop.engine_registry", None)
    assert RunSettings(combo_engine="comb_prover", sequential_engine="ebmc_bmc_only").validate() == []
    with pytest.raises(ImportError):
        RunSettings(sequential_engine="my_engine")


def test_registry_errors_pass_through(monkeypatch):
    class Registry:
        def get(self, name):
            raise RuntimeError("registry offline")

    monkeypatch.setattr(engine_registry, "get_registry", lambda: Registry())
    with pytest.raises(RuntimeError, match="registry offline"):
        RunSettings(combo_engine="custom")


@pytest.mark.parametrize("field, value", [
    ("max_proposals", "3"),
    ("max_cost_usd", None),
    ("k_induction_bound", [32]),
    ("combo_engine", ["yosys_sat"]),
    ("proposer_mode", {"full": 1}),
])
def test_values_a_rule_cannot_compare_are_type_errors(field, value):
    with pytest.raises(TypeError):
        RunSettings(**{field: value})


@pytest.mark.parametrize("field, messages", [
    ("toggle_power_threshold_pct",
     ["toggle_power_threshold_pct must be >= 0", "toggle_power_threshold_pct must be <= 100"]),
    ("max_cost_usd", ["max_cost_usd must be >= 0"]),
    ("max_wall_time_sec", ["max_wall_time_sec must be >= 60"]),
    ("max_proposals", ["max_proposals must be >= 1", "max_proposals must be <= 20"]),
    ("k_induction_bound", ["k_induction_bound must be >= 1"]),
])
def test_nan_breaks_the_bounds(field, messages):
    # A NaN compares false with every bound; it must not pass them all.
    with pytest.raises(ValueError) as e:
        RunSettings(**{field: math.nan})
    assert str(e.value) == "Invalid flow config: " + "; ".join(messages)


def test_assignment_is_not_validated_until_asked():
    r = RunSettings()
    r.max_proposals = 50
    r.proposer_mode = "full"
    assert r.max_proposals == 50
    assert r.validate() == ["max_proposals must be <= 20"]
    assert r.max_proposals == 50  # validate() changes nothing


def test_values_are_stored_as_given():
    r = RunSettings(max_proposals=2.5, structural_gate_enabled="false", models=["a"], liberty_file=b"x.lib")
    assert r.max_proposals == 2.5 and r.structural_gate_enabled == "false"
    assert r.models == ["a"] and r.liberty_file == b"x.lib"


def test_record_is_a_mutable_dataclass():
    assert dataclasses.is_dataclass(RunSettings)
    assert RunSettings.__module__ == "orvane.sec.closed_loop.run_settings"
    assert RunSettings.__hash__ is None
    assert repr(RunSettings()).startswith("RunSettings(combo_engine='yosys_dual_engine', ")


def _load_in_child(code):
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)


def test_missing_model_presets_fails_the_load():
    r = _load_in_child(
        "import sys; sys.modules['orvane.model_presets'] = None\n"
        "try:\n"
        "    import orvane.sec.closed_loop.run_settings\n"
        "except ImportError as e:\n"
        "    print('ImportError')\n")
    assert r.stdout.strip() == "ImportError", r.stderr
    r = _load_in_child(
        "import orvane.model_presets as p; del p.DEFAULT_SEC_PROPOSER_MODEL\n"
        "try:\n"
        "    import orvane.sec.closed_loop.run_settings\n"
        "except ImportError as e:\n"
        "    print(e.__cause__ or e)\n")
    assert r.stdout.startswith("cannot import name 'DEFAULT_SEC_PROPOSER_MODEL' from 'orvane.model_presets'"), r.stderr


def test_default_model_is_read_once_at_load():
    r = _load_in_child(
        "import orvane.model_presets as p; p.DEFAULT_SEC_PROPOSER_MODEL = 'at-load'\n"
        "from orvane.sec.closed_loop.run_settings import RunSettings\n"
        "p.DEFAULT_SEC_PROPOSER_MODEL = 'later'\n"
        "print(RunSettings().models[0])\n")
    assert r.stdout.strip() == "at-load", r.stderr
