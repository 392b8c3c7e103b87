"""Stand-in for the host's primer renderer.

A block signature may declare invariants the customer already relies on
(`formal_invariants_primer`). `render_primer_to_procedural_assume_block`
turns one of them into a procedural assume block in the form yosys and EBMC
read (an immediate `assume` inside `always @(*)`, guarded so that it applies
only while the reset is released). An entry with an empty expression renders
as the empty text.
"""
import re

__all__ = ["render_primer_to_procedural_assume_block"]

_NOT_IDENT = re.compile(r"[^A-Za-z0-9_]")


def _label(name):
    label = _NOT_IDENT.sub("_", str(name)) or "primer"
    if label[0].isdigit():
        label = "p_" + label
    return label


def render_primer_to_procedural_assume_block(*, name, kind, expr, reset_port, reset_active_low):
    expr = str(expr).strip()
    if not expr:
        return ""
    label = _label(name)
    # The kind goes into a line comment: one line, whatever it holds.
    kind_text = " ".join(str(kind).split())
    comment = "  // primer %s%s\n" % (label, " (%s)" % kind_text if kind_text else "")
    guard = ""
    if reset_port:
        guard = "if (%s%s) " % ("" if reset_active_low else "!", reset_port)
    return "%s  always @(*) begin\n    %s%s_assume : assume (%s);\n  end\n" % (comment, guard, label, expr)
