"""Stand-in for the host's counterexample reader and explainer.

Reads the counterexample trace that the `ebmc` command prints after a
REFUTED verdict:

    Counterexample for [<top>.<label>], failing in cycle <K>:
      cycle <c>: <signal> = <W>'b<bits> (<decimal>)

and finds where gold and gate first part: the first cycle, and within it the
first port name (in name order), at which `gold.<port>` and `gate.<port>`
differ in a bit that the gold defines (an x of the gold is a don't-care; an x
of the gate where the gold's bit is 0 or 1 is a difference). Where the report
holds a reset ("Reset: rst_n held at 0 in cycle 0"), cycle 0 does not count:
the miter compares nothing there, and the free initial state may differ;
every later cycle counts, the reset asserted again or not, as the miter
compares there. The model explanation comes from a client that the
caller installs with `set_model_client` (the tests script it); without one
there is no explanation. An explanation counts as grounded only when it names
the first divergent signal that the trace really shows.
"""
import dataclasses
import re

_HEADER = re.compile(r"^Counterexample for \[([^\]]+)\], failing in cycle (\d+):\s*$")
_RESET = re.compile(r"^Reset: (\S+) held at ([01]) in cycle 0\s*$", re.M)
_ROW = re.compile(r"^\s+cycle (\d+): (\S+) = (\d+)'b([01xXzZ]+) \(([^)]*)\)\s*$")

_client = None


def set_model_client(client):
    """Install the model client: a callable (prompt, timeout_sec) -> reply text, or None."""
    global _client
    _client = client


@dataclasses.dataclass(frozen=True)
class TraceValue:
    cycle: int
    signal: str
    width: int
    bits: str
    decimal: str


@dataclasses.dataclass(frozen=True)
class Counterexample:
    property: str
    failing_cycle: int
    rows: tuple  # TraceValue, in trace order

    def signals(self):
        seen = []
        for r in self.rows:
            if r.signal not in seen:
                seen.append(r.signal)
        return seen

    def at(self, cycle):
        return {r.signal: r for r in self.rows if r.cycle == cycle}

    def cycles(self):
        return sorted({r.cycle for r in self.rows})


@dataclasses.dataclass(frozen=True)
class Divergence:
    signal: str
    cycle: int
    gold: TraceValue
    gate: TraceValue


def parse_counterexamples(text):
    """Every counterexample block of an ebmc report, in report order."""
    out, current = [], None
    for line in str(text or "").splitlines():
        m = _HEADER.match(line)
        if m:
            current = [m.group(1), int(m.group(2)), []]
            out.append(current)
            continue
        if current is not None:
            r = _ROW.match(line)
            if r:
                current[2].append(TraceValue(int(r.group(1)), r.group(2), int(r.group(3)), r.group(4).lower(),
                                             r.group(5)))
            else:
                current = None
    return [Counterexample(p, k, tuple(rows)) for p, k, rows in out]


def reset_of(*texts):
    """(signal, active value) of the report's reset, or None."""
    for t in texts:
        m = _RESET.search(str(t or ""))
        if m:
            return m.group(1), m.group(2)
    return None


def result_reset(result):
    return reset_of(getattr(result, "stdout", ""), getattr(result, "counterexample", ""))


def trace_text(result):
    """The counterexample text of an EBMC result: its `counterexample`, else its standard output."""
    cex = getattr(result, "counterexample", None)
    if cex and "Counterexample for [" in str(cex):
        return str(cex)
    return str(getattr(result, "stdout", "") or "")


def _pairs(cex):
    """(port, gold signal, gate signal) for every port seen on both sides."""
    names = cex.signals()
    out = []
    for s in sorted(names):
        if s.startswith("gold."):
            port = s[len("gold."):]
            if "gate." + port in names:
                out.append((port, s, "gate." + port))
    return out


def _differs(gold_bits, gate_bits):
    """True when some bit the gold defines (0 or 1) is another value in the gate."""
    if len(gold_bits) != len(gate_bits):
        return gold_bits != gate_bits
    return any(g in "01" and t != g for g, t in zip(gold_bits, gate_bits))


def first_divergence(cex, reset=None):
    pairs = _pairs(cex)
    for cycle in cex.cycles():
        values = cex.at(cycle)
        if reset and cycle == 0:
            continue
        for port, g, t in pairs:
            if g in values and t in values and _differs(values[g].bits, values[t].bits):
                return Divergence(port, cycle, values[g], values[t])
    return None


@dataclasses.dataclass(frozen=True)
class CexExplanation:
    explanation: str
    grounded: bool
    first_divergent_signal: object = None
    first_divergent_cycle: object = None
    error: str = ""


def _prompt(spec_context, cex, div):
    lines = ["You explain why a formal equivalence check failed.", "Context: " + spec_context,
             "Property %s fails in cycle %d." % (cex.property, cex.failing_cycle), "Trace:"]
    lines += ["  cycle %d: %s = %s" % (r.cycle, r.signal, r.decimal) for r in cex.rows]
    if div:
        lines.append("Gold and gate first differ on %s in cycle %d." % (div.signal, div.cycle))
    lines.append("Explain the divergence in two or three sentences, naming the signal and cycle.")
    return "\n".join(lines)


def explain(*, ebmc_stdout="", ebmc_stderr="", counterexample="", spec_context="", timeout_sec=30):
    text = counterexample if "Counterexample for [" in str(counterexample or "") else ebmc_stdout
    blocks = parse_counterexamples(text)
    if not blocks:
        return CexExplanation("", False)
    cex = blocks[0]
    div = first_divergence(cex, reset_of(ebmc_stdout, counterexample))
    if _client is None:
        return CexExplanation("", False, getattr(div, "signal", None), getattr(div, "cycle", None))
    try:
        reply = str(_client(_prompt(spec_context, cex, div), timeout_sec) or "").strip()
    except Exception as e:  # the model is outside help: its failure only costs the explanation
        return CexExplanation("", False, error="%s: %s" % (type(e).__name__, e))
    grounded = bool(div) and re.search(r"(?<![\w.])%s(?!\w)" % re.escape(div.signal), reply) is not None
    return CexExplanation(reply, grounded, getattr(div, "signal", None), getattr(div, "cycle", None))
