"""Harness of the combinational-run tests: an iteration bundle on disk, a
proposal, an observer that keeps its events, and a private learning store.

The store fixes its root from the home directory when it is first imported,
so private_home points HOME at a private directory before anything imports it.
"""
import dataclasses
import pathlib
import types

from private_home import private_store
from run_harness import Lines, Observer, TClass, rtl  # noqa: F401

import pytest  # noqa: E402

from orvane.sec.closed_loop import obligation_gate  # noqa: E402
from orvane.sec.sec_verify import verify_sec_fn  # noqa: E402


def proposal(value=TClass.RESTRUCTURE, claimed=-12.5):
    return types.SimpleNamespace(transformation_class=value, claimed_area_delta_pct=claimed)


# The gold: a block of two outputs. Every gate below keeps its ports.
GOLD = rtl("""
    module blk(input [7:0] a, input [7:0] b, output [7:0] y, output [8:0] s);
      wire [7:0] t = a & b;
      assign y = t;
      assign s = a + b;
    endmodule
""")
PORTS = [{"name": "a", "direction": "input", "width": 8}, {"name": "b", "direction": "input", "width": 8},
         {"name": "y", "direction": "output", "width": 8}, {"name": "s", "direction": "output", "width": 9}]
# Equivalent, and Yosys proves it.
GATE_OK = rtl("""
    module blk_gate(input [7:0] a, input [7:0] b, output [7:0] y, output [8:0] s);
      assign y = b & a;
      assign s = b + a;
    endmodule
""")
# Equivalent, but its wire t (a name the gold also uses) carries another
# function, so Yosys's equivalence passes leave that pair unproven.
GATE_OPAQUE = rtl("""
    module blk_gate(input [7:0] a, input [7:0] b, output [7:0] y, output [8:0] s);
      wire [7:0] t = ~(a & b);
      assign y = ~t;
      assign s = b + a;
    endmodule
""")
# Not equivalent (s is off by one); Yosys is inconclusive on it.
GATE_BAD = rtl("""
    module blk_gate(input [7:0] a, input [7:0] b, output [7:0] y, output [8:0] s);
      wire [7:0] t = ~(a & b);
      assign y = ~t;
      assign s = a + b + 9'd1;
    endmodule
""")
# Not equivalent, with arithmetic the Lean hint looks at (a product where
# the gold has a sum).
GATE_BAD_MUL = rtl("""
    module blk_gate(input [7:0] a, input [7:0] b, output [7:0] y, output [8:0] s);
      assign y = a & b;
      assign s = a * b;
    endmodule
""")
# Equivalent, with a shift the Lean hint looks at; Yosys is inconclusive as
# for GATE_OPAQUE.
GATE_OPAQUE_SHIFT = rtl("""
    module blk_gate(input [7:0] a, input [7:0] b, output [7:0] y, output [8:0] s);
      wire [7:0] t = ~(a & b);
      assign y = ~t;
      assign s = (a + b) << 0;
    endmodule
""")

# Two outputs of one width, for the port-order cases. A gate that keeps the
# gold's module name cannot be read beside it, so Yosys is inconclusive.
PAIR_GOLD = rtl("""
    module pair(input [3:0] a, input [3:0] b, output [3:0] x, output [3:0] y);
      assign x = a + b;
      assign y = a & b;
    endmodule
""")
PAIR_PORTS = [{"name": "a", "direction": "input", "width": 4}, {"name": "b", "direction": "input", "width": 4},
              {"name": "x", "direction": "output", "width": 4}, {"name": "y", "direction": "output", "width": 4}]
# Outputs declared in swapped order and their functions swapped with them:
# by position it matches the gold, by name x and y are exchanged.
PAIR_SWAPPED = rtl("""
    module pair(input [3:0] a, input [3:0] b, output [3:0] y, output [3:0] x);
      assign y = a + b;
      assign x = a & b;
    endmodule
""")
# Inputs and outputs declared in another order, every named port right.
PAIR_REORDERED = rtl("""
    module pair(input [3:0] b, input [3:0] a, output [3:0] y, output [3:0] x);
      assign x = b + a;
      assign y = b & a;
    endmodule
""")


@dataclasses.dataclass
class Bundle:
    root: pathlib.Path
    inputs: pathlib.Path
    path: pathlib.Path
    gold_sv: str
    gold_for_verify: pathlib.Path
    gate_for_verify: pathlib.Path

    @property
    def sec_work(self):
        return self.path / "_sec_work"

    def sig(self):
        return {"gold_sv": self.gold_sv, "gate_v": "gate.v"}


def make_bundle(root, gold_text, gate_text, *, gold_sv="gold.v", verify_gate_text=None, sec_work=False):
    """An iteration bundle as the host leaves it before the run.

    With `verify_gate_text` the engines after Yosys see another gate than the
    bundle's gate.v (as an elaborated copy would be).
    """
    root = pathlib.Path(root)
    inputs, bundle = root / "inputs", root / "iter_0_bundle"
    inputs.mkdir(parents=True, exist_ok=True)
    bundle.mkdir(parents=True, exist_ok=True)
    (inputs / gold_sv).write_text(gold_text)
    (bundle / gold_sv).write_text(gold_text)
    (bundle / "gate.v").write_text(gate_text)
    gate_for_verify = bundle / "gate.v"
    if verify_gate_text is not None:
        (bundle / "_elab").mkdir(exist_ok=True)
        gate_for_verify = bundle / "_elab" / "gate_elab.v"
        gate_for_verify.write_text(verify_gate_text)
    if sec_work:
        (bundle / "_sec_work").mkdir(exist_ok=True)
    return Bundle(root, inputs, bundle, gold_sv, bundle / gold_sv, gate_for_verify)


def run_args(b, **over):
    """The run's nineteen keywords for bundle `b`, with overrides."""
    args = dict(sig=b.sig(), iter_bundle=b.path, inputs_dir=b.inputs, gold_for_verify=b.gold_for_verify,
                gate_for_verify=b.gate_for_verify, gold_module="blk", gate_module="blk_gate", deps_for_verify=[],
                timeout_sec=60, bound=12, ports=PORTS, iteration_index=3, parent_run_id="run-7",
                proposal=proposal(), gold_cells_pre=100, gate_cells_pre=87, obs=Observer(),
                verify_sec_fn=verify_sec_fn, log_fn=None)
    args.update(over)
    return args


@pytest.fixture
def store(tmp_path, monkeypatch):
    """A private, empty learning store without its remote mirror; returns its root."""
    return private_store(tmp_path, monkeypatch)


@pytest.fixture
def comb(ps, tmp_path, store):
    """comb(gold, gate, **run overrides) -> (result, observer, lines, bundle)."""
    def run(gold_text, gate_text, *, bundle=None, **over):
        b = bundle or make_bundle(tmp_path / "case", gold_text, gate_text)
        lines = Lines()
        over.setdefault("log_fn", lines)
        args = run_args(b, **over)
        result = ps.run_comb_prover_verification(**args)
        return result, args["obs"], lines, b
    return run


@pytest.fixture
def assumption():
    """assumption(property, label, detail): an open assumption the gate will see, cleared afterwards."""
    made = []

    def add(property_name, label="bridge_inv", detail="assumed, not proved"):
        obligation_gate.assume(property_name, label, detail)
        made.append(property_name)

    yield add
    for p in made:
        obligation_gate.clear_assumptions(p)


@pytest.fixture
def prover(monkeypatch):
    """prover(proved=, refuted=, method=, ...): the Yosys step answers with this result."""
    from orvane.sec.closed_loop import comb_prover

    calls = []

    def install(*, proved=False, refuted=False, method="comb_prover", proven_cells=0, detail="scripted"):
        res = comb_prover.CombProverResult(proved, refuted, proven_cells, 0, 0.01, method, detail)

        def fake(**kwargs):
            calls.append(kwargs)
            return res

        monkeypatch.setattr(comb_prover, "verify_combo_equiv", fake)
        return calls

    return install


class FakeSec:
    """A host check answering with fixed counts, or raising; records its calls."""

    def __init__(self, proved=0, refuted=0, raises=None):
        self.proved, self.refuted, self.raises = proved, refuted, raises
        self.calls = []

    def __call__(self, **kwargs):
        self.calls.append(kwargs)
        if self.raises is not None:
            raise self.raises
        return types.SimpleNamespace(proved=self.proved, refuted=self.refuted, unknown=0,
                                     property_verdicts={})
