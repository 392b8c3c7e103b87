"""Stand-in for the host's PPA objective.

The active objective is chosen by the environment variable ORVANE_PPA_PROFILE
("area" when unset or empty). `is_win` weighs the measured deltas (percent,
negative means smaller, slower or quieter is positive) under the profile.
"""
import dataclasses
import os


@dataclasses.dataclass(frozen=True)
class PpaObjective:
    profile: str
    area_weight: float
    power_weight: float
    timing_weight: float
    max_toggle_growth_pct: float
    max_timing_growth_pct: float

    def as_dict(self):
        return dataclasses.asdict(self)

    def is_win(self, *, area_delta_pct, toggle_delta_pct=None, timing_delta_pct=None):
        """True when the weighted change is an improvement within the growth limits."""
        if area_delta_pct is None:
            return False
        toggle = 0.0 if toggle_delta_pct is None else float(toggle_delta_pct)
        timing = 0.0 if timing_delta_pct is None else float(timing_delta_pct)
        if toggle > self.max_toggle_growth_pct or timing > self.max_timing_growth_pct:
            return False
        score = (self.area_weight * float(area_delta_pct) + self.power_weight * toggle
                 + self.timing_weight * timing)
        return score < 0.0


PROFILES = {
    "area": PpaObjective("area", 1.0, 0.0, 0.0, 20.0, 5.0),
    "power": PpaObjective("power", 0.3, 0.7, 0.0, 0.0, 5.0),
    "balanced": PpaObjective("balanced", 0.5, 0.3, 0.2, 10.0, 5.0),
}


def load_objective():
    name = os.environ.get("ORVANE_PPA_PROFILE", "").strip() or "area"
    try:
        return PROFILES[name]
    except KeyError:
        raise ValueError("unknown PPA profile %r (known: %s)" % (name, ", ".join(PROFILES))) from None
