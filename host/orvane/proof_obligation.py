"""Stand-in for the host's proof-obligation records and classifier.

A `ProofObligation` is one property the certificate has to account for. Its
status is "discharged" (an engine proved it), "refuted", "undischarged" (the
engine gave no verdict) or "assumed" (taken without proof). Its ledger entry
is the mapping the verification runs store under "proof_obligations".
"""
import dataclasses

STATUSES = ("discharged", "refuted", "undischarged", "assumed")


@dataclasses.dataclass(frozen=True)
class ProofObligation:
    property_name: str
    status: str = "assumed"
    evidence_type: str = "none"
    lean_artifact: object = None
    engine_receipt: object = None
    accepted_invariant_count: int = 0
    assumption_detail: object = None

    @property
    def discharged(self):
        return self.status == "discharged"

    def to_ledger_entry(self):
        return {
            "property": self.property_name,
            "status": self.status,
            "evidence_type": self.evidence_type,
            "lean_artifact": self.lean_artifact,
            "engine_receipt": self.engine_receipt,
            "accepted_invariant_count": self.accepted_invariant_count,
            "assumption_detail": self.assumption_detail,
        }

    @classmethod
    def from_ledger_entry(cls, entry):
        return cls(
            property_name=entry.get("property", "unknown"),
            status=entry.get("status", "assumed"),
            evidence_type=entry.get("evidence_type", "none"),
            lean_artifact=entry.get("lean_artifact"),
            engine_receipt=entry.get("engine_receipt"),
            accepted_invariant_count=entry.get("accepted_invariant_count", 0),
            assumption_detail=entry.get("assumption_detail"),
        )


def classify_obligation(*, property_name, engine_verdict, engine_name):
    """One obligation from an engine's verdict on a property (letter case ignored)."""
    verdict = str(engine_verdict).upper() if engine_verdict is not None else ""
    if verdict == "PROVED":
        return ProofObligation(property_name=property_name, status="discharged", evidence_type="engine_proof",
                               engine_receipt="%s: PROVED" % engine_name)
    if verdict == "REFUTED":
        return ProofObligation(property_name=property_name, status="refuted",
                               evidence_type="engine_counterexample",
                               engine_receipt="%s: REFUTED" % engine_name,
                               assumption_detail="refuted by %s" % engine_name)
    return ProofObligation(property_name=property_name, status="undischarged", evidence_type="none",
                           engine_receipt=None,
                           assumption_detail="no proof from %s (verdict: %s)" % (engine_name, engine_verdict))
