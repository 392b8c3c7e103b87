"""Every run-settings test runs with a scripted timeout resolver; `registry` is
the host's engine registry, cleaned after the test."""
import pytest


@pytest.fixture(autouse=True)
def resolver(scripted_resolver):
    return scripted_resolver


@pytest.fixture
def registry(clean_engine_registry):
    return clean_engine_registry
