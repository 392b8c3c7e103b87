"""Fixtures of the Lean gate tests: every test has its own cache directory and
no way to reach the built-in (network) library address."""
import shutil

import pytest

from lean_library import Library
from orvane.sec.closed_loop import _theorem_audit as ta


class Cache:
    def __init__(self, root):
        self.root = root
        self.marker = root / ".last_clone"
        self.checkout = root / "veltris-hardware"


@pytest.fixture(autouse=True)
def cache(tmp_path, monkeypatch):
    root = tmp_path / "home" / ".cache" / "orvane" / "theorem_audit"
    monkeypatch.setattr(ta, "_CACHE_DIR", root)
    monkeypatch.setattr(ta, "REPO_URL", (tmp_path / "no-such-library.git").as_uri())
    monkeypatch.delenv("ORVANE_VELTRIS_REPO_URL", raising=False)
    for name in ("GIT_DIR", "GIT_WORK_TREE", "GIT_CEILING_DIRECTORIES", "GIT_ASKPASS", "SSH_ASKPASS"):
        monkeypatch.delenv(name, raising=False)
    return Cache(root)


@pytest.fixture
def library(tmp_path, monkeypatch):
    lib = Library(tmp_path / "lib")
    monkeypatch.setenv("ORVANE_VELTRIS_REPO_URL", lib.url)
    return lib


@pytest.fixture
def git_log(tmp_path, fake_tool):
    """The real git behind a wrapper that writes each call's arguments to a log."""
    real = shutil.which("git")
    log = tmp_path / "git-calls.log"
    fake_tool("git", 'echo "$@" >> %s\nexec %s "$@"\n' % (log, real))

    def calls():
        return log.read_text().splitlines() if log.exists() else []
    return calls
