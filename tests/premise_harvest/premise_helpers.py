"""Shared bits of the assumption-mining tests."""
import json
import pathlib

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE_BUNDLE = REPO / "examples" / "premise"
GOLD = EXAMPLE_BUNDLE / "fifo_ctrl.sv"
GATE_KEEPS = EXAMPLE_BUNDLE / "fifo_ctrl_gate.sv"
GATE_BREAKS = EXAMPLE_BUNDLE / "fifo_ctrl_nofull_gate.sv"
REPLY = (EXAMPLE_BUNDLE / "reply.md").read_text()


def fenced(assertions):
    """A model reply holding `assertions` (list of (id, sva)) as fenced JSON."""
    body = json.dumps({"assertions": [{"id": i, "sva": s} for i, s in assertions]}, indent=2)
    return "Proposals:\n\n```json\n" + body + "\n```\n"


class ScriptedVerify:
    """Stands in for orvane.ebmc.verify: each call takes the next item.

    An item is a verdict word for the injected property ("PROVED",
    "REFUTED", "INCONCLUSIVE"), an exception instance (raised), or a
    callable(files, kwargs) returning a result. Every call is recorded with
    the injected text as it was when the verifier ran.
    """

    def __init__(self, items=()):
        self.items = list(items)
        self.calls = []

    def script(self, *items):
        self.items = list(items)
        self.calls = []

    def __call__(self, files, **kwargs):
        import orvane.ebmc
        text = pathlib.Path(files[0]).read_text()
        self.calls.append({"files": list(files), "kwargs": kwargs, "text": text})
        item = self.items.pop(0)
        if isinstance(item, BaseException):
            raise item
        if callable(item):
            return item(files, kwargs)
        label = kwargs["top_module"] + "." + _label(text)
        cex = "Counterexample for [%s], failing in cycle 3" % label if item == "REFUTED" else None
        return orvane.ebmc.EbmcResult(property_verdicts={label: item}, proved=int(item == "PROVED"),
                                      refuted=int(item == "REFUTED"), unknown=int(item == "INCONCLUSIVE"),
                                      counterexample=cex, stdout="", stderr="")


def _label(text):
    import re
    m = re.search(r"(\w+_check) : assert", text)
    return m.group(1) if m else "no_label"
