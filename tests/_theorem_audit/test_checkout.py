"""The library checkout cache: clone, hourly pull, and the failures that give
no checkout; git confined to the checkout and never prompting."""
import http.server
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time

import pytest

from lean_library import GIT, age, git, head_of, mtime
from process_checks import process_gone
from orvane.sec.closed_loop import _theorem_audit as ta
from orvane.security import path_sanitizer


def marked_during(marker, before):
    """The marker was written by the call that started at `before` (the
    file system may keep its time a little coarser than the clock)."""
    return before - 2 <= mtime(marker) <= time.time() + 2


def test_first_call_clones_shallow(cache, library):
    before = time.time()
    co = ta._clone_or_cache()
    assert isinstance(co, pathlib.Path) and co == cache.checkout
    assert head_of(co) == library.head()
    assert git("rev-parse", "--is-shallow-repository", cwd=co).stdout.strip() == "true"
    assert cache.marker.is_file() and cache.marker.read_bytes() == b""
    assert marked_during(cache.marker, before)


def test_within_the_hour_no_git_runs(cache, library, git_log):
    first = ta._clone_or_cache()
    old = library.head()
    library.commit({"Veltris/Hardware/New.lean": "-- new\n"})
    age(cache.marker, 3599)
    before = mtime(cache.marker)
    calls = len(git_log())
    assert ta._clone_or_cache() == first
    assert len(git_log()) == calls and head_of(first) == old and mtime(cache.marker) == before
    # a marker in the future is fresh too
    age(cache.marker, -600)
    assert ta._clone_or_cache() == first and len(git_log()) == calls


@pytest.mark.parametrize("seconds", [3600, 3601, 10 * 86400])
def test_an_hour_or_older_pulls(cache, library, git_log, seconds):
    ta._clone_or_cache()
    new = library.commit({"Veltris/Hardware/New.lean": "-- new\n"})
    age(cache.marker, seconds)
    before = time.time()
    co = ta._clone_or_cache()
    assert head_of(co) == new
    assert any("pull --ff-only" in c for c in git_log())
    assert marked_during(cache.marker, before)


def test_fresh_marker_without_checkout_clones(cache, library):
    cache.root.mkdir(parents=True)
    cache.marker.write_text("")
    assert ta._clone_or_cache() == cache.checkout and head_of(cache.checkout) == library.head()


def test_checkout_without_marker_pulls_and_marks(cache, library, git_log):
    ta._clone_or_cache()
    cache.marker.unlink()
    new = library.commit({"Veltris/Hardware/New.lean": "-- new\n"})
    assert ta._clone_or_cache() == cache.checkout
    assert head_of(cache.checkout) == new and cache.marker.is_file()
    assert git_log()[-1].startswith("-C %s pull --ff-only" % cache.checkout)


def test_refused_pull_keeps_the_checkout_and_the_stale_marker(cache, library):
    ta._clone_or_cache()
    # history the checkout cannot fast-forward to
    git("commit", "-q", "--amend", "--allow-empty", "-m", "rewritten", cwd=library.work)
    git("push", "-q", "-f", "origin", "HEAD:main", cwd=library.work)
    git("commit", "-q", "--allow-empty", "-m", "local", cwd=cache.checkout)
    local = head_of(cache.checkout)
    age(cache.marker, 7200)
    before = mtime(cache.marker)
    assert ta._clone_or_cache() == cache.checkout
    assert mtime(cache.marker) == before
    assert head_of(cache.checkout) == local
    # still stale: the next call tries again
    assert ta._clone_or_cache() == cache.checkout and mtime(cache.marker) == before


def test_timed_out_pull_gives_nothing(cache, library, fake_tool, monkeypatch, tmp_path):
    ta._clone_or_cache()
    age(cache.marker, 7200)
    before = mtime(cache.marker)
    pid = tmp_path / "git.pid"
    fake_tool("git", "echo $$ > %s\nexec sleep 600\n" % pid)
    monkeypatch.setattr(ta, "_PULL_TIMEOUT_SEC", 0.5)
    assert ta._clone_or_cache() is None
    assert mtime(cache.marker) == before
    # The pull was stopped at its limit (if it got as far as to start), long
    # before its own ten minutes.
    assert not pid.exists() or process_gone(int(pid.read_text()))


def test_timed_out_clone_gives_nothing(cache, library, fake_tool, monkeypatch):
    fake_tool("git", "sleep 30\n")
    monkeypatch.setattr(ta, "_CLONE_TIMEOUT_SEC", 0.5)
    assert ta._clone_or_cache() is None
    assert not cache.marker.exists()


def test_failed_clone_gives_nothing_and_is_tried_again(cache, git_log):
    assert ta._clone_or_cache() is None
    assert cache.root.is_dir() and not cache.marker.exists() and not cache.checkout.exists()
    assert ta._clone_or_cache() is None
    assert [c.split()[0] for c in git_log()] == ["clone", "clone"]
    # a failed clone leaves nothing in the cache but the lock
    assert sorted(p.name for p in cache.root.iterdir()) == [".lock"]


def set_aside(cache):
    return sorted(p.name for p in cache.root.iterdir() if p.name.startswith("veltris-hardware.corrupt-"))


@pytest.mark.parametrize("broken", ["empty", "no-commit", "a-file", "fresh-marker"])
def test_a_checkout_that_is_no_valid_one_is_set_aside_and_cloned_again(cache, library, broken):
    cache.root.mkdir(parents=True)
    if broken == "a-file":
        cache.checkout.write_text("not a directory")
    else:
        cache.checkout.mkdir()
    if broken == "no-commit":
        git("init", "-q", str(cache.checkout))  # what a clone killed early leaves
    if broken == "fresh-marker":
        cache.marker.write_text("")
    assert ta._clone_or_cache() == cache.checkout
    assert head_of(cache.checkout) == library.head() and cache.marker.is_file()
    assert len(set_aside(cache)) == 1
    r = ta.check_cited_theorems()
    assert r["lean_check"] == "passed" and r["lean_commit"] == library.head()[:12]


def test_a_clone_killed_at_its_limit_leaves_no_checkout(cache, library, fake_tool, monkeypatch):
    real = shutil.which("git")
    # a clone that has made its repository and is then stopped at the limit
    fake_tool("git", '[ "$1" = clone ] && { %s init -q "$5"; exec sleep 30; }\nexec %s "$@"\n' % (real, real))
    monkeypatch.setattr(ta, "_CLONE_TIMEOUT_SEC", 0.5)
    assert ta._clone_or_cache() is None
    assert not cache.checkout.exists() and not cache.marker.exists()
    # the next call clones afresh, and the gate reads the library
    monkeypatch.setattr(ta, "_CLONE_TIMEOUT_SEC", 60)
    monkeypatch.setenv("PATH", os.pathsep.join(p for p in os.environ["PATH"].split(os.pathsep)
                                                if not p.endswith("fakebin")))
    assert ta._clone_or_cache() == cache.checkout and head_of(cache.checkout) == library.head()
    assert ta.check_cited_theorems()["lean_check"] == "passed"
    assert sorted(p.name for p in cache.root.iterdir()) == [".last_clone", ".lock", "veltris-hardware"]


def test_directories_of_clones_that_never_finished_are_removed(cache, library):
    left = cache.root / "veltris-hardware.clone-abc123"
    (left / "objects").mkdir(parents=True)
    assert ta._clone_or_cache() == cache.checkout
    assert not left.exists()


def test_without_git(cache, library, no_tool_path):
    assert ta._clone_or_cache() is None
    assert not cache.marker.exists()


def test_without_git_a_fresh_checkout_is_still_handed_out(cache, library, monkeypatch, tmp_path):
    ta._clone_or_cache()
    empty = tmp_path / "nogit"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))
    assert ta._clone_or_cache() == cache.checkout
    age(cache.marker, 3600)
    assert ta._clone_or_cache() is None


def test_refused_containment_raises_before_git(cache, library, git_log, monkeypatch):
    def refuse(path, allowed_roots):
        assert allowed_roots == [cache.root] and pathlib.Path(path) == cache.checkout
        raise path_sanitizer.UnsafePathError("outside")

    monkeypatch.setattr(path_sanitizer, "sandbox_path", refuse)
    with pytest.raises(path_sanitizer.UnsafePathError):
        ta._clone_or_cache()
    assert git_log() == []


def test_checkout_linked_outside_the_cache_is_refused(cache, library, git_log, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    cache.root.mkdir(parents=True)
    cache.checkout.symlink_to(elsewhere)
    with pytest.raises(path_sanitizer.UnsafePathError):
        ta._clone_or_cache()
    assert git_log() == []


def test_cache_that_cannot_be_made_raises(cache, tmp_path, monkeypatch):
    blocker = tmp_path / "blocker"
    blocker.write_text("")
    monkeypatch.setattr(ta, "_CACHE_DIR", blocker / "theorem_audit")
    with pytest.raises(NotADirectoryError):
        ta._clone_or_cache()


def test_repo_address_setting_and_default(cache, library, monkeypatch):
    assert ta.REPO_URL.startswith("file://")  # the test's unreachable address
    monkeypatch.delenv("ORVANE_VELTRIS_REPO_URL")
    assert ta._clone_or_cache() is None
    # the module's address is read when called
    monkeypatch.setattr(ta, "REPO_URL", library.url)
    assert ta._clone_or_cache() == cache.checkout


def test_load_time_cache_path_follows_home(tmp_path):
    home = tmp_path / "h"
    home.mkdir()
    code = ("from orvane.sec.closed_loop import _theorem_audit as t\n"
            "print(t._CACHE_DIR); print(t.REPO_URL); print(t.__all__)")
    env = dict(os.environ, HOME=str(home))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    cache_dir, url, exports = out.stdout.splitlines()
    assert cache_dir == str(home / ".cache" / "orvane" / "theorem_audit")
    assert url.startswith("https://")
    assert exports == "['REPO_URL', 'CITED_THEOREMS', 'check_cited_theorems']"
    # loading only computes the path
    assert os.listdir(home) == []


# --- git stays in the checkout and never prompts ---------------------------

@pytest.fixture
def outer(tmp_path, library, cache, monkeypatch):
    """The cache inside another repository: a clone of the library that is one
    commit behind its remote."""
    home = tmp_path / "home"
    git("clone", "-q", library.url, str(home))
    behind = head_of(home)
    library.commit({"Veltris/Hardware/Ahead.lean": "-- ahead\n"})
    cache.root.mkdir(parents=True)
    return home, behind


def test_a_checkout_that_is_no_repository_does_not_reach_the_one_above(outer, cache, library):
    home, behind = outer
    cache.checkout.mkdir()  # no git checkout at all
    assert ta._clone_or_cache() == cache.checkout
    assert head_of(home) == behind  # the enclosing clone was not pulled
    # the directory was taken for no checkout (not for the enclosing one) and cloned afresh
    assert head_of(cache.checkout) == library.head() != behind
    assert ta.check_cited_theorems()["lean_commit"] == library.head()[:12]


def test_host_repository_variables_are_not_passed_on(outer, cache, monkeypatch):
    home, behind = outer
    ta._clone_or_cache()
    age(cache.marker, 7200)
    monkeypatch.setenv("GIT_DIR", str(home / ".git"))
    monkeypatch.setenv("GIT_WORK_TREE", str(home))
    ta._clone_or_cache()
    assert head_of(home) == behind
    assert (cache.checkout / "Veltris/Hardware/Ahead.lean").is_file()


def test_git_gets_the_tool_allow_list_and_no_token(cache, library, fake_tool, monkeypatch, tmp_path):
    real = shutil.which("git")
    seen = tmp_path / "git-env"
    fake_tool("git", 'env >> %s\necho --- >> %s\nexec %s "$@"\n' % (seen, seen, real))
    secrets = {"GITHUB_TOKEN": "ghp_s3cr3t", "ORVANE_API_KEY": "k3y", "AWS_SECRET_ACCESS_KEY": "aws",
               "MORWEND_SYNC_TOKEN": "sync", "SOME_OTHER_SETTING": "other"}
    for name, value in secrets.items():
        monkeypatch.setenv(name, value)
    monkeypatch.setenv("https_proxy", "http://proxy.invalid:3128")
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", "/elsewhere")
    assert ta._clone_or_cache() == cache.checkout
    age(cache.marker, 7200)
    ta._clone_or_cache()  # check and pull
    ta.check_cited_theorems()  # commit lookup
    runs = [dict(line.split("=", 1) for line in run.splitlines() if "=" in line)
            for run in seen.read_text().split("---\n") if run.strip()]
    assert len(runs) >= 4
    for env in runs:
        assert not set(secrets) & set(env) and not any(v in env.values() for v in secrets.values())
        assert env["PATH"] == os.environ["PATH"] and env["HOME"] == os.environ["HOME"]
        assert env["https_proxy"] == "http://proxy.invalid:3128"
        assert env["GIT_CEILING_DIRECTORIES"] == str(cache.root.resolve())
        assert env["GIT_TERMINAL_PROMPT"] == "0" and env["GIT_ASKPASS"] == ""


class _AuthRequired(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="library"')
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *a):
        pass


def test_git_never_asks_for_credentials(cache, tmp_path, monkeypatch, fake_tool):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _AuthRequired)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        asked = tmp_path / "asked"
        askpass = fake_tool("askpass", 'echo "$@" >> %s\necho secret\n' % asked)
        monkeypatch.setenv("GIT_ASKPASS", str(askpass))
        monkeypatch.setenv("SSH_ASKPASS", str(askpass))
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
            monkeypatch.delenv(name, raising=False)
        monkeypatch.setenv("ORVANE_VELTRIS_REPO_URL", "http://127.0.0.1:%d/veltris.git" % server.server_port)
        # git ends by itself, refused, rather than wait for an answer until
        # its time limit stops it (then its exit status is never written).
        status = tmp_path / "git.status"
        fake_tool("git", '%s "$@"\nrc=$?\necho $rc >> %s\nexit $rc\n' % (GIT, status))
        assert ta._clone_or_cache() is None
        assert "128" in status.read_text().split()
        assert not asked.exists()
    finally:
        server.shutdown()
        server.server_close()


def test_concurrent_first_calls_share_one_clone(cache, library):
    results = []
    threads = [threading.Thread(target=lambda: results.append(ta._clone_or_cache())) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [cache.checkout] * 4
    assert head_of(cache.checkout) == library.head()
