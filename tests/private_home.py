"""A private home directory for the learning store, set on first import.

The store fixes its root from the home directory when it is first loaded, so
a test folder imports this module before anything loads the store. The home
is removed when the test run ends. STORE_ENV names the settings that would
reach a developer's own store or its remote mirror; tests clear them.
"""
import atexit
import os
import pathlib
import shutil
import tempfile

HOME = pathlib.Path(tempfile.mkdtemp(prefix="orvane-test-home-"))
os.environ["HOME"] = str(HOME)
atexit.register(shutil.rmtree, HOME, True)

STORE_ENV = ("ORVANE_AGENT_ID", "ORVANE_COMPOUND_ORIGIN_HASH", "ORVANE_MEMORY_SYNC", "SUPABASE_URL",
             "MORWEND_SYNC_TOKEN")


def private_store(tmp_path, monkeypatch, also_clear=()):
    """A private, empty learning store without its remote mirror; returns its root."""
    from orvane.sec.closed_loop import lesson_store
    for name in STORE_ENV + tuple(also_clear):
        monkeypatch.delenv(name, raising=False)
    root = tmp_path / "memory"
    root.mkdir()
    monkeypatch.setattr(lesson_store, "MEMORY_ROOT", root)
    return root
