"""orvane.ebmc.verify and orvane.sv.ebmc.run_ebmc: answers through the
`ebmc` command, its errors and time limit."""
import os
import tempfile

import pytest

from orvane import ebmc
from orvane.sv.ebmc import run_ebmc

from ebmc_helpers import COMB, LATE14_MITER, SEQ
from process_checks import process_gone


def add4(gate):
    return [str(COMB / "add4_miter.sv"), str(COMB / "add4_gold.v"), str(COMB / gate)]


@pytest.mark.parametrize("mode", ["bmc", "k_induction"])
def test_verdicts_and_counts(mode):
    r = ebmc.verify(add4("add4_gate.v"), top_module="sec_miter", bound=4, mode=mode, timeout_sec=60)
    assert (r.property_verdicts, r.proved, r.refuted, r.unknown) == ({"sec_miter.full_match": "PROVED"}, 1, 0, 0)
    assert r.counterexample is None
    assert r.exit_code == 0 and "** Results:" in r.stdout

    r = ebmc.verify(add4("add4_gate_bad.v"), top_module="sec_miter", bound=4, mode=mode, timeout_sec=60)
    assert (r.property_verdicts, r.proved, r.refuted, r.unknown) == ({"sec_miter.full_match": "REFUTED"}, 0, 1, 0)
    assert r.counterexample.startswith("Counterexample for [sec_miter.full_match], failing in cycle 0:\n")
    assert "  cycle 0: gold.sum = 5'b" in r.counterexample


def test_mined_assertion_form_on_a_module_of_its_own(tmp_path):
    # The shape assumption mining hands over: one file, the module itself as
    # top, an immediate assertion guarded by the reset port, no reset held.
    src = (SEQ / "counter_gold.v").read_text().replace(
        "endmodule", "  always @(*) begin\n    if (rst_n) q_small_check : assert (q <= 4'd15);\n  end\nendmodule")
    f = tmp_path / "counter_gold.v"
    f.write_text(src)
    r = ebmc.verify([str(f)], top_module="counter_gold", bound=8, mode="bmc", timeout_sec=60)
    assert r.property_verdicts == {"counter_gold.q_small_check": "PROVED"}


def test_reset_expression_is_passed(tmp_path):
    miter = tmp_path / "m.sv"
    miter.write_text(LATE14_MITER % "")
    files = [str(miter), str(SEQ / "late14_gold.v"), str(SEQ / "late14_gate.v")]
    r = ebmc.verify(files, top_module="sec_miter", bound=20, mode="bmc", timeout_sec=60, reset_expr="!rst_n")
    assert r.property_verdicts == {"sec_miter.full_match": "REFUTED"}
    assert "failing in cycle 14:" in r.counterexample
    r = ebmc.verify(files, top_module="sec_miter", bound=10, mode="bmc", timeout_sec=60, reset_expr="!rst_n")
    assert r.property_verdicts == {"sec_miter.full_match": "PROVED"}


def test_unreadable_design_raises_run_failure_with_yosys_message(tmp_path):
    bad = tmp_path / "bad.v"
    bad.write_text("module bad(input a, output y);\n  assign y = a +;\nendmodule\n")
    with pytest.raises(ebmc.EbmcRunFailure) as e:
        ebmc.verify([str(bad)], top_module="bad", bound=1, mode="bmc", timeout_sec=60)
    assert str(e.value) == "%s:2: syntax error, unexpected ';'" % bad


def test_missing_engine_raises_run_failure(no_tool_path, monkeypatch):
    monkeypatch.delenv("ORVANE_BIN_DIR", raising=False)
    with pytest.raises(ebmc.EbmcRunFailure, match="ebmc not found on PATH"):
        ebmc.verify(add4("add4_gate.v"), top_module="sec_miter", bound=1, mode="bmc", timeout_sec=60)


def test_timeout_kills_the_whole_process_group(fake_tool, tmp_path):
    pids = tmp_path / "pids"
    fake_tool("ebmc", """\
        sleep 600 &
        echo $$ $! > %s
        sleep 600
        """ % pids)
    with pytest.raises(ebmc.EbmcRunTimeoutError, match="timed out after 1s"):
        ebmc.verify(add4("add4_gate.v"), top_module="sec_miter", bound=1, mode="bmc", timeout_sec=1)
    # The engine and its child are gone, long before their own ten minutes.
    assert all(process_gone(int(pid)) for pid in pids.read_text().split())


@pytest.mark.parametrize("body,message", [
    # Verdict lines that disagree with the exit status are not believed.
    ('printf "** Results:\\n[sec_miter.full_match] x: PROVED\\n"\nexit 10\n', "does not match"),
    ('printf "** Results:\\n[sec_miter.full_match] x: REFUTED\\n"\nexit 0\n', "does not match"),
    ('printf "[sec_miter.full_match] x: PROVED\\n"\nexit 0\n', "no results section"),
    ('echo "ebmc: error: it broke" >&2\nexit 6\n', "it broke"),
    ('kill -9 $$\n', "status -9"),
])
def test_untrustworthy_runs_raise(fake_tool, body, message):
    fake_tool("ebmc", body)
    with pytest.raises(ebmc.EbmcRunFailure, match=message):
        ebmc.verify(add4("add4_gate.v"), top_module="sec_miter", bound=1, mode="bmc", timeout_sec=30)


def test_argument_errors():
    with pytest.raises(TypeError):
        ebmc.verify("miter.sv", top_module="sec_miter", bound=1, mode="bmc", timeout_sec=1)
    with pytest.raises(ValueError, match="mode"):
        ebmc.verify(add4("add4_gate.v"), top_module="sec_miter", bound=1, mode="kind", timeout_sec=1)
    with pytest.raises(TypeError):
        ebmc.verify(add4("add4_gate.v"), top_module="sec_miter", bound="1", mode="bmc", timeout_sec=1)


def test_run_ebmc_on_a_self_contained_miter(tmp_path):
    miter = tmp_path / "miter.sv"
    miter.write_text("\n".join(p.read_text() for p in (COMB / "add4_miter.sv", COMB / "add4_gold.v",
                                                         COMB / "add4_gate.v")))
    r = run_ebmc(miter, top_module="sec_miter", bound=20, mode="k_induction", timeout_sec=60)
    assert (r.property_verdicts, r.proved, r.refuted, r.unknown) == ({"sec_miter.full_match": "PROVED"}, 1, 0, 0)
    assert "Mode: k-induction, bound 20" in r.stdout


def test_scratch_directory_is_cleaned_up(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    monkeypatch.setattr(tempfile, "tempdir", None)
    before = set(os.listdir(tmp_path))
    ebmc.verify(add4("add4_gate.v"), top_module="sec_miter", bound=1, mode="bmc", timeout_sec=60)
    assert set(os.listdir(tmp_path)) == before


def test_properties_from_generate_blocks(tmp_path):
    # Two assertions from one source line (a generate loop), one of them false.
    src = tmp_path / "g.sv"
    src.write_text("module g(input [1:0] a);\n  if (1) begin : blk\n    p: assert property (a[0] | 1'b1);\n  end\n"
                   "  for (genvar i = 0; i < 2; i = i + 1) begin : bit_\n"
                   "    always @(*) assert (a[i] == (i == 0 ? a[0] : ~a[0]));\n  end\nendmodule\n")
    r = ebmc.verify([str(src)], top_module="g", bound=1, mode="bmc", timeout_sec=60)
    assert r.property_verdicts == {"g.p": "PROVED", "g.assert.2": "PROVED", "g.assert.3": "REFUTED"}
