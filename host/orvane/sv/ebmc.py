"""Stand-in for the host's `orvane.sv.ebmc`: one EBMC run on a miter file.

The miter must be self-contained (the one `verify_sec_fn` writes embeds the
gold and gate modules). It is checked without a reset expression, which
suits the combinational miters this entry serves.
"""
from orvane import ebmc as _ebmc

__all__ = ["run_ebmc"]


def run_ebmc(path, *, top_module="sec_miter", bound=20, mode="k_induction", timeout_sec=300):
    """Check the properties of `top_module` in the file at `path`; returns an EbmcResult."""
    return _ebmc.verify([path], top_module=top_module, bound=bound, mode=mode, timeout_sec=timeout_sec)
