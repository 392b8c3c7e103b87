"""Fixtures of the model-checking path's tests (see formal_harness)."""
import formal_harness  # noqa: F401  first: it points HOME at a private directory
from formal_harness import (acl2, bridge_on, cegar_engine, claim_writer, fc, formal, knowledge, model,  # noqa: F401
                            store)
