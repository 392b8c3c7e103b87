"""The host stand-ins mining calls: the prompt sanitiser, the primer
renderer and the environment of the `claude` child."""
import pytest

from orvane.sec.closed_loop import _primer_inject, claude_proposer
from orvane.security.prompt_sanitize import sanitize_for_prompt


@pytest.mark.parametrize("value, context, out", [
    ("rst_n", "reset_port", "rst_n"),
    (" clk\n\t", "clock_port", "clk"),
    ("fifo\u202e\u200bx", "target_module", "fifox"),
    ("a" * 300, "primer_name", "a" * 256),
    ("line1\r\nline2\ttab\x00\x1b[2J", "gold_sv", "line1\nline2\ttab[2J"),
    ("```json\n{}\n```", "gold_sv", "'''json\n{}\n'''"),
    (None, "primer_expr", ""),
    (7, "primer_expr", "7"),
])
def test_sanitize_for_prompt(value, context, out):
    assert sanitize_for_prompt(value, context=context) == out


def render(**kw):
    args = dict(name="no_overflow", kind="range", expr="count <= 8", reset_port="rst_n", reset_active_low=True)
    args.update(kw)
    return _primer_inject.render_primer_to_procedural_assume_block(**args)


def test_primer_blocks():
    assert render() == ("  // primer no_overflow (range)\n  always @(*) begin\n"
                        "    if (rst_n) no_overflow_assume : assume (count <= 8);\n  end\n")
    assert "    if (!rst) p_9x_y_assume : assume" in render(name="9x y", reset_port="rst", reset_active_low=False)
    assert "    q_assume : assume (a);" in render(name="q", expr=" a ", reset_port="")
    assert render(kind="two\nlines").startswith("  // primer no_overflow (two lines)\n")
    assert render(expr="  ") == ""


def test_the_claude_environment_keeps_no_secret(monkeypatch):
    monkeypatch.setenv("ANTHROPIC_API_KEY", "k")
    monkeypatch.setenv("MY_TOKEN", "t")
    monkeypatch.setenv("PATH", "/opt/claude/bin:/usr/bin")
    env = claude_proposer._safe_env()
    assert env["PATH"] == "/opt/claude/bin:/usr/bin"
    assert "ANTHROPIC_API_KEY" not in env and "MY_TOKEN" not in env
