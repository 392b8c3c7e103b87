"""The host's prompt library, built-in proposer prompt and pattern-invariant text."""
import errno

import pytest

from orvane.sec.closed_loop import _proposer, pattern_invariants, prompts


def test_prompt_library():
    assert prompts.load_prompt("proposer_system") == prompts.PROMPTS["proposer_system"]
    assert isinstance(_proposer._PROPOSER_SYSTEM_PROMPT, str) and _proposer._PROPOSER_SYSTEM_PROMPT
    for name in ("no_such_prompt", "../proposer_system", None):
        with pytest.raises(FileNotFoundError) as e:
            prompts.load_prompt(name)
        assert e.value.errno == errno.ENOENT


def test_pattern_invariants_text():
    assert pattern_invariants.format_for_proposer([]) == ""
    text = pattern_invariants.format_for_proposer(
        [{"name": "one_hot", "kind": "assert", "expr": "$onehot0(grant)"}, "count <= DEPTH", {"expr": ""},
         {"name": "two\nlines", "expr": "a\nb"}])
    assert text == ("## PATTERN INVARIANTS (hold on designs of this pattern)\n"
                    "- one_hot (assert): $onehot0(grant)\n- count <= DEPTH\n- two lines (invariant): a b")
