"""Stand-in for the host's trace sinks.

`default_sink_from_env()` gives the sink an observe session writes its events
to: with `ORVANE_TRACE_FILE` set, a sink that appends one JSON line per event
to that file; otherwise a sink that keeps the events in memory.
"""
import json
import os
import threading


class MemorySink:
    """Keeps every event it is given, in order."""

    def __init__(self):
        self.events = []
        self._lock = threading.Lock()

    def write(self, event):
        with self._lock:
            self.events.append(event)


class JsonLinesSink:
    """Appends each event to a file as one JSON line."""

    def __init__(self, path):
        self.path = path
        self._lock = threading.Lock()

    def write(self, event):
        line = json.dumps({"name": event.name, "run_id": event.run_id,
                           "run_subtype": event.run_subtype, "payload": event.payload},
                          default=repr)
        with self._lock, open(self.path, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def default_sink_from_env():
    """The sink named by the environment (a JSON-lines file), else a memory sink."""
    path = os.environ.get("ORVANE_TRACE_FILE", "")
    if path:
        return JsonLinesSink(path)
    return MemorySink()
