"""Stand-in for the host's proposal refinement after a refutation.

When bounded model checking refutes a proposal, the host hands the
counterexample back to the proposer model and asks for a repaired gate.
`refine_proposal_after_refutation` builds that request from the
`CounterexampleFeedback`, asks the host's model client (whose replies a test
scripts with `orvane.model_client.script`) and reads the reply's fenced JSON
proposal:

    ```json
    {"gate_sv": "module ... endmodule", "transformation_class": "...",
     "claimed_area_delta_pct": -12.5, "rationale": "..."}
    ```

Its result has `halt_reason` ("ok" when it has a proposal; else
"llm_error: ...", "parse_failure" or "no_proposals") and `proposals`, at
most `max_proposals` of them. Nothing is checked here: the caller checks a
refined gate before any tool reads it.
"""
import dataclasses
import json
import os
import pathlib
import re

from orvane.model_client import get_client

__all__ = ["CounterexampleFeedback", "RefinedProposal", "RefinementResult", "TransformationClassValue",
           "SYSTEM_PROMPT", "refine_proposal_after_refutation"]

SYSTEM_PROMPT = (
    "You repair a hardware gate module that bounded model checking refuted against its gold module. "
    "Keep the gate's module name and every port. Answer with one fenced json block holding gate_sv, "
    "transformation_class, claimed_area_delta_pct and rationale.")

_FENCE = re.compile(r"```(?:json)?\s*\n(.*?)```", re.S)
_MODULE = re.compile(r"\bmodule\s+([A-Za-z_][A-Za-z0-9_$]*)")
_GOLD_SUFFIXES = (".sv", ".v")
_GOLD_TEXT_CAP = 200_000


@dataclasses.dataclass(frozen=True)
class CounterexampleFeedback:
    refuted_class: object
    refuted_gate_sv: str
    counterexample_summary: str
    ebmc_log_path: str
    refuted_at_property: str
    prior_attempt_index: int
    prior_attempts: tuple = ()

    def __post_init__(self):
        if not isinstance(self.prior_attempts, tuple):
            raise TypeError("prior_attempts must be a tuple, not %s" % type(self.prior_attempts).__name__)


@dataclasses.dataclass(frozen=True)
class TransformationClassValue:
    """The class of a refined proposal, with the `value` the host's enumeration carries."""
    value: str


@dataclasses.dataclass(frozen=True)
class RefinedProposal:
    gate_sv: object
    transformation_class: TransformationClassValue
    claimed_area_delta_pct: object
    rationale: str = ""


@dataclasses.dataclass(frozen=True)
class RefinementResult:
    halt_reason: str
    proposals: tuple = ()
    reply: str = ""


def _class_text(value):
    return getattr(value, "value", value)


def _gold_text(bundle_path, target_module):
    """The source of the file in the inputs directory that defines `target_module` ("" when none)."""
    root = pathlib.Path(os.fspath(bundle_path))
    if not root.is_dir():
        return ""
    for p in sorted(root.iterdir()):
        if p.suffix.lower() not in _GOLD_SUFFIXES or not p.is_file():
            continue
        text = p.read_text(errors="replace")[:_GOLD_TEXT_CAP]
        if target_module in _MODULE.findall(text):
            return text
    return ""


def _user_prompt(gold, feedback):
    parts = ["Gold module:", gold or "(not available)", "",
             "Refuted gate (transformation class %s):" % _class_text(feedback.refuted_class),
             feedback.refuted_gate_sv, "",
             "Refuted property: %s" % feedback.refuted_at_property,
             "Counterexample:", feedback.counterexample_summary]
    for i, prior in enumerate(feedback.prior_attempts):
        parts += ["", "Earlier refuted attempt %d (class %s):" % (i + 1, _class_text(prior.refuted_class)),
                  prior.counterexample_summary]
    return "\n".join(parts)


def _parse(reply):
    m = _FENCE.search(reply)
    if not m:
        return None
    try:
        data = json.loads(m.group(1))
    except ValueError:
        return None
    return data if isinstance(data, dict) else None


def refine_proposal_after_refutation(*, bundle_path, target_module, feedback, model, max_proposals=1,
                                     timeout_sec=120):
    """Ask the proposer for a repaired gate; returns a RefinementResult."""
    if not isinstance(feedback, CounterexampleFeedback):
        raise TypeError("feedback must be a CounterexampleFeedback, not %s" % type(feedback).__name__)
    client = get_client(model)
    messages = client.format_messages(SYSTEM_PROMPT, _user_prompt(_gold_text(bundle_path, target_module), feedback))
    try:
        response = client.call(messages=messages, timeout=timeout_sec)
    except Exception as e:  # the host's client reports a failed call as its halt reason
        return RefinementResult("llm_error: %s: %s" % (type(e).__name__, e))
    if response.error:
        return RefinementResult("llm_error: %s" % (response.error,))
    reply = response.content or ""
    data = _parse(reply)
    if data is None:
        return RefinementResult("parse_failure", reply=reply)
    if "gate_sv" not in data or max_proposals < 1:
        return RefinementResult("no_proposals", reply=reply)
    proposal = RefinedProposal(
        gate_sv=data["gate_sv"],
        transformation_class=TransformationClassValue(str(data.get("transformation_class",
                                                                   _class_text(feedback.refuted_class)))),
        claimed_area_delta_pct=data.get("claimed_area_delta_pct", 0.0),
        rationale=str(data.get("rationale", "")))
    return RefinementResult("ok", (proposal,), reply)
