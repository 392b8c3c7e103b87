"""Stand-in for the host package `orvane`.

The real host (orchestrator, model client, security helpers, EBMC wrappers
and the rest) is not part of this repository. These small modules stand in
for it with the names and signatures the native modules call, doing the least
real work that lets every step run here: helpers that really refuse and
really filter, preprocessing that really runs yosys, and so on. They are used
by the tests and the demo only.
"""
