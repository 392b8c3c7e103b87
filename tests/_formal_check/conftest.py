"""Fixtures of the model-checking path's tests (see formal_harness)."""
import formal_harness  # noqa: F401  first: it points HOME at a private directory
from formal_harness import fc, formal, knowledge, store  # noqa: F401
