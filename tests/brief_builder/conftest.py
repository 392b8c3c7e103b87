"""Fixtures of the composer's tests.

The composer reaches the learning store, whose root is fixed from the home
directory when it is first loaded: HOME points at a private directory before
anything loads it, and every test starts from an empty store.
"""
import pathlib
import shutil
import sys
import types

from private_home import HOME as _HOME, STORE_ENV

import pytest  # noqa: E402

from orvane.sec.closed_loop import brief_builder as bb  # noqa: E402
from orvane.sec.closed_loop import lesson_store  # noqa: E402

QUEUE_RECODE = "orvane.sec.closed_loop.queue_recode"


@pytest.fixture(autouse=True)
def clean_store(monkeypatch):
    for name in STORE_ENV:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HOME", str(_HOME))
    shutil.rmtree(_HOME / ".orvane", ignore_errors=True)
    bb.reset_memory_flag()
    yield


@pytest.fixture
def memory_root():
    return pathlib.Path(lesson_store.MEMORY_ROOT)


class Calls:
    """A stand-in callable that records its calls and answers from `result`
    (or raises `error`)."""

    def __init__(self, result=None, error=None):
        self.result, self.error, self.calls = result, error, []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.error is not None:
            raise self.error
        return self.result


@pytest.fixture
def fifo_analysis(monkeypatch):
    """Install a FIFO analysis module under its real name; returns its
    detect_fifo_encoding stand-in (set `.result` or `.error`)."""
    detect = Calls({"swap_recommended": False, "reason": "no one-hot pointers detected"})
    mod = types.ModuleType(QUEUE_RECODE)
    mod.detect_fifo_encoding = detect
    monkeypatch.setitem(sys.modules, QUEUE_RECODE, mod)
    return detect


@pytest.fixture
def no_fifo_analysis(monkeypatch):
    """The FIFO analysis module cannot be imported."""
    monkeypatch.setitem(sys.modules, QUEUE_RECODE, None)


@pytest.fixture
def store_spies(monkeypatch):
    """The learning store's two services replaced by recording stand-ins."""
    scoped = Calls("")
    lessons = Calls([])
    monkeypatch.setattr(lesson_store, "format_for_proposer_scoped", scoped)
    monkeypatch.setattr(lesson_store, "cross_design_lessons", lessons)
    return types.SimpleNamespace(scoped=scoped, lessons=lessons)
