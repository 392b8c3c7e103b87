"""Stand-in for the host's pattern invariants: properties that hold on every
design of a known pattern (a one-hot grant, a bounded counter), rendered as
one text for the proposer's prompt.

An invariant is a mapping with `name`, `kind` and `expr` (the primer-entry
shape), or a plain text.
"""
import re

_BREAKS = re.compile(r"\r\n|[\n\r\x0b\x0c\x1c-\x1e\x85\u2028\u2029]")


def _one_line(value):
    return _BREAKS.sub(" ", str(value))


def format_for_proposer(invariants):
    """The prompt text for a list of invariants; the empty text for none."""
    lines = []
    for inv in invariants:
        if isinstance(inv, dict):
            expr = _one_line(inv.get("expr", ""))
            if not expr:
                continue
            lines.append("- %s (%s): %s" % (_one_line(inv.get("name", "primer")), _one_line(inv.get("kind", "invariant")), expr))
        elif _one_line(inv):
            lines.append("- " + _one_line(inv))
    if not lines:
        return ""
    return "## PATTERN INVARIANTS (hold on designs of this pattern)\n" + "\n".join(lines)
