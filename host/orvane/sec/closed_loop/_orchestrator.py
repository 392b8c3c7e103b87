"""Stand-in for the host's orchestrator: only its customer-facing error text.

The customer sees a reason code and the kind of error, with file paths and
anything beyond a short first line left out.
"""
import re

_PATH = re.compile(r"(?:[A-Za-z]:)?(?:/[^\s'\"]+)+")
_MAX = 160


def _sanitize_error_for_customer(exc, reason_code):
    kind = type(exc).__name__
    text = str(exc).strip().splitlines()[0] if str(exc).strip() else ""
    text = _PATH.sub("<path>", text)
    if len(text) > _MAX:
        text = text[: _MAX - 3] + "..."
    return "%s: %s%s" % (reason_code, kind, (" (" + text + ")") if text else "")
