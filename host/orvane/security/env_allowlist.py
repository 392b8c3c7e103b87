"""Stand-in for the host's environment allow-lists for tool children.

Only variables a tool needs pass; tokens, keys and other secrets never reach
a child's environment.
"""
import os

_KEEP = ("PATH", "HOME", "LANG", "LC_ALL", "LC_CTYPE", "TMPDIR", "TZ", "USER", "LOGNAME", "TERM")
_SECRET_WORDS = ("TOKEN", "SECRET", "KEY", "PASSWORD", "PASSWD", "CREDENTIAL", "AUTH")


def _filtered(extra=()):
    env = {}
    for name in _KEEP + tuple(extra):
        value = os.environ.get(name)
        if value is None:
            continue
        if any(w in name.upper() for w in _SECRET_WORDS):
            continue
        env[name] = value
    env.setdefault("PATH", "/usr/local/bin:/usr/bin:/bin")
    return env


def safe_env_for_yosys():
    # Without HOME: yosys appends its command history to $HOME/.yosys_history
    # on every run (and to /.yosys_history when HOME is empty).
    env = _filtered()
    env.pop("HOME", None)
    return env


def safe_env_for_ebmc():
    env = _filtered()
    # The engine stand-in is built beside the modules; make sure a child finds it.
    bin_dir = os.environ.get("ORVANE_BIN_DIR")
    if bin_dir and bin_dir not in env["PATH"].split(os.pathsep):
        env["PATH"] = env["PATH"] + os.pathsep + bin_dir
    return env
