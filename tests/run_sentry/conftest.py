"""Fixtures for the guard tests: a scripted timeout resolver and a clean
engine registry."""
import pytest

import orvane.config_resolver
from orvane.sec.closed_loop import engine_registry


class ScriptedResolver:
    """Stands in for the host's resolve_timeout: answers from `values`
    (0 for a field it has no value for) and records every call."""

    def __init__(self, original):
        self.original = original
        self.values = {}
        self.calls = []
        self.error = None

    def __call__(self, field):
        self.calls.append(field)
        if self.error is not None:
            raise self.error
        return self.values.get(field, 0)


@pytest.fixture(autouse=True)
def resolver(monkeypatch):
    r = ScriptedResolver(orvane.config_resolver.resolve_timeout)
    monkeypatch.setattr(orvane.config_resolver, "resolve_timeout", r)
    return r


@pytest.fixture
def registry():
    """The host's engine registry, emptied again after the test."""
    reg = engine_registry.get_registry()
    before = set(reg.names())
    yield reg
    for name in set(reg.names()) - before:
        reg.unregister(name)
