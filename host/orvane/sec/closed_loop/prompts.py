"""Stand-in for the host's prompt library.

The host keeps its model prompts as named texts; `load_prompt(name)` gives the
text of one, or raises FileNotFoundError when the library has no prompt of
that name (the caller then falls back to its built-in text). Tests change the
library through `PROMPTS`.
"""
import errno
import os

PROMPTS = {
    "proposer_system": (
        "You are the proposer of an RTL optimisation loop. You are given a customer's gold "
        "SystemVerilog module and write a gate module that behaves identically on every input "
        "sequence while using fewer cells after synthesis.\n\n"
        "Every proposal is measured with yosys and proved equivalent to the gold by formal "
        "engines before it is accepted; a proposal that changes behaviour is refuted, and one "
        "that is not smaller is rejected.\n\n"
        "Answer with one fenced JSON block holding a list under \"proposals\"; each proposal has "
        "gate_sv (the whole gate module), transformation_class, claimed_area_delta_pct (negative "
        "means smaller) and rationale."
    ),
}


def load_prompt(name):
    """The library's text for `name`; FileNotFoundError when there is none."""
    try:
        return PROMPTS[name]
    except (KeyError, TypeError):
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), "prompts/%s.md" % (name,)) from None
