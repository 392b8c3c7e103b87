"""Stand-in for the host's path sanitiser.

Keeps outside text out of Yosys scripts and out of places it should not
reach: module names must be plain Verilog identifiers, paths must not carry
characters that could end a quoted operand or start a new command, and
sandboxed paths must stay inside their root.
"""
import os
import pathlib
import re

_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_$]*")
# Characters that could end a quoted or bare Yosys operand or start another
# command: quotes, separators, comment and escape characters, whitespace
# controls.
_UNSAFE_PATH_CHARS = set('"\';`$\\\n\r\t\0#|&<>*?')


class UnsafePathError(ValueError):
    pass


def validate_verilog_identifier(name, label="identifier"):
    """Raise ValueError unless `name` can stand unquoted as a Yosys top module."""
    if not isinstance(name, str) or not _IDENT.fullmatch(name) or len(name) > 1024:
        raise ValueError("unsafe Verilog identifier for %s: %r" % (label, name))
    return name


def sanitize_yosys_path(path):
    """Return the path as text that can stand as one Yosys file operand."""
    text = os.fspath(path)
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    if not text:
        raise UnsafePathError("empty path")
    bad = sorted(set(text) & _UNSAFE_PATH_CHARS)
    if bad or " " in text:
        raise UnsafePathError("unsafe characters %r in path %r" % ("".join(bad) or " ", text))
    return text


def build_yosys_inc_flags(paths):
    """Include options for the directories of the given files (deduplicated)."""
    dirs = []
    for p in paths or []:
        d = os.path.dirname(os.path.abspath(os.fspath(p)))
        if d and d not in dirs:
            dirs.append(d)
    return " ".join("-I" + sanitize_yosys_path(d) for d in dirs)


def sandbox_path(path, allowed_roots):
    """Return `path` when it lies inside one of `allowed_roots`, else raise."""
    candidate = pathlib.Path(os.path.realpath(os.fspath(path)))
    for root in allowed_roots:
        r = pathlib.Path(os.path.realpath(os.fspath(root)))
        if candidate == r or r in candidate.parents:
            return pathlib.Path(path)
    raise UnsafePathError("path %r lies outside the allowed roots" % os.fspath(path))
