"""Stand-in for the host's root-cause evidence built from an EBMC counterexample."""
import dataclasses

from orvane.sv import counterexample as _cex


@dataclasses.dataclass(frozen=True)
class WaveformRcaEvidence:
    property: str
    failing_cycle: int
    first_divergent_signal: object
    first_divergent_cycle: object
    divergent_signals: tuple       # ports whose gold and gate values differ at the divergence
    top_signals_at_divergence: dict  # top-module inputs and outputs (no dotted name) then, decimal text
    trace_cycles: int

    def to_dict(self):
        d = dataclasses.asdict(self)
        d["divergent_signals"] = list(self.divergent_signals)
        d["source"] = "ebmc_counterexample"
        return d


def build_waveform_rca_from_ebmc_result(result):
    blocks = _cex.parse_counterexamples(_cex.trace_text(result))
    if not blocks:
        raise ValueError("no counterexample trace in the EBMC result")
    cex = blocks[0]
    div = _cex.first_divergence(cex, _cex.result_reset(result))
    cycle = div.cycle if div else cex.failing_cycle
    values = cex.at(cycle)
    differing = tuple(port for port, g, t in _cex._pairs(cex)
                      if g in values and t in values and values[g].bits != values[t].bits)
    top = {s: v.decimal for s, v in values.items() if "." not in s}
    return WaveformRcaEvidence(cex.property, cex.failing_cycle, getattr(div, "signal", None),
                               getattr(div, "cycle", None), differing, top, len(cex.cycles()))
