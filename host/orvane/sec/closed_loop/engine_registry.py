"""Stand-in for the host's registry of custom verification engines.

Customers may register an engine under a name; run settings then accept that
name as `combo_engine` or `sequential_engine`. `get` answers None for a name
that is not registered.
"""
import threading


class EngineRegistry:
    def __init__(self):
        self._lock = threading.Lock()
        self._engines = {}

    def register(self, name, engine):
        if not isinstance(name, str) or not name:
            raise ValueError("engine name must be a non-empty str")
        if engine is None:
            raise ValueError("engine must not be None")
        with self._lock:
            self._engines[name] = engine

    def unregister(self, name):
        with self._lock:
            self._engines.pop(name, None)

    def get(self, name):
        with self._lock:
            return self._engines.get(name)

    def names(self):
        with self._lock:
            return sorted(self._engines)


_REGISTRY = EngineRegistry()


def get_registry():
    return _REGISTRY
