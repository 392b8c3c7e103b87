"""Fixtures for the engine stand-in tests: a runner for the `ebmc` command
and the environment a host gives it."""
import os
import subprocess

import pytest

from ebmc_helpers import bin_dir


@pytest.fixture
def ebmc_cmd():
    """Run the built `ebmc` command; returns the CompletedProcess (text)."""
    exe = str((bin_dir() / "ebmc").resolve())

    def run(*args, env=None, cwd=None):
        return subprocess.run([exe] + [str(a) for a in args], capture_output=True, text=True,
                              env=env, cwd=cwd, timeout=120)

    return run


@pytest.fixture
def ebmc_env():
    """The environment the host gives an ebmc child (bin dir on PATH)."""
    env = dict(os.environ)
    env["PATH"] = env.get("PATH", "") + os.pathsep + str(bin_dir())
    return env
