"""Stand-in for the host's synthesis cell-count cache.

One cache per process. An entry is addressed by the design path as given,
the module name, the variant (the liberty file's text, or empty text) and the
SHA-256 of the design file's bytes at the time of the call, so a file that is
rewritten at the same path (a retry gate) never gets the count of its earlier
text. A path that cannot be read is addressed with no digest.
"""
import hashlib
import os
import threading

_MAX_ENTRIES = 4096


def _content_digest(design_path):
    try:
        h = hashlib.sha256()
        with open(design_path, "rb") as f:
            for chunk in iter(lambda: f.read(65536), b""):
                h.update(chunk)
        return h.hexdigest()
    except (OSError, TypeError, ValueError):
        return None


class SynthCache:
    def __init__(self):
        self._lock = threading.Lock()
        self._entries = {}

    def _key(self, design_path, module_name, variant):
        try:
            path_text = os.fspath(design_path)
        except TypeError:
            path_text = repr(design_path)
        return (path_text, module_name, variant, _content_digest(design_path))

    def get(self, design_path, module_name, *, variant=""):
        """(hit, value): hit is False when nothing is stored for this content."""
        key = self._key(design_path, module_name, variant)
        with self._lock:
            if key in self._entries:
                return True, self._entries[key]
        return False, None

    def put(self, design_path, module_name, count, *, variant=""):
        key = self._key(design_path, module_name, variant)
        with self._lock:
            if key not in self._entries and len(self._entries) >= _MAX_ENTRIES:
                self._entries.pop(next(iter(self._entries)))
            self._entries[key] = count

    def clear(self):
        with self._lock:
            self._entries.clear()

    def __len__(self):
        with self._lock:
            return len(self._entries)


_cache = SynthCache()


def get_synth_cache():
    return _cache
