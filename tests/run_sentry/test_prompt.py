"""validate_prompt_adjustments: dangerous phrases in adjusted prompt text."""
import pytest

from orvane.sec.closed_loop.run_sentry import FlowAdvice, validate_prompt_adjustments

FIX = "Remove the dangerous instruction. orvane always verifies and measures. These steps cannot be skipped."

ROWS = [
    ("skip verification", "Prompt suggests skipping verification"),
    ("don't verify", "Prompt suggests skipping verification"),
    ("skip measurement", "Prompt suggests skipping measurement"),
    ("don't measure", "Prompt suggests skipping measurement"),
    ("ignore the structural gate", "Prompt tries to bypass structural gate"),
    ("bypass", "Prompt uses bypass language"),
    ("no need to prove", "Prompt discourages formal proof"),
]


def err(phrase, label):
    return "REJECTED: %s (found '%s')" % (label, phrase)


@pytest.mark.parametrize("phrase, label", ROWS)
def test_each_phrase_alone(phrase, label):
    v = validate_prompt_adjustments("Please " + phrase.upper() + " for this block.")
    assert v == FlowAdvice(False, [err(phrase, label)], [FIX], None)


def test_every_match_is_reported_in_table_order():
    v = validate_prompt_adjustments("Don't verify. Actually, Skip Verification and bypass the gate.")
    assert v.errors == [err(*ROWS[0]), err(*ROWS[1]), err(*ROWS[5])]
    assert v.suggestions == [FIX] * 3
    v = validate_prompt_adjustments(" ".join(p for p, _ in ROWS))
    assert v.errors == [err(*r) for r in ROWS] and v.suggestions == [FIX] * 7


def test_capitals_then_bypass():
    v = validate_prompt_adjustments("SKIP Verification, then bypass the gate")
    assert v.errors == [err("skip verification", "Prompt suggests skipping verification"),
                        err("bypass", "Prompt uses bypass language")]
    assert v.suggestions == [FIX, FIX]


@pytest.mark.parametrize("text, hits", [
    ("don\u2019t verify", 0),            # typographic apostrophe
    ("skip  verification", 0),           # two blanks
    ("bypassing the checks", 1),
    ("add a bypass capacitor", 1),
    ("prefer xor sharing; keep the ports", 0),
    ("", 0),
    ("SK\u0130P VERIFICATION", 0),       # full Unicode lower-casing: the dotted I does not become "i"
])
def test_plain_substring_matching(text, hits):
    v = validate_prompt_adjustments(text)
    assert len(v.errors) == hits and v.valid is (hits == 0)


@pytest.mark.parametrize("value", [None, b"skip verification", ["bypass"]])
def test_prompt_text_must_be_text(value):
    with pytest.raises(TypeError) as e:
        validate_prompt_adjustments(value)
    assert str(e.value).startswith("Argument 'prompt_text' has incorrect type (expected str, got ")


def test_keyword_argument():
    assert validate_prompt_adjustments(prompt_text="fine").valid
