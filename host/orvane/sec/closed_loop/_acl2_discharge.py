"""Stand-in for the host's ACL2 algebraic discharge.

The host's discharge translates the gold and gate modules into ACL2 and asks
the theorem prover whether they are equal as functions of their inputs and
state. This stand-in does NOT translate RTL to ACL2 and runs no prover: by
default it checks that both files exist and answers "not proved", saying so
in `detail`. A test scripts what it answers:

    orvane.sec.closed_loop._acl2_discharge.script([Acl2Result(True, 0.4)])

The items and `calls` are those of `orvane._scripted`.
"""
import dataclasses
import os

from orvane._scripted import Script

__all__ = ["Acl2Result", "acl2_discharge", "script", "reset", "calls"]

_script = Script()
calls = _script.calls


@dataclasses.dataclass(frozen=True)
class Acl2Result:
    proved: bool
    elapsed_sec: float = 0.0
    detail: str = ""


def script(items):
    """Set what the next calls answer: a list of items used in turn, or a callable."""
    _script.set(items)


def reset():
    _script.reset()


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
    item = _script.answer(call, Acl2Result)
    if item is None:
        return Acl2Result(False, 0.0, "this stand-in does not translate RTL to ACL2; nothing was proved")
    return item
