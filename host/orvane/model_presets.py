"""Stand-in for the host's model presets: the default model ids of the loop.

The host keeps its real choice of models here; the ids below only have to be
model id strings.
"""

# Model used for reasoning steps (invariant proposals, assumption mining).
DEFAULT_SEC_REASONING_MODEL = "anthropic/claude-sonnet-4-5"

# Model that writes gate proposals.
DEFAULT_SEC_PROPOSER_MODEL = "anthropic/claude-opus-4-1"
