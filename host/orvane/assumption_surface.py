"""Stand-in for the host's obligation-surface classifier.

Sorts proof obligations by status; the surface is true when it has anything
to report (any obligation at all).
"""
import dataclasses


@dataclasses.dataclass(frozen=True)
class ObligationSurface:
    discharged: tuple
    refuted: tuple
    undischarged: tuple
    assumed: tuple

    def __bool__(self):
        return bool(self.discharged or self.refuted or self.undischarged or self.assumed)

    @property
    def total(self):
        return len(self.discharged) + len(self.refuted) + len(self.undischarged) + len(self.assumed)

    def as_dict(self):
        return {
            "total": self.total,
            "discharged": list(self.discharged),
            "refuted": list(self.refuted),
            "undischarged": list(self.undischarged),
            "assumed": list(self.assumed),
            "fully_discharged": self.total > 0 and len(self.discharged) == self.total,
        }


def classify_verification_output(obligations):
    groups = {"discharged": [], "refuted": [], "undischarged": [], "assumed": []}
    for ob in obligations:
        status = getattr(ob, "status", "assumed")
        groups.get(status, groups["assumed"]).append(ob.property_name)
    return ObligationSurface(**{k: tuple(v) for k, v in groups.items()})
