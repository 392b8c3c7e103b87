"""Stand-in for the host's proposer: only its built-in system prompt, the
fallback when the prompt library has no "proposer_system" text."""

_PROPOSER_SYSTEM_PROMPT = (
    "You optimise RTL. Rewrite the gold SystemVerilog module as a gate module with the same "
    "ports and the same behaviour that synthesises to fewer cells. Reply with one fenced JSON "
    "block: {\"proposals\": [{\"gate_sv\": ..., \"transformation_class\": ..., "
    "\"claimed_area_delta_pct\": ..., \"rationale\": ...}]}."
)
