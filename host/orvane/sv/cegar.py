"""Stand-in for the host's CEGAR engine.

The host's engine closes a refuted or open miter property by proposing
assume-property hypotheses with a model, checking them and refining, within
an iteration, spending and wall-time budget. No such engine runs here: by
default `cegar` checks its arguments, closes nothing and says so
(terminated_reason "unavailable"). A test scripts what it answers:

    orvane.sv.cegar.script([CegarResult("all_proved", 2)])
    orvane.sv.cegar.script(lambda call: RuntimeError("budget exceeded"))

The items and `calls` are those of `orvane._scripted`.
"""
import dataclasses
import os

from orvane._scripted import Script

__all__ = ["CegarResult", "cegar", "script", "reset", "calls"]

_script = Script()
calls = _script.calls


@dataclasses.dataclass(frozen=True)
class CegarResult:
    terminated_reason: str
    iterations: int = 0
    accepted_invariants: tuple = ()
    elapsed_sec: float = 0.0
    detail: str = ""


def script(items):
    """Set what the next calls answer: a list of items used in turn, or a callable."""
    _script.set(items)


def reset():
    _script.reset()


def _positive(value, name):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value <= 0:
        raise ValueError("%s must be a positive number, got %r" % (name, value))


def cegar(*, spec, top_module, bound, max_iter, budget_usd, walltime_sec, auto_accept_environmental=False,
          clk="clk", extra_files=()):
    """Run CEGAR on a miter file (the keyword is the host's own); returns a CegarResult."""
    miter_path = os.fspath(spec)
    if not os.path.isfile(miter_path):
        raise FileNotFoundError("CEGAR miter not found: %s" % miter_path)
    if not isinstance(top_module, str) or not top_module:
        raise ValueError("top_module must be a non-empty str")
    for name, value in (("bound", bound), ("max_iter", max_iter), ("budget_usd", budget_usd),
                        ("walltime_sec", walltime_sec)):
        _positive(value, name)
    files = [os.fspath(f) for f in extra_files]
    call = {"spec": miter_path, "top_module": top_module, "bound": bound, "max_iter": max_iter,
            "budget_usd": budget_usd, "walltime_sec": walltime_sec,
            "auto_accept_environmental": auto_accept_environmental, "clk": clk, "extra_files": files}
    item = _script.answer(call, CegarResult)
    if item is None:
        return CegarResult("unavailable", 0, detail="no CEGAR refinement engine in this stand-in; nothing was checked")
    return item
