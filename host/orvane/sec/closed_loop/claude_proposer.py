"""Stand-in for the host's `claude` command-line proposer.

Only what the native modules call is here: `_safe_env()`, the complete
environment of a `claude` child. Like the tool allow-lists it keeps the
variables a command needs (PATH, HOME, locale, temporary directory, ...) and
no token, key or other secret; the `claude` program is found on its PATH.
"""
from orvane.security.env_allowlist import _filtered

__all__ = ["_safe_env"]


def _safe_env():
    return _filtered()
