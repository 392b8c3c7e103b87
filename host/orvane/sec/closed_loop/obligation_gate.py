"""Stand-in for the host's obligation gate.

Every acceptance of a proved equivalence passes through `gate_acceptance`,
which answers (accepted, obligation). It accepts only a "PROVED" verdict from
an engine it knows as a complete proof engine, and only when the proof of that
property rests on no unproven assumption. Assumptions are registered by the
code that makes them (an injected bridge invariant, a constraint the engine
was run under) with `assume`, and cleared with `discharge` once proved; an
open one makes the gate refuse, with the assumption named in the obligation's
`assumption_detail`. The gate never raises on a refusal.

`obligations_to_ledger` turns the obligations into their ledger entries.
"""
import threading

from orvane.proof_obligation import ProofObligation

__all__ = ["PROOF_ENGINES", "gate_acceptance", "obligations_to_ledger", "assume", "discharge",
           "clear_assumptions", "open_assumptions"]

# Engines whose PROVED verdict is a complete equivalence proof, with the
# evidence type their obligation carries.
PROOF_ENGINES = {
    "yosys_ebmc_combo": "dual_engine_proof",
    "yosys_dual_engine": "engine_proof",
    "comb_prover_induct": "engine_proof",
    "ebmc_kinduction": "engine_proof",
    "ebmc_bmc": "bounded_proof",
    "abc_dsec": "engine_proof",
    "acl2_discharge": "algebraic_proof",
}

_lock = threading.Lock()
_open = {}  # property name -> {label: detail}


def _check_text(value, name):
    if not isinstance(value, str):
        raise TypeError("%s must be str, got %s" % (name, type(value).__name__))
    if not value:
        raise ValueError("%s must not be empty" % name)


def assume(property_name, label, detail=""):
    """Record that the proof of `property_name` rests on an unproven assumption."""
    _check_text(property_name, "property_name")
    _check_text(label, "label")
    with _lock:
        _open.setdefault(property_name, {})[label] = str(detail or "")


def discharge(property_name, label):
    """The assumption `label` of `property_name` is proved; it no longer blocks."""
    with _lock:
        labels = _open.get(property_name)
        if labels is not None:
            labels.pop(label, None)
            if not labels:
                del _open[property_name]


def clear_assumptions(property_name=None):
    """Forget the open assumptions of one property, or of all."""
    with _lock:
        if property_name is None:
            _open.clear()
        else:
            _open.pop(property_name, None)


def open_assumptions(property_name):
    """The open assumptions of a property: a new {label: detail} mapping."""
    with _lock:
        return dict(_open.get(property_name, {}))


def gate_acceptance(*, property_name, engine_verdict="PROVED", engine_name):
    """(accepted, ProofObligation) for one proved property."""
    _check_text(property_name, "property_name")
    _check_text(engine_name, "engine_name")
    verdict = str(engine_verdict).upper() if engine_verdict is not None else ""
    if verdict != "PROVED":
        status = "refuted" if verdict == "REFUTED" else "undischarged"
        return False, ProofObligation(
            property_name=property_name, status=status, evidence_type="none",
            engine_receipt="%s: %s" % (engine_name, engine_verdict),
            assumption_detail="engine verdict %r is not a proof" % (engine_verdict,))
    evidence = PROOF_ENGINES.get(engine_name)
    if evidence is None:
        return False, ProofObligation(
            property_name=property_name, status="undischarged", evidence_type="none",
            engine_receipt="%s: PROVED" % engine_name,
            assumption_detail="%s is not a recognised proof engine" % engine_name)
    pending = open_assumptions(property_name)
    if pending:
        named = "; ".join(("%s (%s)" % (label, detail)) if detail else label
                          for label, detail in sorted(pending.items()))
        return False, ProofObligation(
            property_name=property_name, status="assumed", evidence_type=evidence,
            engine_receipt="%s: PROVED" % engine_name,
            assumption_detail="proof rests on unproven assumption(s): " + named)
    return True, ProofObligation(property_name=property_name, status="discharged", evidence_type=evidence,
                                 engine_receipt="%s: PROVED" % engine_name)


def obligations_to_ledger(obligations):
    """The ledger entries of the obligations, in their order (a new list)."""
    if obligations is None:
        return []
    return [ob.to_ledger_entry() for ob in obligations]
