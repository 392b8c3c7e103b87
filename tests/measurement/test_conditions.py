"""Measurement conditions, the yosys version probe, file digests and is_subpath."""
import hashlib
import os
import pathlib
import subprocess

import pytest

from orvane.sec.closed_loop import measurement as M

from measure_designs import LIBERTY

KEYS = ["yosys_version", "synth_recipe", "cell_mapping", "source_label", "liberty_file", "liberty_sha256"]


def banner():
    return subprocess.run(["yosys", "-V"], capture_output=True, text=True).stdout.strip().splitlines()[0]


@pytest.mark.parametrize("liberty", [None, ""])
def test_generic_form(liberty):
    c = M.measurement_conditions(liberty)
    assert list(c) == KEYS
    assert c == {"yosys_version": banner(), "synth_recipe": "yosys synth -flatten (generic cells)",
                 "cell_mapping": "generic", "source_label": "yosys (generic cells)",
                 "liberty_file": None, "liberty_sha256": None}
    assert c["yosys_version"].startswith("Yosys 0.23")


def test_liberty_form():
    c = M.measurement_conditions(LIBERTY)
    assert list(c) == KEYS
    assert c == {"yosys_version": banner(),
                 "synth_recipe": "yosys synth -flatten + abc -liberty (tech-mapped cells)",
                 "cell_mapping": "liberty", "source_label": "yosys + abc (liberty: demo_cells.lib)",
                 "liberty_file": "demo_cells.lib",
                 "liberty_sha256": hashlib.sha256(LIBERTY.read_bytes()).hexdigest()[:16]}


@pytest.mark.parametrize("liberty, sequential, recipe", [
    (None, False, "yosys synth -flatten (generic cells)"),
    (None, True, "yosys synth -flatten + opt_clean (generic cells)"),
    (LIBERTY, False, "yosys synth -flatten + abc -liberty (tech-mapped cells)"),
    (LIBERTY, True, "yosys synth -flatten + opt_clean + abc -liberty (tech-mapped cells)"),
])
def test_recipes(liberty, sequential, recipe):
    assert M.measurement_conditions(liberty, sequential=sequential)["synth_recipe"] == recipe


@pytest.mark.parametrize("liberty", ["libs/cells.lib", pathlib.Path("/nonexistent/libs/cells.lib")])
def test_unreadable_liberty_still_gives_the_liberty_form(liberty, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    c = M.measurement_conditions(liberty)
    assert (c["cell_mapping"], c["liberty_file"], c["source_label"], c["liberty_sha256"]) == (
        "liberty", "cells.lib", "yosys + abc (liberty: cells.lib)", None)


def test_liberty_that_is_a_directory(tmp_path):
    assert M.measurement_conditions(tmp_path)["liberty_sha256"] is None


def test_a_large_liberty_file_is_digested_without_reading_it_whole(tmp_path, python_child):
    # A sparse 256 MiB file: the digest streams it, so the process grows by
    # far less than the file's size.
    big = tmp_path / "big.lib"
    with open(big, "wb") as f:
        f.truncate(256 << 20)
    want = hashlib.sha256()
    with open(big, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            want.update(chunk)
    code = ("import json, resource\n"
            "from orvane.sec.closed_loop import measurement as M\n"
            "M._yosys_version = lambda: ''\n"
            "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
            "c = M.measurement_conditions(%r)\n"
            "grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before\n"
            "print(json.dumps([c['liberty_sha256'], grown]))\n" % str(big))
    digest, grown_kib = python_child(code)
    assert digest == want.hexdigest()[:16]
    assert grown_kib < 64 * 1024


def test_arguments():
    with pytest.raises(TypeError):
        M.measurement_conditions(5)  # not a path
    with pytest.raises(TypeError, match="takes from 0 to 1 positional arguments but 2 were given"):
        M.measurement_conditions(None, True)
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        M.measurement_conditions(lib=None)


@pytest.mark.parametrize("liberty, label", [
    (None, "yosys (generic cells)"),
    ("", "yosys (generic cells)"),
    ("a/b/x.lib", "yosys + abc (liberty: x.lib)"),
    (pathlib.Path("/missing/y.lib"), "yosys + abc (liberty: y.lib)"),
])
def test_source_label(liberty, label):
    assert M.synthesis_source_label(liberty) == label
    assert M.synthesis_source_label(liberty_file=liberty) == label


@pytest.mark.parametrize("body, version", [
    ("printf '\\n\\n  Yosys 9.9 (fake)\\nsecond line\\n'", "Yosys 9.9 (fake)"),
    ("printf '   \\n\\t\\n'", ""),
    ("printf 'Yosys 1.0\\n'; echo err >&2; exit 3", "Yosys 1.0"),  # the exit status is not looked at
    ("echo oops >&2", ""),
    ("sleep 30", ""),
])
def test_version_probe(fake_tool, monkeypatch, body, version):
    monkeypatch.setattr(M, "_VERSION_TIMEOUT_SEC", 0.5)
    fake_tool("yosys", body)
    assert M._yosys_version() == version


def test_version_probe_without_yosys(no_tool_path):
    assert M._yosys_version() == ""
    c = M.measurement_conditions()
    assert c["yosys_version"] == "" and c["source_label"] == "yosys (generic cells)"


@pytest.mark.parametrize("size", [0, 65536, 65536 * 3 + 17])
def test_sha256_of_file(tmp_path, size):
    p = tmp_path / "f.bin"
    data = os.urandom(size)
    p.write_bytes(data)
    assert M.sha256_of_file(p) == M.sha256_of_file(path=str(p)) == hashlib.sha256(data).hexdigest()


def test_sha256_of_file_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as e:
        M.sha256_of_file(tmp_path / "missing")
    assert e.value.filename == str(tmp_path / "missing")
    with pytest.raises(IsADirectoryError):
        M.sha256_of_file(tmp_path)
    with pytest.raises(TypeError):
        M.sha256_of_file()


def test_is_subpath(tmp_path):
    a = tmp_path / "a"
    (a / "b").mkdir(parents=True)
    (a / "bc").mkdir()
    outside = tmp_path / "outside"
    outside.mkdir()
    (a / "b" / "link").symlink_to(outside)
    assert M.is_subpath(a, a)
    assert M.is_subpath(a / "b" / "new" / "deeper", a / "b")  # parts that do not exist
    assert M.is_subpath(child=str(a / "b"), parent=str(a))
    assert not M.is_subpath(a / "bc", a / "b")
    assert not M.is_subpath(a / "b" / "link", a / "b")
    assert not M.is_subpath(a / "b" / "link" / "x", a / "b")
    assert not M.is_subpath(a / "b" / ".." / "bc", a / "b")
    assert not M.is_subpath(a / "b" / "link" / "..", a / "b")  # ".." after the link leaves a/b
    assert M.is_subpath(a / "b", "/")
    with pytest.raises(TypeError):
        M.is_subpath(a)
