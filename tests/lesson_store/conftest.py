"""Fixtures of the learning-store tests: every test starts from an empty store
and a clean environment."""
import shutil

import store_helpers  # first: it points HOME at a private directory, then loads the store
import pytest

from store_helpers import HOME as _HOME, PROXY_ENV, STORE_ENV, Golds, Remote


@pytest.fixture(autouse=True)
def clean_store(monkeypatch):
    for name in STORE_ENV + PROXY_ENV:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HOME", str(_HOME))
    for d in (".orvane", ".morwend"):
        shutil.rmtree(_HOME / d, ignore_errors=True)
    yield


@pytest.fixture
def root():
    return store_helpers.ls.MEMORY_ROOT


@pytest.fixture
def gold(tmp_path):
    return Golds(tmp_path / "golds")


@pytest.fixture
def remote(monkeypatch):
    r = Remote()
    monkeypatch.setenv("SUPABASE_URL", r.url)
    monkeypatch.setenv("MORWEND_SYNC_TOKEN", "tok-SECRET-123")
    yield r
    r.close()
