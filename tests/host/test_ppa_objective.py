"""The PPA objective stand-in."""
import pytest

from orvane.ppa_objective import PROFILES, load_objective


@pytest.mark.parametrize("env, profile", [(None, "area"), ("", "area"), (" power ", "power"),
                                          ("balanced", "balanced")])
def test_active_profile(monkeypatch, env, profile):
    if env is None:
        monkeypatch.delenv("ORVANE_PPA_PROFILE", raising=False)
    else:
        monkeypatch.setenv("ORVANE_PPA_PROFILE", env)
    obj = load_objective()
    assert obj.profile == profile and obj.as_dict()["profile"] == profile


def test_unknown_profile(monkeypatch):
    monkeypatch.setenv("ORVANE_PPA_PROFILE", "speed")
    with pytest.raises(ValueError, match="unknown PPA profile 'speed'"):
        load_objective()


@pytest.mark.parametrize("profile, area, toggle, timing, win", [
    ("area", -10.0, None, None, True),
    ("area", 0.0, None, None, False),
    ("area", -10.0, 25.0, None, False),   # beyond the toggle-growth limit
    ("area", -10.0, None, 6.0, False),    # beyond the timing-growth limit
    ("power", -5.0, 1.0, None, False),    # the power profile allows no toggle growth
    ("power", 5.0, -20.0, 0.0, True),
    ("balanced", -10.0, 8.0, 0.0, True),
    ("balanced", -4.0, 8.0, 0.0, False),
    ("area", None, None, None, False),
])
def test_is_win(profile, area, toggle, timing, win):
    assert PROFILES[profile].is_win(area_delta_pct=area, toggle_delta_pct=toggle, timing_delta_pct=timing) is win
