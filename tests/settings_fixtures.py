"""Fixtures of the tests that build run settings (the run-settings record and
the guard that reads it): every test runs with a scripted timeout resolver,
and `registry` is the host's engine registry, cleaned after the test. A test
folder's conftest imports them."""
import pytest


@pytest.fixture(autouse=True)
def resolver(scripted_resolver):
    return scripted_resolver


@pytest.fixture
def registry(clean_engine_registry):
    return clean_engine_registry
