"""Stand-in for the host's knowledge capture.

After every iteration of the model-checking path the host turns the outcome
into one knowledge record (`auto_capture_optimization_result`) and stores it
(`write_to_knowledge_entries`). The host keeps these in its shared knowledge
table; here they are kept in this process, in `entries`, so that a test or
the demo can read them back. Nothing leaves the process and no credential is
involved.
"""
import threading
import time

__all__ = ["auto_capture_optimization_result", "write_to_knowledge_entries", "entries", "reset"]

OUTCOMES = ("proved", "inconclusive", "refuted", "errored")

_lock = threading.Lock()
entries = []


def _text(value, name):
    if not isinstance(value, str):
        raise TypeError("%s must be str, not %s" % (name, type(value).__name__))
    return value


def auto_capture_optimization_result(*, block_name, outcome, delta_pct, engine, run_id, agent_id):
    """One knowledge record of an iteration's outcome (a new mapping)."""
    _text(block_name, "block_name")
    _text(outcome, "outcome")
    _text(engine, "engine")
    _text(run_id, "run_id")
    _text(agent_id, "agent_id")
    if outcome not in OUTCOMES:
        raise ValueError("outcome must be one of %s, not %r" % (", ".join(OUTCOMES), outcome))
    if delta_pct is not None and (isinstance(delta_pct, bool) or not isinstance(delta_pct, (int, float))):
        raise TypeError("delta_pct must be a number or None, not %s" % type(delta_pct).__name__)
    return {
        "source": "orvane_auto_capture",
        "block_name": block_name,
        "outcome": outcome,
        "delta_pct": delta_pct,
        "engine": engine,
        "run_id": run_id,
        "agent_id": agent_id,
        "captured_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
    }


def write_to_knowledge_entries(record):
    """Store one record made by auto_capture_optimization_result; returns True."""
    if not isinstance(record, dict) or record.get("source") != "orvane_auto_capture":
        raise ValueError("not a knowledge record of auto_capture_optimization_result: %r" % (record,))
    with _lock:
        entries.append(dict(record))
    return True


def reset():
    """Forget the stored records."""
    with _lock:
        entries.clear()
