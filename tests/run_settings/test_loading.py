"""load_run_settings and load_preset: defaults, resolved timeouts, the YAML
file, presets and overrides, in that priority."""
import copy
import pathlib
import sys

import pytest
import yaml

import orvane.config_resolver
from orvane.sec.closed_loop import run_settings as rs
from orvane.sec.closed_loop.run_settings import PRESETS, RunSettings, load_preset, load_run_settings

TIMEOUTS = ["verification_timeout_sec", "proposer_timeout_sec", "ebmc_confirmatory_timeout_sec"]


@pytest.fixture
def settings_file(tmp_path):
    def write(text, name="orvane.yaml"):
        p = tmp_path / name
        p.write_text(text)
        return p
    return write


# ------------------------------------------------------------ load_run_settings

def test_no_arguments_gives_the_defaults_and_asks_for_each_timeout(resolver):
    assert load_run_settings() == RunSettings()
    assert resolver.calls == TIMEOUTS


def test_resolved_timeouts_fill_only_missing_fields(resolver):
    resolver.values = {"verification_timeout_sec": 900, "proposer_timeout_sec": 1200}
    r = load_run_settings()
    assert (r.verification_timeout_sec, r.proposer_timeout_sec, r.ebmc_confirmatory_timeout_sec) == (900, 1200, 60)

    resolver.calls.clear()
    r = load_run_settings(verification_timeout_sec=0)
    assert r.verification_timeout_sec == 0 and r.proposer_timeout_sec == 1200
    assert resolver.calls == ["proposer_timeout_sec", "ebmc_confirmatory_timeout_sec"]


def test_a_file_timeout_is_not_resolved(resolver, settings_file):
    resolver.values = {"verification_timeout_sec": 900}
    p = settings_file("verification_timeout_sec: 0\n")
    assert load_run_settings(p).verification_timeout_sec == 0
    assert "verification_timeout_sec" not in resolver.calls


def test_the_resolver_is_asked_on_every_call_even_when_all_timeouts_are_given(resolver, monkeypatch):
    all_given = {f: 120 for f in TIMEOUTS}
    assert load_run_settings(**all_given).proposer_timeout_sec == 120
    assert resolver.calls == []
    monkeypatch.setitem(sys.modules, "orvane.config_resolver", None)
    with pytest.raises(ImportError):
        load_run_settings(**all_given)


def test_resolver_errors_reach_the_caller(resolver):
    resolver.error = LookupError("no such profile")
    with pytest.raises(LookupError, match="no such profile"):
        load_run_settings()


def test_the_host_resolver_stand_in_reads_the_environment(resolver, monkeypatch):
    monkeypatch.setattr(orvane.config_resolver, "resolve_timeout", resolver.original)
    for f in TIMEOUTS:
        monkeypatch.delenv("ORVANE_" + f.upper(), raising=False)
    monkeypatch.setenv("ORVANE_EBMC_CONFIRMATORY_TIMEOUT_SEC", "90")
    r = load_run_settings()
    assert (r.verification_timeout_sec, r.proposer_timeout_sec, r.ebmc_confirmatory_timeout_sec) == (0, 600, 90)


def test_priority_override_file_default(settings_file):
    p = settings_file("max_proposals: 5\nmax_cost_usd: 2.5\nproposer_mode: diff\n")
    r = load_run_settings(p, max_proposals=2)
    assert (r.max_proposals, r.max_cost_usd, r.proposer_mode, r.max_inner_retries) == (2, 2.5, "diff", 3)
    assert load_run_settings(str(p)).max_proposals == 5
    assert load_run_settings(config_path=p).max_proposals == 5


def test_config_path_key_of_a_keyword_mapping_names_the_file(settings_file):
    p = settings_file("max_proposals: 7\n")
    kwargs = {"config_path": str(p), "k_induction_bound": 16}
    r = load_run_settings(**kwargs)
    assert (r.max_proposals, r.k_induction_bound) == (7, 16)
    assert kwargs == {"config_path": str(p), "k_induction_bound": 16}


@pytest.mark.parametrize("kind", ["missing", "directory", "no_yaml"])
def test_unusable_paths_are_skipped_without_notice(kind, tmp_path, settings_file, monkeypatch):
    if kind == "missing":
        path = tmp_path / "nope.yaml"
    elif kind == "directory":
        path = tmp_path
    else:
        path = settings_file("max_proposals: 0\n")  # would fail if it were read
        monkeypatch.setitem(sys.modules, "yaml", None)
    assert load_run_settings(path) == load_run_settings() == RunSettings()


@pytest.mark.parametrize("text", ["", "\n# only a comment\n", "null\n", "~\n", "false\n", "0\n", "[]\n", "''\n",
                                  "{}\n", "---\n"])
def test_empty_documents_count_as_an_empty_mapping(text, settings_file):
    assert load_run_settings(settings_file(text), max_proposals=4) == RunSettings(max_proposals=4)


@pytest.mark.parametrize("text, kind", [
    ("- max_proposals\n- 5\n", "list"),
    ("just some text\n", "str"),
    ("42\n", "int"),
    ("true\n", "bool"),
])
def test_a_document_that_is_not_a_mapping_names_the_file_and_the_kind(text, kind, settings_file):
    p = settings_file(text)
    with pytest.raises(TypeError) as e:
        load_run_settings(p, max_proposals=4)
    msg = str(e.value)
    assert str(p) in msg and "mapping" in msg and msg.endswith("not " + kind)


def test_the_safe_loader_refuses_object_tags_and_names_the_file(settings_file, tmp_path):
    marker = tmp_path / "ran"
    p = settings_file("max_proposals: 2\nboom: !!python/object/apply:os.system ['touch %s']\n" % marker)
    with pytest.raises(yaml.YAMLError) as e:
        load_run_settings(p)
    msg = str(e.value)
    assert "python/object/apply:os.system" in msg and '"%s"' % p in msg and "line 2" in msg
    assert not marker.exists()


def test_a_syntax_error_names_the_file_and_the_place(settings_file):
    p = settings_file("max_proposals: 2\n  bad: [1, 2\n")
    with pytest.raises(yaml.YAMLError) as e:
        load_run_settings(p)
    assert '"%s"' % p in str(e.value) and "line" in str(e.value)


def test_an_undecodable_file_ends_the_call(tmp_path):
    p = tmp_path / "orvane.yaml"
    p.write_bytes(b"max_proposals: 2\nproposer_mode: \xff\n")
    with pytest.raises(UnicodeDecodeError) as e:
        load_run_settings(p)
    assert str(p) in " ".join(getattr(e.value, "__notes__", []))


def test_unknown_keys_are_dropped(settings_file):
    p = settings_file("max_proposals: 4\nno_such_field: 1\n7: seven\nnull: nothing\non: yes\n")
    r = load_run_settings(p, also_unknown=True, cegar_escalation=False)
    assert r == RunSettings(max_proposals=4, cegar_escalation=False)


def test_yaml_scalars_take_the_safe_loaders_types(settings_file):
    p = settings_file("structural_gate_enabled: off\nmax_wall_time_sec: 0x1000\nliberty_file: cells.lib\n"
                      "toggle_power_threshold_pct: 12\n")
    r = load_run_settings(p)
    assert r.structural_gate_enabled is False and r.max_wall_time_sec == 4096
    assert r.liberty_file == "cells.lib" and r.toggle_power_threshold_pct == 12


@pytest.mark.parametrize("value, want", [
    (["m1", "m2", "m1"], ("m1", "m2", "m1")),
    (("m1", "m2"), ("m1", "m2")),
    ("m1", "m1"),
])
def test_models_list_becomes_a_tuple(value, want):
    r = load_run_settings(models=value)
    assert r.models == want and type(r.models) is type(want)


def test_models_from_the_file_become_a_tuple(settings_file):
    r = load_run_settings(settings_file("models:\n  - a/one\n  - b/two\n"))
    assert r.models == ("a/one", "b/two")


def test_invalid_file_values_fail_the_record(settings_file):
    p = settings_file("max_proposals: 0\nmax_wall_time_sec: 30\n")
    with pytest.raises(ValueError) as e:
        load_run_settings(p)
    assert str(e.value) == "Invalid flow config: max_proposals must be >= 1; max_wall_time_sec must be >= 60"
    # YAML 1.1 reads 1e3 as text, which no bound can compare.
    with pytest.raises(TypeError):
        load_run_settings(settings_file("max_cost_usd: 1e3\n"))


def test_a_nan_from_the_file_is_refused(settings_file):
    # YAML's .nan compares false with every bound; it must not pass them.
    with pytest.raises(ValueError) as e:
        load_run_settings(settings_file("max_cost_usd: .nan\nmax_wall_time_sec: .NaN\n"))
    assert str(e.value) == "Invalid flow config: max_cost_usd must be >= 0; max_wall_time_sec must be >= 60"


@pytest.mark.parametrize("call, exc, message", [
    (lambda: load_run_settings(5), TypeError, None),
    (lambda: load_run_settings("a", "b"), TypeError,
     "load_run_settings() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: load_run_settings("a", config_path="b"), TypeError,
     "load_run_settings() got multiple values for argument 'config_path'"),
])
def test_argument_errors(call, exc, message):
    with pytest.raises(exc) as e:
        call()
    if message:
        assert str(e.value) == message


def test_returns_a_new_record_each_time():
    a, b = load_run_settings(), load_run_settings()
    assert a == b and a is not b
    a.max_proposals = 9
    assert b.max_proposals == 3


# ------------------------------------------------------------------ presets

EXPECTED_PRESETS = {
    "conservative": [("max_proposals", 1), ("max_inner_retries", 1), ("require_multi_engine", True),
                     ("k_induction_bound", 64), ("max_cost_usd", 5.0), ("cegar_escalation", False),
                     ("proposer_mode", "preserve_datapath")],
    "aggressive": [("max_proposals", 5), ("max_inner_retries", 5), ("require_multi_engine", True),
                   ("k_induction_bound", 32), ("max_cost_usd", 25.0), ("max_wall_time_sec", 7200),
                   ("cegar_escalation", True), ("proposer_mode", "full"), ("mine_before_propose", True)],
    "ecc_specialist": [("max_proposals", 3), ("max_inner_retries", 3), ("require_multi_engine", True),
                       ("k_induction_bound", 32), ("combo_engine", "yosys_dual_engine"), ("proposer_mode", "full"),
                       ("detect_patterns", True)],
    "abc_only": [("max_proposals", 1), ("max_inner_retries", 0), ("require_multi_engine", True),
                 ("combo_engine", "yosys_dual_engine"), ("proposer_mode", "full"), ("max_cost_usd", 0.0)],
    "spec_rtl_refinement": [("max_proposals", 3), ("max_inner_retries", 2), ("require_multi_engine", True),
                            ("k_induction_bound", 64), ("max_cost_usd", 10.0), ("cegar_escalation", True),
                            ("proposer_mode", "full")],
}


def test_preset_table_exactly():
    assert list(PRESETS) == list(EXPECTED_PRESETS)
    for name, entries in EXPECTED_PRESETS.items():
        assert list(PRESETS[name].items()) == entries
        for key, value in entries:
            assert type(PRESETS[name][key]) is type(value), (name, key)


@pytest.mark.parametrize("name", list(EXPECTED_PRESETS))
def test_each_preset_builds_a_valid_record_over_the_defaults(name, resolver):
    resolver.values = {"verification_timeout_sec": 900}
    r = load_preset(name)
    assert r == RunSettings(**dict(EXPECTED_PRESETS[name]))
    assert r.validate() == []
    assert r.verification_timeout_sec == 0  # no resolver for presets
    assert resolver.calls == []


def test_conservative_values():
    r = load_preset("conservative")
    assert (r.max_proposals, r.max_inner_retries, r.k_induction_bound, r.max_cost_usd, r.cegar_escalation,
            r.proposer_mode) == (1, 1, 64, 5.0, False, "preserve_datapath")
    assert (r.max_wall_time_sec, r.verification_timeout_sec) == (3600, 0)


def test_abc_only_is_valid_with_zero_budget_and_retries():
    r = load_preset(name="abc_only")
    assert (r.max_cost_usd, r.max_inner_retries) == (0.0, 0) and type(r.max_cost_usd) is float


def test_override_that_breaks_a_rule():
    with pytest.raises(ValueError) as e:
        load_preset("aggressive", max_proposals=25)
    assert str(e.value) == "Invalid flow config: max_proposals must be <= 20"


@pytest.mark.parametrize("name", ["Conservative", "AGGRESSIVE", "none", ""])
def test_unknown_preset_lists_the_available_ones(name):
    with pytest.raises(ValueError) as e:
        load_preset(name)
    assert str(e.value) == ("Unknown preset '%s'. Available: conservative, aggressive, ecc_specialist, abc_only, "
                            "spec_rtl_refinement" % name)


def test_presets_are_copied_never_changed():
    before = copy.deepcopy(PRESETS)
    overrides = {"max_proposals": 2, "unknown": 1}
    a = load_preset("aggressive", **overrides)
    b = load_preset("aggressive", max_inner_retries=0)
    assert (a.max_proposals, a.max_inner_retries) == (2, 5)
    assert (b.max_proposals, b.max_inner_retries) == (5, 0)
    assert PRESETS == before and overrides == {"max_proposals": 2, "unknown": 1}


def test_preset_overrides_are_not_converted_and_read_no_file(settings_file):
    p = settings_file("max_proposals: 0\n")
    r = load_preset("ecc_specialist", models=["x", "y"], config_path=str(p))
    assert r.models == ["x", "y"] and r.max_proposals == 3


def test_a_preset_the_host_adds_is_used(monkeypatch):
    monkeypatch.setitem(PRESETS, "nightly", {"max_proposals": 10, "max_wall_time_sec": 36000})
    r = load_preset("nightly")
    assert (r.max_proposals, r.max_wall_time_sec) == (10, 36000)
    with pytest.raises(ValueError, match=r"Available: conservative, .*, spec_rtl_refinement, nightly$"):
        load_preset("weekly")


@pytest.mark.parametrize("call, message", [
    (lambda: load_preset(None), "Argument 'name' has incorrect type (expected str, got NoneType)"),
    (lambda: load_preset(pathlib.Path("conservative")),
     "Argument 'name' has incorrect type (expected str, got PosixPath)"),
    (lambda: load_preset(), "load_preset() missing 1 required positional argument: 'name'"),
    (lambda: load_preset("a", "b"), "load_preset() takes 1 positional argument but 2 were given"),
    (lambda: load_preset("a", name="b"), "load_preset() got multiple values for argument 'name'"),
])
def test_preset_argument_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_module_level_presets_is_the_exported_table():
    assert rs.PRESETS is PRESETS
