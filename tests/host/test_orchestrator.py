"""The customer-facing error text of the orchestrator stand-in."""
from orvane.sec.closed_loop._orchestrator import _sanitize_error_for_customer as sanitize


def test_reason_code_kind_and_no_paths():
    e = RuntimeError("yosys failed on /home/alice/secret/top.sv line 3\nstack...")
    text = sanitize(e, "gate_elaborate_failed")
    assert text == "gate_elaborate_failed: RuntimeError (yosys failed on <path> line 3)"


def test_long_and_empty_messages():
    assert sanitize(ValueError(), "x") == "x: ValueError"
    text = sanitize(OSError("y" * 500), "x")
    assert len(text) < 200 and text.endswith("...)")
