"""What the model is told, and how its reply becomes a candidate (or none):
the fixed system prompt, the user prompt with the rejected attempts, the
reply pattern, the label rule and the one-expression rule."""
import hashlib
import json
import re

import pytest

from conftest import TRUE_BRIDGE, reply

SYSTEM_PROMPT = """\
You are an expert in formal hardware verification, specifically Sequential
Equivalence Checking (SEC) via EBMC k-induction. Your task: when k-induction
reports INCONCLUSIVE on an equivalence property between two structurally similar
hardware designs (a "gold" reference and a "gate" implementation), propose a
candidate INDUCTIVE INVARIANT that, once added as `assume property` to the
miter, lets k-induction close.

K-induction starts from arbitrary post-reset states and shows: if the property
holds for k consecutive cycles, it also holds for cycle k+1. The naked output
equality (e.g. `gold.full == gate.full`) often is NOT inductive on its own —
k-induction can pick a state where the gold and gate state registers diverge
(e.g. gold.count = 2, gate.count = 3), and from there the next-cycle equality
fails. The bridge invariant ties the internal state registers together so
k-induction starts from synchronized states.

Your output MUST be a single fenced JSON block with these keys:

```json
{
  "label": "inv_<short_snake_case>",
  "sv_expression": "<a SystemVerilog expression that, when injected as `assume property (...)`, makes k-induction close on the target property>",
  "rationale": "<one short paragraph: why this invariant should hold + why it bridges the gap>"
}
```

Constraints:
* `label` must be a valid SV identifier: `^[a-z][a-z0-9_]*$`.
* `sv_expression` is a Boolean expression over the miter's signals. Use the
  hierarchical names `gold.<signal>` and `gate.<signal>` to refer to internal
  state registers of the two instances. Multiple sub-conditions can be joined
  with `&&`.
* The invariant should be the WEAKEST sufficient bridge — overly strong
  invariants are themselves harder to discharge.
* Do NOT include the `assume property` wrapper, just the expression.
* NO TAUTOLOGY HEDGING. Do NOT include sub-clauses that trivially evaluate
  to `1'b1` (e.g. `cond ? expr : 1'b1`, `expr || 1'b1`, `: 1'b1`). Tautology
  clauses don't constrain anything but make the invariant unreadable AND
  signal proposer-uncertainty about which constraints actually matter. If
  you're unsure whether a clause is needed, OMIT it — k-induction will tell
  you on re-attempt. A clean 4-clause bridge that fails is more useful to
  the customer reading the audit trail than a 12-clause hedged bridge that
  closes by accident. Clean expressions over hedged ones.
* Output ONLY the fenced JSON. No surrounding prose.
"""


def test_system_prompt_is_exact(ih):
    assert ih._SYSTEM_PROMPT == SYSTEM_PROMPT
    assert hashlib.sha256(ih._SYSTEM_PROMPT.encode()).hexdigest() == \
        "89db3f62e39f54a22190f7959348d0d97ba049b68abaa4254ceccacf233d7a56"
    lines = ih._SYSTEM_PROMPT.split("\n")
    assert len(lines) == 44 and lines[-1] == ""  # 43 lines, each ending in a break
    assert lines[:-1].count("") == 4
    assert ih._SYSTEM_PROMPT.count("\u2014") == 3


def test_fenced_pattern_constant(ih):
    assert ih._FENCED_JSON_RE.pattern == "```(?:json)?\\s*\\n(.*?)\\n```"
    assert ih._FENCED_JSON_RE.flags == re.DOTALL | re.UNICODE


class Attempt:
    """Any object with the three attributes the prompt reads."""

    def __init__(self, expr, outcome, trace):
        self.candidate = type("C", (), {"sv_expression": expr})()
        self.new_verdict_reason = outcome
        self.counter_example_text = trace


def prompt(ih, prior=(), sv="full_match: assert (a == b);"):
    return ih._build_user_prompt(gold_sv="module g; endmodule", gate_v="module t; endmodule",
                                 target_property="sec_miter.full_match", target_property_sv=sv,
                                 prior_attempts=list(prior))


def test_user_prompt_without_prior_attempts(ih):
    assert prompt(ih) == (
        "Target INCONCLUSIVE property: `sec_miter.full_match`\n"
        "Property assertion text: full_match: assert (a == b);\n"
        "\n\n"
        "Gold-side SV source:\n```systemverilog\nmodule g; endmodule\n```"
        "\n\n"
        "Gate-side Verilog source:\n```verilog\nmodule t; endmodule\n```"
        "\n\n"
        "Propose the next candidate inductive invariant in the JSON schema specified by the system prompt. "
        "Output ONLY the fenced JSON block.")
    assert prompt(ih, sv="").startswith(
        "Target INCONCLUSIVE property: `sec_miter.full_match`\nProperty assertion text: \n\n\nGold-side")


def test_user_prompt_with_prior_attempts(ih):
    long_trace = "".join(chr(ord("a") + i % 26) for i in range(1000))
    parsed = ih.InductHintsAttempt(ih.InvariantCandidate("gold.a == gate.a", "inv_a", "r"), False,
                                   "INCONCLUSIVE", None)
    unparsed = ih.InductHintsAttempt(ih.InvariantCandidate("<unparsed>", "inv_attempt_1", "LLM response parse failure"),
                                     False, "parse_failure", "not json " * 80)
    text = prompt(ih, [parsed, Attempt("x != y", "REFUTED", long_trace), Attempt("z", "ERROR: e", ""), unparsed])
    tail = text.split("module t; endmodule\n```\n\n", 1)[1]
    assert tail == (
        "Prior attempts (rejected):\n\n"
        "  Attempt 1: `gold.a == gate.a`\n    Outcome: INCONCLUSIVE\n    Trace: no counter-example trace\n\n"
        "  Attempt 2: `x != y`\n    Outcome: REFUTED\n    Trace: " + long_trace[:400] + "\n\n"
        "  Attempt 3: `z`\n    Outcome: ERROR: e\n    Trace: no counter-example trace\n\n"
        "  Attempt 4: `<unparsed>`\n    Outcome: parse_failure\n    Trace: " + ("not json " * 80)[:400] + "\n\n"
        "Strengthen or replace the invariant. The previous attempt(s) did not close k-induction; either it was too "
        "weak, structurally wrong, or referred to non-existent signals.\n\n"
        "Propose the next candidate inductive invariant in the JSON schema specified by the system prompt. "
        "Output ONLY the fenced JSON block.")
    # Labels and rationales are not shown; sources are never cut.
    assert "inv_a" not in text and "LLM response parse failure" not in text


def test_user_prompt_keeps_sources_whole(ih):
    gold = "// " + "\u00e9" * 5000 + "\nmodule g; endmodule"
    text = ih._build_user_prompt(gold_sv=gold, gate_v="", target_property="p", target_property_sv="",
                                 prior_attempts=())
    assert "```systemverilog\n" + gold + "\n```" in text
    assert "```verilog\n\n```" in text


@pytest.mark.parametrize("kwargs,message", [
    (dict(gold_sv=None), "Argument 'gold_sv' has incorrect type (expected str, got NoneType)"),
    (dict(gate_v=b"x"), "Argument 'gate_v' has incorrect type (expected str, got bytes)"),
    (dict(target_property=1, target_property_sv=None),
     "Argument 'target_property' has incorrect type (expected str, got int)"),
    (dict(target_property_sv=None), "Argument 'target_property_sv' has incorrect type (expected str, got NoneType)"),
    (dict(prior_attempts=[object()]), "has no attribute 'candidate'"),
    (dict(extra=1), "_build_user_prompt() got an unexpected keyword argument 'extra'"),
])
def test_user_prompt_argument_errors(ih, kwargs, message):
    args = dict(gold_sv="g", gate_v="t", target_property="p", target_property_sv="", prior_attempts=[])
    args.update(kwargs)
    with pytest.raises((TypeError, AttributeError), match=re.escape(message)):
        ih._build_user_prompt(**args)


def test_user_prompt_is_keyword_only(ih):
    with pytest.raises(TypeError, match=re.escape("_build_user_prompt() takes 0 positional arguments but 1 positional argument")):
        ih._build_user_prompt("g", gate_v="t", target_property="p", target_property_sv="", prior_attempts=[])
    with pytest.raises(TypeError, match="missing 1 required keyword-only argument: 'prior_attempts'"):
        ih._build_user_prompt(gold_sv="g", gate_v="t", target_property="p", target_property_sv="")


def fenced(body, tag="json", before="", after=""):
    return "%s```%s\n%s\n```%s" % (before, tag, body, after)


OBJ = json.dumps({"label": "inv_sum", "sv_expression": TRUE_BRIDGE, "rationale": "why"})


@pytest.mark.parametrize("text", [
    fenced(OBJ),
    fenced(OBJ, tag=""),
    "```json  \n\n\t\n" + OBJ + "\n```",
    fenced(OBJ, before="Sure:\n", after="\nanything after the fence"),
    fenced(json.dumps({"label": "  inv_sum\t", "sv_expression": "\n" + TRUE_BRIDGE + "  ", "rationale": "why",
                       "extra": [1]})),
])
def test_reply_gives_a_candidate(ih, text):
    assert ih._parse_llm_response(text) == ih.InvariantCandidate(TRUE_BRIDGE, "inv_sum", "why", None)


def test_reply_edge_values(ih):
    c = ih._parse_llm_response(fenced(json.dumps({"label": "x", "sv_expression": "gold.a"})))
    assert (c.label, c.sv_expression, c.rationale) == ("x", "gold.a", "")
    assert ih._parse_llm_response(text=reply()).label == "inv_sum"


@pytest.mark.parametrize("text", [
    "no fence at all",
    fenced(OBJ, tag="JSON"),
    fenced(OBJ, tag="jsonc"),
    fenced(""),
    fenced("{not json}"),
    # An earlier listing is what the pattern finds.
    fenced("module m; endmodule", tag="systemverilog") + "\n" + fenced(OBJ),
    fenced("module m; endmodule", tag="") + "\n" + fenced(OBJ),
    # A line break and three backticks inside the JSON cut it short.
    fenced('{"label": "inv_a",\n```\n"sv_expression": "a"}'),
    fenced(json.dumps({"sv_expression": "a"})),
    fenced(json.dumps({"label": "inv_a"})),
    fenced(json.dumps({"label": " \t ", "sv_expression": "a"})),
    fenced(json.dumps({"label": "inv_a", "sv_expression": "\n  "})),
])
def test_reply_gives_no_candidate(ih, text):
    assert ih._parse_llm_response(text) is None


@pytest.mark.parametrize("label,ok", [
    ("a", True), ("inv_count_eq", True), ("x9_", True), ("noprefix", True),
    ("Inv_a", False), ("9inv", False), ("_inv", False), ("inv-a", False), ("inv a", False),
    ("inv_\u00e4", False), ("inv.a", False), ("inv_a\nb", False), ("../../x", False),
])
def test_label_rule(ih, label, ok):
    c = ih._parse_llm_response(fenced(json.dumps({"label": label, "sv_expression": "gold.a == gate.a"})))
    assert (c is not None) == ok


@pytest.mark.parametrize("expr", [
    "gold.up + gate.down == 4'd15",
    "(gold.count == gate.count) && (gold.state[1:0] == gate.state[1:0])",
    "gold.q == {gate.hi, gate.lo} || $past(gold.q) != 5'h1f",
    "gold.a ? gate.b : gate.c",
    "gold.v == 8'b1010_x0z?",
    "gold.ending == gate.beginning",     # keywords only as whole words
    "gold.a == gate.a &&\n  gold.b == gate.b",
])
def test_single_expressions_pass(ih, expr):
    c = ih._parse_llm_response(fenced(json.dumps({"label": "inv_a", "sv_expression": expr})))
    assert c is not None and c.sv_expression == expr


@pytest.mark.parametrize("expr", [
    "gold.a == gate.a); assume (1'b0",
    "gold.a == gate.a;",
    "1'b1) begin end always @(*) if (1",
    "gold.a == gate.a\nendmodule\nmodule evil",
    "assert (1'b0)",
    "gold.a == gate.a // the rest of the line is gone",
    "gold.a /* hidden */ == gate.a",
    "gold.a == gate.a) else $fatal(1",
    "(gold.a == gate.a",
    "gold.a[3:0 == gate.a",
    "{gold.a, gate.a",
    "gold.a == gate.a]",
    "(gold.a == gate.a]",
    "gold.a == `MAGIC",
    "`include \"/etc/passwd\"",
    "\\gold.a) == 1 ",
    "gold.s == \"x\"",
    "gold.a == gate.a\x00",
    "property p",
    "disable iff (rst) gold.a",
])
def test_statement_break_outs_are_parse_failures(ih, expr):
    assert ih._parse_llm_response(fenced(json.dumps({"label": "inv_a", "sv_expression": expr}))) is None


@pytest.mark.parametrize("body", [
    json.dumps([{"label": "inv_a", "sv_expression": "a"}]),
    json.dumps("text"),
    json.dumps(5),
    json.dumps({"label": "inv_a", "sv_expression": "a", "rationale": None}),
    json.dumps({"label": 3, "sv_expression": "a"}),
    json.dumps({"label": "inv_a", "sv_expression": ["a"]}),
])
def test_json_of_the_wrong_shape_raises(ih, body):
    with pytest.raises(AttributeError):
        ih._parse_llm_response(fenced(body))


@pytest.mark.parametrize("text", [None, b"```json\n{}\n```", 5])
def test_reply_must_be_text(ih, text):
    with pytest.raises(TypeError, match=r"Argument 'text' has incorrect type \(expected str"):
        ih._parse_llm_response(text)
