"""What the module binds and builds when it is loaded."""
import logging
import os
import subprocess
import sys

import pytest

PUBLIC = ["check_structural_gate", "check_toggle_power_gate", "select_engine", "classify_bmc_outcome",
          "diagnose_ebmc_outcome", "iteration_outcome_from_bmc_result", "capture_ebmc_subprocess",
          "run_comb_prover_verification", "prepare_iteration_bundle"]
BY_NAME = ["structural_reject_reason", "check_timing_gate", "check_flop_change_gate", "analyze_bmc_failure",
           "_validate_bundle_content", "elaborate_for_verification"]


def test_public_names_and_frame(ps):
    assert ps.__all__ == PUBLIC
    for name in PUBLIC + BY_NAME:
        assert callable(getattr(ps, name)), name
    assert ps._log is logging.getLogger("orvane.proof_stages")
    assert type(ps._gold_synth_cache) is dict


def test_services_are_the_host_functions(ps):
    import orvane.sec.closed_loop.measurement as measurement
    import orvane.security.env_allowlist as env
    import orvane.security.path_sanitizer as paths
    assert ps.measure_synthesis is measurement.measure_synthesis
    assert ps.measure_toggle_power is measurement.measure_toggle_power
    assert ps.safe_env_for_ebmc is env.safe_env_for_ebmc and ps.safe_env_for_yosys is env.safe_env_for_yosys
    assert ps.build_yosys_inc_flags is paths.build_yosys_inc_flags
    assert ps.sanitize_yosys_path is paths.sanitize_yosys_path


def test_star_import(ps):
    ns = {}
    exec("from orvane.sec.closed_loop.proof_stages import *", ns)
    assert set(PUBLIC) <= set(ns)


@pytest.mark.parametrize("module, name", [
    ("orvane.security.env_allowlist", "safe_env_for_ebmc"),
    ("orvane.security.path_sanitizer", "build_yosys_inc_flags"),
    ("orvane.sec.closed_loop.measurement", None),
])
def test_missing_service_fails_the_load(module, name):
    if name:
        prep = "import %s as m; del m.%s" % (module, name)
    else:
        prep = "sys.modules[%r] = None" % module
    code = ("import sys\n%s\ntry:\n    import orvane.sec.closed_loop.proof_stages\nexcept ImportError as e:\n"
            "    while e is not None:\n        print('ImportError', e)\n        e = e.__cause__\nelse:\n    print('loaded')\n" % prep)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ),
                         timeout=60)
    assert out.stdout.startswith("ImportError"), out.stdout + out.stderr
    if name:
        assert name in out.stdout


def test_combinational_run_takes_its_keywords(ps):
    with pytest.raises(TypeError, match="missing 18 required keyword-only arguments: 'sig', "):
        ps.run_comb_prover_verification()
