"""Stand-in for the host's ACL2 algebraic discharge.

The host's discharge translates the gold and gate modules into ACL2 and asks
the theorem prover whether they are equal as functions of their inputs and
state. This stand-in does NOT translate RTL to ACL2 and runs no prover: by
default it checks that both files exist and answers "not proved", saying so
in `detail`. A test scripts what it answers:

    orvane.sec.closed_loop._acl2_discharge.script([Acl2Result(True, 0.4)])

A scripted item is an `Acl2Result` (returned), an exception instance
(raised) or a callable taking the call's keywords as one mapping and
returning one of those. Every call is recorded in `calls`.
"""
import dataclasses
import os
import threading

__all__ = ["Acl2Result", "acl2_discharge", "script", "reset", "calls"]

_lock = threading.Lock()
_script = None
calls = []


@dataclasses.dataclass(frozen=True)
class Acl2Result:
    proved: bool
    elapsed_sec: float = 0.0
    detail: str = ""


def script(items):
    """Set what the next calls answer: a list of items used in turn, or a callable."""
    global _script
    with _lock:
        _script = items if callable(items) else list(items)
        calls.clear()


def reset():
    global _script
    with _lock:
        _script = None
        calls.clear()


def acl2_discharge(*, gold_sv, gate_v, gold_module, gate_module, timeout_sec):
    """Try to prove gold and gate equivalent algebraically; returns an Acl2Result."""
    gold, gate = os.fspath(gold_sv), os.fspath(gate_v)
    for path in (gold, gate):
        if not os.path.isfile(path):
            raise FileNotFoundError("ACL2 discharge: no such design file: %s" % path)
    for name, value in (("gold_module", gold_module), ("gate_module", gate_module)):
        if not isinstance(value, str) or not value:
            raise ValueError("%s must be a non-empty str" % name)
    call = {"gold_sv": gold, "gate_v": gate, "gold_module": gold_module, "gate_module": gate_module,
            "timeout_sec": timeout_sec}
    with _lock:
        calls.append(call)
        s = _script
        item = None
        if callable(s):
            item = s
        elif s:
            item = s.pop(0)
    if item is None:
        return Acl2Result(False, 0.0, "this stand-in does not translate RTL to ACL2; nothing was proved")
    if callable(item) and not isinstance(item, (Acl2Result, BaseException)):
        item = item(call)
    if isinstance(item, BaseException):
        raise item
    return item
