"""The verdict classifier stand-in: fails closed."""
import pytest

from orvane.verdict_invariants import classify_property_verdicts as classify


@pytest.mark.parametrize("verdicts, counts, status, reason", [
    ({"p": "PROVED", "q": "proved"}, (2, 0, 0), "proved", "all_proved"),
    ({"p": "PROVED", "q": "REFUTED"}, (1, 0, 0), "refuted", "refuted_property"),
    ({"p": "PROVED"}, (1, 1, 0), "refuted", "refuted_count"),
    ({}, (0, 0, 0), "inconclusive", "no_properties"),
    (None, (3, 0, 0), "inconclusive", "no_properties"),
    (None, (0, 2, 0), "refuted", "refuted_count"),
    ({"p": "PROVED"}, (1, 0, 1), "inconclusive", "unproved_properties"),
    ({"p": "INCONCLUSIVE"}, (0, 0, 0), "inconclusive", "unproved_properties"),
    ({"p": "timeout_or_error"}, (0, 0, 0), "inconclusive", "unproved_properties"),
    ({"p": None}, (0, 0, 0), "inconclusive", "unproved_properties"),
])
def test_classification(verdicts, counts, status, reason):
    c = classify(verdicts, aggregate_proved=counts[0], aggregate_refuted=counts[1], aggregate_unknown=counts[2])
    assert (c.status, c.reason) == (status, reason)


def test_counts_and_property_lists():
    c = classify({"a": "REFUTED", "b": "INCONCLUSIVE", "c": "PROVED"}, aggregate_proved=True)
    assert (c.proved, c.refuted, c.unknown) == (1, 1, 1)
    assert c.refuted_properties == ("a",) and c.open_properties == ("b",)
