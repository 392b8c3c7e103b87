"""Stand-in for the host's shared verdict classifier.

Weighs per-property verdicts against the aggregate counts of an engine run
and fails closed: a run counts as proved only when it has per-property
verdicts and every one of them is a proof, with no refuted or unknown count
beside them; one refutation, in the map or in the counts, makes it refuted.
"""
import dataclasses

_PROVED = "PROVED"
_REFUTED = "REFUTED"


@dataclasses.dataclass(frozen=True)
class VerdictClassification:
    status: str       # "proved", "refuted" or "inconclusive"
    reason: str       # "all_proved", "refuted_property", "refuted_count", "no_properties", "unproved_properties"
    proved: int = 0
    refuted: int = 0
    unknown: int = 0
    refuted_properties: tuple = ()
    open_properties: tuple = ()


def _count(value):
    if value is None or value is False:
        return 0
    if value is True:
        return 1
    try:
        return max(0, int(value))
    except (TypeError, ValueError):
        return 0


def classify_property_verdicts(verdicts, aggregate_proved=0, aggregate_refuted=0, aggregate_unknown=0):
    items = list(verdicts.items()) if hasattr(verdicts, "items") else []
    refuted = tuple(name for name, v in items if str(v).upper() == _REFUTED)
    open_props = tuple(name for name, v in items if str(v).upper() not in (_PROVED, _REFUTED))
    n_proved = sum(1 for _, v in items if str(v).upper() == _PROVED)
    agg_p, agg_r, agg_u = _count(aggregate_proved), _count(aggregate_refuted), _count(aggregate_unknown)
    counts = dict(proved=max(n_proved, agg_p), refuted=max(len(refuted), agg_r),
                  unknown=max(len(open_props), agg_u))

    def result(status, reason):
        return VerdictClassification(status, reason, refuted_properties=refuted, open_properties=open_props, **counts)

    if refuted:
        return result("refuted", "refuted_property")
    if agg_r:
        return result("refuted", "refuted_count")
    if not items:
        return result("inconclusive", "no_properties")
    if open_props or agg_u:
        return result("inconclusive", "unproved_properties")
    return result("proved", "all_proved")
