"""_metric_lineage: the PPA objective for the certificate and the area entries."""
import pytest

from orvane import ppa_objective
from orvane.sec.closed_loop import _metric_lineage as L

KEYS = ["iteration_index", "metric_kind", "source", "units", "input_artifact", "policy_objective", "gold_cells",
        "gate_cells", "area_delta_pct", "unavailable_reason"]
COND = {"source_label": "yosys + abc (liberty: cells.lib)"}
REASON = "requires measured gold_cells and gate_cells"


def areas(accepted, conditions=COND):
    return L.build_area_metric_summaries(accepted=accepted, conditions=conditions, bundle_path="b.tar",
                                         policy_objective="power")


@pytest.mark.parametrize("profile", ["", "area", "power", "balanced"])
def test_objective_and_profile(monkeypatch, profile):
    monkeypatch.setenv("ORVANE_PPA_PROFILE", profile)
    payload, name = L.load_cert_ppa_objective()
    assert name == (profile or "area")
    assert payload == ppa_objective.load_objective().as_dict() and payload["profile"] == name


def test_objective_errors_pass_through(monkeypatch):
    monkeypatch.setenv("ORVANE_PPA_PROFILE", "speed")
    with pytest.raises(ValueError, match="unknown PPA profile"):
        L.load_cert_ppa_objective()

    class NoProfile:
        def as_dict(self):
            return {"weights": {}}
    monkeypatch.setattr(L, "load_objective", lambda: NoProfile())
    with pytest.raises(KeyError) as e:
        L.load_cert_ppa_objective()
    assert e.value.args == ("profile",)
    with pytest.raises(TypeError):
        L.load_cert_ppa_objective(1)


@pytest.mark.parametrize("gold, gate, delta", [
    (100, 90, -10.0), (3, 2, -33.33), (7, 8, 14.29), (10, 0, -100.0),
    (32, 33, 3.12), (32, 35, 9.38), (5, 5, 0.0),
    (0, 4, None), (None, 4, None), (-5, 4, None), (4, None, None),
])
def test_area_delta(gold, gate, delta):
    (e,) = areas([{"iteration_index": 3, "gold_cells": gold, "gate_cells": gate}])
    assert list(e) == KEYS
    assert e == {"iteration_index": 3, "metric_kind": "cell_count", "source": COND["source_label"],
                 "units": "cells", "input_artifact": "b.tar", "policy_objective": "power", "gold_cells": gold,
                 "gate_cells": gate, "area_delta_pct": delta, "unavailable_reason": None if delta is not None
                 else REASON}
    assert (e["area_delta_pct"] is None) != (e["unavailable_reason"] is None)


def test_absent_keys_and_order():
    out = areas([{}, {"iteration_index": 1, "gold_cells": 2, "gate_cells": 1}])
    assert [e["iteration_index"] for e in out] == [None, 1]
    assert out[0]["gold_cells"] is None and out[0]["unavailable_reason"] == REASON
    assert {(e["source"], e["units"], e["input_artifact"], e["policy_objective"]) for e in out} == {
        (COND["source_label"], "cells", "b.tar", "power")}


def test_empty_list_never_reads_the_conditions():
    assert areas([], conditions={}) == []
    with pytest.raises(KeyError):
        areas([{"gold_cells": 1, "gate_cells": 1}], conditions={})


@pytest.mark.parametrize("kw, name", [
    (dict(accepted=(), conditions=COND, bundle_path="b", policy_objective="p"), "accepted"),
    (dict(accepted=[], conditions=None, bundle_path="b", policy_objective="p"), "conditions"),
    (dict(accepted=[], conditions=COND, bundle_path=None, policy_objective="p"), "bundle_path"),
    (dict(accepted=[], conditions=COND, bundle_path="b", policy_objective=None), "policy_objective"),
])
def test_argument_kinds(kw, name):
    with pytest.raises(TypeError, match=name):
        L.build_area_metric_summaries(**kw)


def test_keywords_only_and_bad_summaries():
    with pytest.raises(TypeError, match="takes 0 positional arguments"):
        L.build_area_metric_summaries([], COND, "b", "p")
    with pytest.raises(TypeError, match="missing 1 required keyword-only argument: 'policy_objective'"):
        L.build_area_metric_summaries(accepted=[], conditions=COND, bundle_path="b")
    with pytest.raises(AttributeError):
        areas(["not a mapping"])
    with pytest.raises(TypeError):
        areas([{"gold_cells": "12", "gate_cells": 3}])
