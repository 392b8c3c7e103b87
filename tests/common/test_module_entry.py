"""Every module's start-up: a host module missing at load fails the import
with the error that names it, as the import of a Python module would."""
import json
import os
import subprocess
import sys

import pytest

# Each module, and a module that it (or a deliverable it loads) imports while
# it is set up. Modules that import nothing at load have None.
AT_LOAD = [
    ("orvane.sec.closed_loop._claim_writer", "dataclasses"),
    ("orvane.sec.closed_loop._formal_check", "orvane.sec.closed_loop._miter_inject"),
    ("orvane.sec.closed_loop._induct_hints", "orvane.model_presets"),
    ("orvane.sec.closed_loop._metric_lineage", "orvane.ppa_objective"),
    ("orvane.sec.closed_loop._theorem_audit", None),
    ("orvane.sec.closed_loop.brief_builder", None),
    ("orvane.sec.closed_loop.comb_prover", "orvane.security.path_sanitizer"),
    ("orvane.sec.closed_loop.lesson_store", "dataclasses"),
    ("orvane.sec.closed_loop.measurement", "orvane.proof_obligation"),
    ("orvane.sec.closed_loop.parity_factor", "orvane.security.env_allowlist"),
    ("orvane.sec.closed_loop.patch_author", "dataclasses"),
    ("orvane.sec.closed_loop.premise_harvest", "orvane.trace_llm"),
    ("orvane.sec.closed_loop.proof_references", "dataclasses"),
    ("orvane.sec.closed_loop.proof_stages", "orvane.security.env_allowlist"),
    ("orvane.sec.closed_loop.queue_recode", None),
    ("orvane.sec.closed_loop.run_sentry", "orvane.model_presets"),
    ("orvane.sec.closed_loop.run_settings", "orvane.model_presets"),
    ("orvane._vet_core", None),
]

# In a fresh interpreter: block `missing`, import `module`, and report how the
# import ended, with every error of the chain.
_IMPORT = r'''
import importlib, json, sys
module, missing = sys.argv[1], sys.argv[2]
if missing != "-":
    sys.modules[missing] = None
try:
    importlib.import_module(module)
except BaseException as e:
    chain = []
    while e is not None:
        chain.append([type(e).__name__, str(e), getattr(e, "name", None)])
        e = e.__cause__ or e.__context__
    print(json.dumps(chain))
else:
    print(json.dumps("loaded"))
'''


def _import(module, missing):
    r = subprocess.run([sys.executable, "-c", _IMPORT, module, missing or "-"], capture_output=True, text=True,
                       env=dict(os.environ), timeout=120)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def test_the_table_names_every_built_module():
    root = os.environ["PYTHONPATH"].split(os.pathsep)[0]
    built = set()
    for dirpath, _dirs, files in os.walk(os.path.join(root, "orvane")):
        for f in files:
            if f.endswith(".so"):
                rel = os.path.relpath(os.path.join(dirpath, f.split(".")[0]), root)
                built.add(rel.replace(os.sep, "."))
    assert built == {m for m, _ in AT_LOAD}


@pytest.mark.parametrize("module, missing", AT_LOAD)
def test_a_missing_module_at_load_is_named(module, missing):
    assert _import(module, None) == "loaded"
    if missing is None:
        # Nothing is imported at load: the module loads without any host module.
        assert _import(module, "orvane.model_presets") == "loaded"
        return
    chain = _import(module, missing)
    assert chain[0] == ["ModuleNotFoundError", "import of %s halted; None in sys.modules" % missing, missing]
    assert all("initialization failed" not in text for _type, text, _name in chain), chain
