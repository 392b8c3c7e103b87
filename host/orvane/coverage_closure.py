"""Stand-in for the host's coverage-closure summary of a certificate.

Counts the per-property verdicts (letter case ignored) and the discharged
obligations; the block is closed only when every property was proved
outright (not with assumptions, not by a single engine) and every obligation
was discharged.
"""
import dataclasses


@dataclasses.dataclass(frozen=True)
class CoverageClosure:
    engine_name: str
    verdict_counts: dict
    properties_total: int
    properties_proved: int
    obligations_total: int
    obligations_discharged: int

    @property
    def closed(self):
        return (self.properties_total > 0 and self.properties_proved == self.properties_total
                and self.obligations_discharged == self.obligations_total)

    def as_dict(self):
        return {
            "engine": self.engine_name,
            "properties_total": self.properties_total,
            "properties_proved": self.properties_proved,
            "verdict_counts": dict(self.verdict_counts),
            "obligations_total": self.obligations_total,
            "obligations_discharged": self.obligations_discharged,
            "closed": self.closed,
        }


def build_coverage_closure(*, property_verdicts, obligations, engine_name):
    counts = {}
    for verdict in property_verdicts.values():
        key = str(verdict).upper()
        counts[key] = counts.get(key, 0) + 1
    obligations = list(obligations or [])
    discharged = sum(1 for ob in obligations if getattr(ob, "status", None) == "discharged")
    return CoverageClosure(engine_name=engine_name, verdict_counts=counts,
                           properties_total=len(property_verdicts), properties_proved=counts.get("PROVED", 0),
                           obligations_total=len(obligations), obligations_discharged=discharged)
