"""Scripted answers for the stand-ins of engines that do not run here.

A test sets what the next calls answer: a list of items used in turn, or one
callable used for every call. An item is a result (returned), an exception
instance (raised) or a callable taking the call's keywords as one mapping and
returning one of those. Every call is recorded in `calls`.
"""
import threading


class Script:
    def __init__(self):
        self._lock = threading.Lock()
        self._items = None
        self.calls = []

    def set(self, items):
        with self._lock:
            self._items = items if callable(items) else list(items)
            self.calls.clear()

    def reset(self):
        with self._lock:
            self._items = None
            self.calls.clear()

    def answer(self, call, result_type):
        """The scripted answer to `call` (a mapping), or None when nothing is scripted."""
        with self._lock:
            self.calls.append(call)
            items = self._items
            item = None
            if callable(items):
                item = items
            elif items:
                item = items.pop(0)
        if item is None:
            return None
        if callable(item) and not isinstance(item, (result_type, BaseException)):
            item = item(call)
        if isinstance(item, BaseException):
            raise item
        return item
