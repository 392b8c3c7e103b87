"""The host stand-ins this module calls: the timeout resolver and agent
switch, the engine registry and the model presets."""
import pytest

import orvane.config_resolver as cr
import orvane.model_presets as presets
from orvane.sec.closed_loop import engine_registry


@pytest.fixture
def env(monkeypatch):
    for f in cr.TIMEOUT_FIELDS:
        monkeypatch.delenv("ORVANE_" + f.upper(), raising=False)
    monkeypatch.delenv("ORVANE_AGENT_INDUCT_HINTS_GENERATOR", raising=False)
    return monkeypatch


def test_resolve_timeout(env, resolver):
    resolve = resolver.original
    assert [resolve(f) for f in cr.TIMEOUT_FIELDS] == [0, 0, 0]
    env.setenv("ORVANE_PROPOSER_TIMEOUT_SEC", " 900 ")
    assert resolve("proposer_timeout_sec") == 900
    env.setenv("ORVANE_PROPOSER_TIMEOUT_SEC", "ten")
    with pytest.raises(ValueError):
        resolve("proposer_timeout_sec")
    with pytest.raises(KeyError):
        resolve("max_proposals")


@pytest.mark.parametrize("value, enabled", [(None, False), ("1", True), ("true", True), ("ON", True),
                                            ("0", False), ("off", False), ("", False)])
def test_agent_switch(env, value, enabled):
    if value is not None:
        env.setenv("ORVANE_AGENT_INDUCT_HINTS_GENERATOR", value)
    assert cr.is_agent_enabled("induct_hints_generator") is enabled
    assert cr.is_agent_enabled("another_agent") is False


def test_engine_registry(registry):
    assert engine_registry.get_registry() is registry
    assert registry.get("lab_engine") is None
    engine = object()
    registry.register("lab_engine", engine)
    assert registry.get("lab_engine") is engine and "lab_engine" in registry.names()
    registry.unregister("lab_engine")
    assert registry.get("lab_engine") is None
    with pytest.raises(ValueError):
        registry.register("", engine)


def test_model_presets_are_model_ids():
    assert isinstance(presets.DEFAULT_SEC_PROPOSER_MODEL, str) and presets.DEFAULT_SEC_PROPOSER_MODEL
    assert isinstance(presets.DEFAULT_SEC_REASONING_MODEL, str) and presets.DEFAULT_SEC_REASONING_MODEL
