"""The feedback on earlier attempts."""
import pytest

from orvane.sec.closed_loop.brief_builder import _format_prior_attempts as fmt


def test_the_first_five_are_reported_as_failures():
    attempts = [{"outcome": "accepted", "outcome_reason": "r%d" % i, "claimed_area_delta_pct": -2.5 * i}
                for i in range(7)]
    assert fmt(attempts) == "\n".join("%d. Claimed %r%% but FAILED: r%d" % (i + 1, -2.5 * i, i) for i in range(5))
    assert fmt(attempts=attempts[:1]) == "1. Claimed -0.0% but FAILED: r0"


@pytest.mark.parametrize("entry,line", [
    ({}, "1. Claimed 0% but FAILED: unknown"),
    ({"claimed_area_delta_pct": None, "outcome_reason": ""}, "1. Claimed None% but FAILED: "),
    ({"claimed_area_delta_pct": 1e-05}, "1. Claimed 1e-05% but FAILED: unknown"),
    ({"claimed_area_delta_pct": -15}, "1. Claimed -15% but FAILED: unknown"),
    ({"outcome_reason": "x" * 400}, "1. Claimed 0% but FAILED: " + "x" * 150),
    ({"outcome_reason": "\u2014" * 151 + "!"}, "1. Claimed 0% but FAILED: " + "\u2014" * 150),
    ({"outcome_reason": ["a", "b"]}, "1. Claimed 0% but FAILED: ['a', 'b']"),
])
def test_entries(entry, line):
    assert fmt([entry]) == line


def test_nothing_to_report():
    assert fmt([]) == ""


@pytest.mark.parametrize("attempts,error", [
    (None, TypeError), ((), TypeError), ([3], AttributeError), ([{"outcome_reason": None}], TypeError),
    ([{"outcome_reason": 5}], TypeError),
])
def test_errors(attempts, error):
    with pytest.raises(error):
        fmt(attempts)


def test_a_mapping_that_is_not_a_dict_is_read_through_get():
    class Outcome:
        def get(self, key, default):
            return {"outcome_reason": "from get"}.get(key, default)

    assert fmt([Outcome()]) == "1. Claimed 0% but FAILED: from get"
