"""Stand-in for the host's configuration resolver.

The host derives adaptive timeouts and agent switches from its own
configuration. Here both come from the environment, so that a test or the
demo can set them:

- ``ORVANE_<FIELD>`` (for example ``ORVANE_VERIFICATION_TIMEOUT_SEC=900``)
  gives the resolved timeout of a run-settings field; unset means 0, which
  leaves the run setting's own default in place.
- ``ORVANE_AGENT_<NAME>`` (for example ``ORVANE_AGENT_INDUCT_HINTS_GENERATOR=1``)
  switches an optional agent on; agents are off unless switched on.
"""
import os

TIMEOUT_FIELDS = ("verification_timeout_sec", "proposer_timeout_sec", "ebmc_confirmatory_timeout_sec")

_TRUE_WORDS = ("1", "true", "yes", "on")


def resolve_timeout(field):
    """Resolved timeout in seconds for a run-settings timeout field (0: none)."""
    if not isinstance(field, str):
        raise TypeError("timeout field must be a str, not %s" % type(field).__name__)
    if field not in TIMEOUT_FIELDS:
        raise KeyError("unknown timeout field: %r" % field)
    text = os.environ.get("ORVANE_" + field.upper(), "").strip()
    if not text:
        return 0
    try:
        value = int(text)
    except ValueError:
        raise ValueError("ORVANE_%s must be a whole number of seconds, not %r" % (field.upper(), text)) from None
    if value < 0:
        raise ValueError("ORVANE_%s must not be negative, not %r" % (field.upper(), text))
    return value


def is_agent_enabled(name):
    """True when the optional agent `name` is switched on."""
    if not isinstance(name, str):
        raise TypeError("agent name must be a str, not %s" % type(name).__name__)
    text = os.environ.get("ORVANE_AGENT_" + name.upper(), "").strip().lower()
    return text in _TRUE_WORDS
