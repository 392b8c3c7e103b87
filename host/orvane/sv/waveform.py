"""Stand-in for the host's waveform analysis of an EBMC counterexample.

One violation per refuted property whose trace the report carries, each with
the first signal and cycle at which gold and gate part (the failing property
and cycle when the trace shows no gold/gate pair that differs).
"""
import dataclasses

from orvane.sv import counterexample as _cex


@dataclasses.dataclass(frozen=True)
class Violation:
    property: str
    failing_cycle: int
    first_divergent_signal: str
    first_divergent_cycle: int
    gold_value: str = None
    gate_value: str = None


@dataclasses.dataclass(frozen=True)
class WaveformAnalysis:
    violations: list
    signals_observed: list
    cycles: int

    def format_human_readable(self):
        if not self.violations:
            return "No counterexample trace."
        v = self.violations[0]
        text = "Property %s refuted in cycle %d (%d cycles, %d signals observed)." % (
            v.property, v.failing_cycle, self.cycles, len(self.signals_observed))
        if v.gold_value is not None:
            text += " First divergence: %s at cycle %d (gold %s, gate %s)." % (
                v.first_divergent_signal, v.first_divergent_cycle, v.gold_value, v.gate_value)
        else:
            text += " No gold/gate signal pair differs in the trace."
        if len(self.violations) > 1:
            text += " %d more refuted properties." % (len(self.violations) - 1)
        return text


def analyze_from_ebmc_result(result):
    blocks = _cex.parse_counterexamples(_cex.trace_text(result))
    violations, signals = [], []
    for cex in blocks:
        for s in cex.signals():
            if s not in signals:
                signals.append(s)
        div = _cex.first_divergence(cex, _cex.result_reset(result))
        if div:
            violations.append(Violation(cex.property, cex.failing_cycle, div.signal, div.cycle, div.gold.decimal,
                                        div.gate.decimal))
        else:
            violations.append(Violation(cex.property, cex.failing_cycle, cex.property, cex.failing_cycle))
    cycles = len(blocks[0].cycles()) if blocks else 0
    return WaveformAnalysis(violations, signals, cycles)
