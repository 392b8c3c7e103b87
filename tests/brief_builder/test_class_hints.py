"""The strategy guidance table."""
import hashlib

from orvane.sec.closed_loop import brief_builder as bb
import prompt_texts as T


def test_the_table():
    assert list(bb._CLASS_HINTS) == ["ecc", "alu", "fifo", "arbiter", "mux", "memory", "combo", "generic"]
    for cls, text in bb._CLASS_HINTS.items():
        assert hashlib.sha256(text.encode()).hexdigest() == T.HINT_DIGESTS[cls], cls
    assert "STRATEGY 1 \u2014 REMOVE REDUNDANT COUNT REGISTER:\n" in bb._CLASS_HINTS["fifo"]
    assert "cwnd<256 in slow-start \u2192 8-bit path." in bb._CLASS_HINTS["generic"]


def test_exports():
    assert bb.__all__ == ["compose_system_prompt", "reset_memory_flag", "was_memory_loaded"]
