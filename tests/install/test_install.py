"""Installing into a host package: the modules, and only them, land beside
the host's own modules and import from there."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ["ORVANE_BIN_DIR"]).resolve().parent
PY_ROOT = BUILD / "python"


def built_modules():
    """Import names of the built extension modules, from the build tree."""
    names = []
    for so in sorted((PY_ROOT / "orvane").rglob("*.so")):
        rel = so.relative_to(PY_ROOT).with_suffix("")
        parts = list(rel.parts)
        parts[-1] = parts[-1].split(".")[0]
        names.append(".".join(parts))
    return names


def cmake_install(prefix):
    return subprocess.run(["cmake", "--install", str(BUILD), "--component", "modules", "--prefix", str(prefix)],
                          capture_output=True, text=True, timeout=120)


def test_only_the_modules_are_installed(tmp_path):
    prefix = tmp_path / "orvane"
    r = cmake_install(prefix)
    assert r.returncode == 0, r.stderr
    installed = sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file())
    assert installed, "nothing was installed"
    assert all(p.endswith(".so") for p in installed), installed
    expected = sorted(str(p.relative_to(PY_ROOT / "orvane")) for p in (PY_ROOT / "orvane").rglob("*.so"))
    assert installed == expected


def noting_cmake(tmp_path):
    """A PATH whose cmake notes its arguments, then runs the real one."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    log = tmp_path / "cmake-args"
    (bin_dir / "cmake").write_text('#!/bin/sh\necho "$*" >> "%s"\nexec "%s" "$@"\n' % (log, shutil.which("cmake")))
    (bin_dir / "cmake").chmod(0o755)
    return str(bin_dir) + os.pathsep + os.environ["PATH"], log


def test_modules_import_from_the_host_package(tmp_path):
    # The host: a package of its own (here a copy of the stand-in, which plays
    # the host's part), into which the modules are installed.
    site = tmp_path / "site"
    shutil.copytree(REPO / "host" / "orvane", site / "orvane")
    path, log = noting_cmake(tmp_path)
    r = subprocess.run([str(REPO / "scripts" / "install"), str(site / "orvane")], capture_output=True, text=True,
                       timeout=600, env=dict(os.environ, ORVANE_BUILD_DIR=str(BUILD), PATH=path,
                                             CMAKE_BUILD_PARALLEL_LEVEL="3"))
    assert r.returncode == 0, r.stderr
    # the incremental build before the install keeps to the jobs the user allows
    assert log.read_text().splitlines()[0] == "--build %s -j 3" % BUILD
    mods = built_modules()
    code = ("import importlib, sys\n"
            "for name in sys.argv[1:]:\n"
            "    m = importlib.import_module(name)\n"
            "    print(name, m.__file__)\n")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    env["HOME"] = str(tmp_path / "home")
    out = subprocess.run([sys.executable, "-c", code, *mods], capture_output=True, text=True, timeout=120, env=env,
                         cwd=str(tmp_path))
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert len(lines) == len(mods)
    for line in lines:
        name, path = line.split(" ", 1)
        assert pathlib.Path(path).resolve().is_relative_to(site.resolve()), line


def package(p):
    (p / "sec" / "closed_loop").mkdir(parents=True)
    (p / "__init__.py").write_text("")
    (p / "sec" / "closed_loop" / "__init__.py").write_text("")


TARGETS = [
    # (what the user names, exit status, the line on standard error)
    (lambda p: p, 2, "install: {p} does not exist (give the host's orvane/ package directory)"),
    (lambda p: p.write_text(""), 2, "install: {p} is not a directory (give the host's orvane/ package directory)"),
    (lambda p: p.mkdir(), 2, "install: {p} is not the host's orvane package (it needs __init__.py and "
                             "sec/closed_loop/__init__.py)"),
    (lambda p: ((p / "x").mkdir(parents=True), (p / "__init__.py").write_text("")), 2,
     "install: {p} is not the host's orvane package (it needs __init__.py and sec/closed_loop/__init__.py)"),
    # the package's parent directory (site-packages): the package inside it is named
    (lambda p: package(p / "orvane"), 2, "install: {p} is not the host's orvane package (it needs __init__.py and "
                                         "sec/closed_loop/__init__.py); did you mean {p}/orvane?"),
]


@pytest.mark.parametrize("make,status,line", TARGETS, ids=["missing", "file", "not a package", "no sec/closed_loop",
                                                           "parent of the package"])
def test_install_refuses_what_is_not_a_host_package(tmp_path, make, status, line):
    target = tmp_path / "pkg"
    make(target)
    r = subprocess.run([str(REPO / "scripts" / "install"), str(target)], capture_output=True, text=True, timeout=60)
    assert r.returncode == status
    assert r.stderr.splitlines() == [line.format(p=target)]
    assert r.stdout == ""
    assert not any(p.suffix == ".so" for p in tmp_path.rglob("*"))


@pytest.mark.parametrize("args,status,stream,first", [
    (["--help"], 0, "stdout", "usage: scripts/install HOST_PACKAGE_DIR"),
    (["-h"], 0, "stdout", "usage: scripts/install HOST_PACKAGE_DIR"),
    ([], 2, "stderr", "usage: scripts/install HOST_PACKAGE_DIR"),
    (["a", "b"], 2, "stderr", "usage: scripts/install HOST_PACKAGE_DIR"),
])
def test_install_usage(args, status, stream, first):
    r = subprocess.run([str(REPO / "scripts" / "install"), *args], capture_output=True, text=True, timeout=60)
    assert r.returncode == status
    assert getattr(r, stream).startswith(first)
    if status == 0:
        assert "CMAKE_BUILD_PARALLEL_LEVEL" in r.stdout and r.stderr == ""


@pytest.mark.parametrize("target", [REPO / "host" / "orvane", PY_ROOT / "orvane"])
def test_install_refuses_the_stand_in_package(target):
    r = subprocess.run([str(REPO / "scripts" / "install"), str(target)], capture_output=True,
                       text=True, timeout=60, env=dict(os.environ, ORVANE_BUILD_DIR=str(BUILD)))
    assert r.returncode == 2
    assert "stand-in package" in r.stderr
