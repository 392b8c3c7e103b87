"""Fixtures of the bridge-invariant generator tests: iteration bundles whose
miter the host's equivalence check really wrote, a scripted model client and
model replies."""
import importlib
import json
import pathlib
import shutil

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
SEQ = REPO / "examples" / "seq"
TARGET = "sec_miter.full_match"


def port(name, direction="input", width=1):
    return {"name": name, "direction": direction, "width": width}


# gold file, gate file, gold module, gate module, ports, reset port, active low
PAIRS = {
    # Equivalent, but k-induction alone cannot close it; "gold.up + gate.down
    # == 4'd15" can.
    "updown": ("updown_gold.v", "updown_gate.v", "updown_gold", "updown_gate",
               [port("clk"), port("rst_n"), port("tc", "output")], "rst_n", True),
    # Not equivalent: the outputs first differ in cycle 14.
    "late14": ("late14_gold.v", "late14_gate.v", "late14_gold", "late14_gate",
               [port("clk"), port("rst_n"), port("q", "output", 5)], "rst_n", True),
    # Equivalent, with an active-high reset.
    "counter_hi": ("counter_hi_gold.v", "counter_hi_gate.v", "counter_hi_gold", "counter_hi_gate",
                   [port("clk"), port("rst"), port("en"), port("q", "output", 4)], "rst", False),
}

TRUE_BRIDGE = "gold.up + gate.down == 4'd15"
# Not an invariant of the pair (the sum is 15 in every reachable state), yet
# consistent with both next-state functions, so it rules nothing out that
# would let the induction step close.
FALSE_BRIDGE = "gold.up + gate.down == 4'd0"


@pytest.fixture
def ih():
    return importlib.import_module("orvane.sec.closed_loop._induct_hints")


@pytest.fixture
def make_bundle(tmp_path):
    """An iteration bundle for one of PAIRS: signature.json, the gold copy,
    gate.v and the miter that verify_sec_fn writes into _sec_work (after one
    real k-induction run, which leaves the property open for "updown")."""
    from orvane.sec.sec_verify import verify_sec_fn

    def make(pair="updown", name="iter_0_bundle", **sig_changes):
        gold, gate, gm, tm, ports, reset, low = PAIRS[pair]
        b = tmp_path / name
        b.mkdir()
        shutil.copy(SEQ / gold, b / gold)
        shutil.copy(SEQ / gate, b / "gate.v")
        verify_sec_fn(str(b / gold), str(b / "gate.v"), gm, tm, ports, mode="k_induction", bound=4,
                      clock_port="clk", reset_port=reset, reset_active_low=low,
                      work_dir=str(b / "_sec_work"), timeout_sec=60)
        sig = {"gold_sv": gold, "gate_v": "gate.v", "target_module": gm, "gate_module": tm,
               "clock_port": "clk", "reset_port": reset, "reset_active_low": low, "ports": ports}
        sig.update(sig_changes)
        sig = {k: v for k, v in sig.items() if v is not DROP}
        (b / "signature.json").write_text(json.dumps(sig, indent=2))
        return b

    return make


class _Drop:
    def __repr__(self):
        return "DROP"


DROP = _Drop()  # a signature key to leave out


@pytest.fixture
def target():
    from orvane.sec.closed_loop._miter_inject import InjectionTarget
    return InjectionTarget(miter_module_name="sec_miter", clock_signal="clk", reset_disable_expr="!rst_n")


def reply(label="inv_sum", expr=TRUE_BRIDGE, rationale="the counters move in step", *, tag="json"):
    """A model reply holding one fenced JSON candidate."""
    body = json.dumps({"label": label, "sv_expression": expr, "rationale": rationale}, indent=2)
    return "Here it is.\n```%s\n%s\n```\n" % (tag, body)


@pytest.fixture
def model():
    """The host's model client stand-in, scripted per test and reset after."""
    import orvane.model_client as mc
    mc.reset()
    yield mc
    mc.reset()


@pytest.fixture
def events():
    import orvane.observe
    with orvane.observe.capture() as box:
        yield box
