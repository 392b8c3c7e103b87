"""Stand-in for the host's security helpers."""
