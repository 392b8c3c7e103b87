"""Stand-in for the host's prompt sanitiser.

`sanitize_for_prompt(value, context=...)` returns the text to put into a
model prompt in the value's place. It really cleans: control and format
characters (zero-width and bidirectional marks among them) are removed, line
endings become "\\n", and a run of three backticks, which could pose as the
fence of the reply format, becomes three apostrophes. Values that name one
thing (a module, a port, a primer name) are kept to one line and at most
256 characters; other contexts (source text, expressions) keep their line
breaks and tabs and their length.
"""
import re
import unicodedata

__all__ = ["sanitize_for_prompt"]

SINGLE_LINE_CONTEXTS = frozenset({"target_module", "clock_port", "reset_port", "primer_name"})
MAX_SINGLE_LINE = 256

_FENCE = re.compile(r"`{3,}")


def _printable(ch, keep):
    if ch in keep:
        return True
    return not unicodedata.category(ch).startswith("C")


def sanitize_for_prompt(value, context=""):
    text = "" if value is None else str(value)
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    single = context in SINGLE_LINE_CONTEXTS
    keep = "" if single else "\n\t"
    if single:
        text = text.replace("\n", " ").replace("\t", " ")
    text = "".join(ch for ch in text if _printable(ch, keep))
    text = _FENCE.sub(lambda m: "'" * len(m.group(0)), text)
    if single:
        text = text.strip()[:MAX_SINGLE_LINE]
    return text
