"""The system prompt, the user prompt builder and the reply parser."""
import hashlib

import pytest

from premise_helpers import fenced


def test_system_prompt_text(ph):
    s = ph._SYSTEM_PROMPT
    assert len(s) == 2111 and s.count("\u2014") == 6
    assert hashlib.sha256(s.encode()).hexdigest().startswith("79cf518569f261c3")
    lines = s.split("\n")
    assert len(lines) == 50 and lines[-1] == ""
    assert lines[0] == "You propose structural SystemVerilog assertions describing"
    assert lines[20] == '      "sva": "<expr>"'
    assert lines[48] == 'return `{"assertions": []}`.'


def test_patterns_are_the_hosts(ph):
    import re
    assert ph._FENCED_JSON_RE.pattern == "```(?:json)?\n(.*?)\n```" and ph._FENCED_JSON_RE.flags & re.DOTALL
    assert ph._SVA_ID_RE.pattern == "^[a-z][a-z0-9_]*$"


def build(ph, **kw):
    args = dict(rtl_text="module m; endmodule", target_module="fifo", clock_port="clk", reset_port="rst_n",
                reset_active_low=True, max_assertions=8)
    args.update(kw)
    return ph._build_user_prompt(**args)


def test_user_prompt_pieces(ph):
    assert build(ph) == (
        "Target module: fifo\nClock port: clk\nReset port: rst_n (active-low)\nUse disable iff (!rst_n) on every "
        "assertion.\nPropose UP TO 8 assertions covering operating-mode\ninvariants. Quality over quantity.\n"
        "\n\n--- RTL source ---\nmodule m; endmodule\n--- end RTL ---")


@pytest.mark.parametrize("port, low, polarity, phrase", [
    ("rst_n", True, "low", "disable iff (!rst_n)"),
    ("rst", False, "high", "disable iff (rst)"),
    ("rst", 0, "high", "disable iff (rst)"),
    ("rst_n", "yes", "low", "disable iff (!rst_n)"),
])
def test_reset_wording_follows_the_truth_of_the_polarity(ph, port, low, polarity, phrase):
    text = build(ph, reset_port=port, reset_active_low=low)
    assert "Reset port: %s (active-%s)\nUse %s on every" % (port, polarity, phrase) in text


def test_max_assertions_is_an_integer_and_the_rtl_is_cut_at_8000_characters(ph):
    assert " on every assertion.\nPropose UP TO 3 assertions covering" in build(ph, max_assertions=3.9)
    rtl = "\u00e9" * 7999 + "xy"
    assert build(ph, rtl_text=rtl).endswith("\n--- RTL source ---\n" + "\u00e9" * 7999 + "x\n--- end RTL ---")
    assert build(ph, rtl_text=rtl[:8000]).endswith(rtl[:8000] + "\n--- end RTL ---")


def test_prior_attempts_section(ph):
    def rec(i, status, summary=None):
        return ph.MinedAssumption(i, "x", status, None, summary, (), 0.0)
    text = build(ph, prior_attempts=[rec("a", "REFUTED", ""), rec("b", "PROVED"),
                                     rec("c", "PARSE_ERROR", "yosys: syntax error")])
    assert ("Quality over quantity.\n\nPRIOR ATTEMPTS THAT FAILED (do not propose these again):\n"
            "- id=a: REFUTED (no detail)\n- id=c: PARSE_ERROR (yosys: syntax error)\n\n--- RTL source ---") in text
    only_proved = build(ph, prior_attempts=[rec("b", "PROVED"), rec("d", "INCONCLUSIVE")])
    assert "over quantity.\n\nPRIOR ATTEMPTS THAT FAILED (do not propose these again):\n\n--- RTL" in only_proved
    assert "PRIOR" not in build(ph, prior_attempts=[])


def test_prior_attempt_without_status_is_an_attribute_error(ph):
    with pytest.raises(AttributeError):
        build(ph, prior_attempts=[object()])


@pytest.mark.parametrize("kw, message", [
    (dict(rtl_text=b"x"), "Argument 'rtl_text' has incorrect type"),
    (dict(target_module=None), "Argument 'target_module' has incorrect type"),
    (dict(max_assertions="8"), "Argument 'max_assertions' has incorrect type"),
    (dict(prior_attempts=()), "Argument 'prior_attempts' has incorrect type"),
])
def test_builder_argument_kinds(ph, kw, message):
    with pytest.raises(TypeError, match=message):
        build(ph, **kw)
    with pytest.raises(TypeError, match="takes 0 positional arguments"):
        ph._build_user_prompt("x")


def test_builder_sanitises_the_three_names_in_order(ph, monkeypatch):
    import orvane.security.prompt_sanitize as ps
    seen = []

    def fake(value, context):
        seen.append((value, context))
        return None if context == "clock_port" else value.upper()

    monkeypatch.setattr(ps, "sanitize_for_prompt", fake)
    text = build(ph, rtl_text="rtl\x00")
    assert seen == [("fifo", "target_module"), ("clk", "clock_port"), ("rst_n", "reset_port")]
    assert text.startswith("Target module: FIFO\nClock port: None\nReset port: RST_N")
    assert "rtl\x00" in text  # the RTL is the caller's to sanitise
    monkeypatch.setattr(ps, "sanitize_for_prompt", lambda v, context: 5)
    with pytest.raises(TypeError, match="sanitize_for_prompt returned int"):
        build(ph)


PARSE_CASES = [
    ("no fence", "count <= 8", []),
    ("plain fence", "```\n" + '{"assertions": [{"id": "a", "sva": "x"}]}' + "\n```", [("a", "x")]),
    ("one line", '```json {"assertions": [{"id": "a", "sva": "x"}]}```', []),
    ("bad json", "```json\n{not json}\n```", []),
    ("no key", "```json\n{\"other\": 1}\n```", []),
    ("null list", "```json\n{\"assertions\": null}\n```", []),
    ("ids", fenced([(" fifo_ok ", "x"), ("Fifo_ok", "x"), ("9lives", "x"), ("fifo-ok", "x"), ("", "x"),
                    ("empty_sva", "  ")]), [("fifo_ok", "x")]),
    ("values", "```json\n" + '{"assertions": [{"id": "n", "sva": 5}, {"id": "z", "sva": null}, [1], "t",'
     ' {"id": "s", "sva": "count <= 4;"}, {"id": "s", "sva": "count <= 4;"}]}' + "\n```",
     [("n", "5"), ("z", "None"), ("s", "count <= 4;"), ("s", "count <= 4;")]),
    ("earlier plain block", "```\nnot json\n```\n" + fenced([("a", "x")]), []),
    ("earlier named block", "```verilog\nmodule m;\n```\n" + fenced([("a", "x")]), []),
    # Text the host decoded with surrogate escapes, or JSON escapes of lone
    # surrogates, is still read: outside the block it changes nothing, an id
    # holding one is no id, an expression keeps it.
    ("lone surrogates", "note \udcff\n" + fenced([("a", "x"), ("b\ud800", "y"), ("c", "z \udcff")]),
     [("a", "x"), ("c", "z \udcff")]),
]


@pytest.mark.parametrize("name, text, pairs", PARSE_CASES, ids=[c[0] for c in PARSE_CASES])
def test_parser(ph, name, text, pairs):
    assert ph._parse_assertions_from_llm(text) == pairs
    if pairs:
        assert all(type(p) is tuple for p in ph._parse_assertions_from_llm(text=text))


@pytest.mark.parametrize("body", ["[1, 2]", '"text"', "5", "true", "null"])
def test_a_block_that_is_not_an_object_is_an_attribute_error(ph, body):
    with pytest.raises(AttributeError, match="has no attribute 'get'"):
        ph._parse_assertions_from_llm("```json\n" + body + "\n```")


def test_parser_takes_text_only(ph):
    with pytest.raises(TypeError, match="Argument 'text' has incorrect type"):
        ph._parse_assertions_from_llm(b"```\n{}\n```")
