"""The host stand-in's security helpers really refuse and really filter."""
import os
import pathlib

import pytest

from orvane.security import env_allowlist, path_sanitizer as ps


@pytest.mark.parametrize("name", ["top", "_m1", "adder$x", "A"])
def test_identifier_accepted(name):
    ps.validate_verilog_identifier(name, "module_name")


@pytest.mark.parametrize("name", ["", "1abc", "a;b", "m\nread_verilog x", 'a"b', "a b", "a/b", None, 3, "x; exec"])
def test_identifier_refused(name):
    with pytest.raises(ValueError, match="module_name"):
        ps.validate_verilog_identifier(name, "module_name")


def test_paths_that_could_break_a_script_are_refused(tmp_path):
    good = tmp_path / "gold.sv"
    assert ps.sanitize_yosys_path(good) == str(good)
    for bad in ['/x/a"; shell rm', "/x/a;b.v", "/x/a\nb.v", "/x/a b.v", "/x/$(x).v", "/x/a`b`.v", ""]:
        with pytest.raises(ValueError):
            ps.sanitize_yosys_path(bad)


def test_include_flags(tmp_path):
    a, b = tmp_path / "a" / "x.sv", tmp_path / "a" / "y.sv"
    c = tmp_path / "c" / "z.sv"
    assert ps.build_yosys_inc_flags([]) == ""
    assert ps.build_yosys_inc_flags([a, b, c]) == "-I%s -I%s" % (tmp_path / "a", tmp_path / "c")


def test_sandbox(tmp_path):
    root = tmp_path / "mem"
    root.mkdir()
    assert ps.sandbox_path(root / "abc", allowed_roots=[root]) == root / "abc"
    for bad in [root / ".." / "x", pathlib.Path("/etc/passwd"), tmp_path / "memx"]:
        with pytest.raises(ValueError):
            ps.sandbox_path(bad, allowed_roots=[root])
    (root / "link").symlink_to("/etc")
    with pytest.raises(ValueError):
        ps.sandbox_path(root / "link" / "passwd", allowed_roots=[root])


def test_child_environments_hold_no_secrets(monkeypatch):
    monkeypatch.setenv("MORWEND_SYNC_TOKEN", "s3cret")
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "k")
    monkeypatch.setenv("HOME", "/home/x")
    for fn in (env_allowlist.safe_env_for_yosys, env_allowlist.safe_env_for_ebmc):
        env = fn()
        assert "s3cret" not in env.values() and "k" not in env.values()
        assert "PATH" in env
    # yosys keeps its command history in HOME: its children get none.
    assert "HOME" not in env_allowlist.safe_env_for_yosys()
    assert env_allowlist.safe_env_for_ebmc()["HOME"] == "/home/x"
    monkeypatch.setenv("ORVANE_BIN_DIR", "/opt/orvane-bin")
    assert env_allowlist.safe_env_for_ebmc()["PATH"].endswith(os.pathsep + "/opt/orvane-bin")
