"""The bounded proof of one mined assertion: real checks by the engine
stand-in, the attempt histories, the working files, and the assertions
that end as parse errors because nothing of theirs could be checked."""
import os
import pathlib

import pytest

from premise_helpers import GOLD

import orvane.ebmc


def prove(ph, sva, *, path=GOLD, module="fifo_ctrl", aid="inv", retries=2, k=10, timeout=60, reset="rst_n"):
    return ph._verify_one_assertion(gold_path=path, target_module=module, assertion_id=aid, sva_text=sva, k_bound=k,
                                    timeout_sec=timeout, max_inner_retries=retries, client=None, user_prompt_base="",
                                    reset_port=reset)


def statuses(r):
    return [(h.attempt_index, h.attempt_status) for h in r.inner_retry_history]


# Real bounded checks on the example gold.

def test_a_holding_assertion_is_proved_and_leaves_no_files(ph, systmp):
    r = prove(ph, "count <= 4'd8;")
    assert (r.status, r.counterexample_summary, r.ebmc_log_path, statuses(r)) == ("PROVED", None, None,
                                                                                 [(0, "PROVED")])
    assert r.sva_text == "count <= 4'd8;" and r.assertion_id == "inv"
    assert 0 < r.inner_retry_history[0].elapsed_sec <= r.elapsed_sec
    assert list(systmp.iterdir()) == []


def test_a_wrong_assertion_is_refuted_once_with_its_counterexample(ph):
    r = prove(ph, "count < 4'd8")
    assert r.status == "REFUTED" and statuses(r) == [(0, "REFUTED")]
    assert r.counterexample_summary.startswith("Counterexample for [fifo_ctrl.inv_check], failing in cycle 8:")
    assert len(r.counterexample_summary) == 200
    assert r.inner_retry_history[0].counterexample_summary == r.counterexample_summary


def test_a_design_the_engine_cannot_read_is_a_parse_error_without_retry(ph):
    r = prove(ph, "count <=< 3")
    assert r.status == "PARSE_ERROR" and statuses(r) == [(0, "EBMC_RUN_FAILURE")]
    assert "syntax error" in r.counterexample_summary
    assert r.inner_retry_history[0].counterexample_summary == r.counterexample_summary


def test_a_verifier_timeout_is_inconclusive_and_retried_without_marker(ph):
    r = prove(ph, "count <= 4'd8", timeout=0, retries=1)
    assert r.status == "INCONCLUSIVE" and r.counterexample_summary is None
    assert statuses(r) == [(0, "INCONCLUSIVE"), (1, "INCONCLUSIVE")]
    assert r.inner_retry_history[0].counterexample_summary == "ebmc timed out after 0s"


def test_the_reset_guard_hides_reset_cycles_only_when_given(ph, tmp_path):
    # busy is forced high while the reset is held.
    src = tmp_path / "busy.sv"
    src.write_text("module busy(input clk, input rst_n, input go, output busy);\n"
                   "  assign busy = !rst_n || go;\nendmodule\n")
    assert prove(ph, "busy == go", path=src, module="busy").status == "PROVED"
    assert prove(ph, "busy == go", path=src, module="busy", reset="").status == "REFUTED"


def test_an_injected_assume_would_prove_anything_but_is_refused(ph, tmp_path):
    sneaky = "count <= 3); end always @(*) begin assume (0"
    # Spliced in verbatim, the text closes the check and assumes false: the
    # engine then passes a wrong assertion.
    verbatim = tmp_path / "verbatim.sv"
    verbatim.write_text(GOLD.read_text().replace(
        "endmodule", "  always @(*) begin\n    if (rst_n) inv_check : assert (%s);\n  end\nendmodule" % sneaky))
    raw = orvane.ebmc.verify([str(verbatim)], top_module="fifo_ctrl", bound=10, mode="bmc", timeout_sec=60)
    assert set(raw.property_verdicts.values()) == {"PROVED"}
    r = prove(ph, sneaky)
    assert r.status == "PARSE_ERROR" and statuses(r) == [(0, "PARSE_ERROR")]
    assert r.counterexample_summary.startswith("assertion inv is not one expression (a ';' would end the statement)")
    assert r.inner_retry_history[0].elapsed_sec == 0.0


OWN = "module fifo(input clk, input a);\n  always @(*) own_check : assert (1'b1);\nendmodule\n"


@pytest.mark.parametrize("text, module, summary", [
    (OWN, "fifo_ctrl", "target module fifo_ctrl not found in "),
    ("// module fifo comes last\nmodule other(input a);\nendmodule\n" + OWN, "fifo",
     "the verifier reported no verdict for inv_check"),
    ("module fifo(input clk, input a);\n  /* endmodule */\n  always @(*) own_check : assert (1'b1);\nendmodule\n",
     "fifo", "the verifier reported no verdict for inv_check"),
    (OWN.replace("own_check", "inv_check"), "fifo", "the source already uses the name inv_check"),
], ids=["module_absent", "module_named_in_a_comment", "end_inside_a_comment", "label_taken"])
def test_a_verdict_on_other_properties_never_stands_for_the_assertion(ph, tmp_path, text, module, summary):
    src = tmp_path / "src.sv"
    src.write_text(text)
    r = prove(ph, "a == 1'b0", path=src, module=module)
    assert r.status == "PARSE_ERROR" and statuses(r) == [(0, "PARSE_ERROR")]
    assert r.counterexample_summary.startswith(summary)


# Attempt sequences, with the verifier scripted.

@pytest.mark.parametrize("retries, script, history, status", [
    (0, ["INCONCLUSIVE"], [(0, "INCONCLUSIVE")], "INCONCLUSIVE"),
    (2, ["INCONCLUSIVE"] * 3, [(0, "INCONCLUSIVE"), (0, "REVISED_AFTER"), (1, "INCONCLUSIVE"), (1, "REVISED_AFTER"),
                               (2, "INCONCLUSIVE")], "INCONCLUSIVE"),
    (2, ["INCONCLUSIVE", "PROVED"], [(0, "INCONCLUSIVE"), (0, "REVISED_AFTER"), (1, "PROVED")], "PROVED"),
    (2, [orvane.ebmc.EbmcRunTimeoutError("slow"), "PROVED"], [(0, "INCONCLUSIVE"), (1, "PROVED")], "PROVED"),
    (2, [orvane.ebmc.EbmcRunFailure("bad")], [(0, "EBMC_RUN_FAILURE")], "PARSE_ERROR"),
    (2, ["REFUTED"], [(0, "REFUTED")], "REFUTED"),
    (-1, [], [], "INCONCLUSIVE"),
])
def test_attempt_histories(ph, scripted_verify, systmp, retries, script, history, status):
    scripted_verify.script(*script)
    r = prove(ph, "count <= 4'd8", retries=retries)
    assert (r.status, statuses(r)) == (status, history)
    assert all(h.sva_text == "count <= 4'd8" for h in r.inner_retry_history)
    markers = [h for h in r.inner_retry_history if h.attempt_status == "REVISED_AFTER"]
    assert all(h.elapsed_sec == 0.0 and h.counterexample_summary is None for h in markers)
    assert len(scripted_verify.calls) == len(script)
    if status == "PROVED":
        assert r.counterexample_summary is None
    assert list(systmp.iterdir()) == []


def test_each_attempt_has_its_own_directory_and_file(ph, scripted_verify, systmp):
    dirs = []

    def look(files, kwargs):
        p = pathlib.Path(files[0])
        dirs.append(p.parent)
        assert oct(p.parent.stat().st_mode & 0o777) == "0o700"
        assert p.name == "fifo_ctrl_with_assertion.sv" and p.parent.parent == systmp
        assert kwargs == dict(top_module="fifo_ctrl", bound=10, mode="bmc", timeout_sec=7)
        return orvane.ebmc.EbmcResult({"fifo_ctrl.inv_check": "UNKNOWN"}, 0, 0, 1, None, "", "")

    scripted_verify.script(look, look, look)
    prove(ph, "count <= 4'd8", timeout=7.9)
    assert [d.name[:len("mine_inv_a0_")] for d in dirs] == ["mine_inv_a0_", "mine_inv_a1_", "mine_inv_a2_"]
    assert "inv_check : assert (count <= 4'd8);" in scripted_verify.calls[0]["text"]
    assert not any(d.exists() for d in dirs)


def test_the_gold_file_is_read_again_in_every_attempt(ph, scripted_verify, tmp_path):
    src = tmp_path / "g.sv"
    src.write_text(GOLD.read_text())

    def change(files, kwargs):
        src.write_text(GOLD.read_text().replace("DEPTH = 8", "DEPTH = 9"))
        return orvane.ebmc.EbmcResult({"fifo_ctrl.inv_check": "INCONCLUSIVE"}, 0, 0, 1, None, "", "")

    scripted_verify.script(change, "PROVED")
    prove(ph, "x", path=src, retries=1)
    assert "DEPTH = 9" in scripted_verify.calls[1]["text"]


@pytest.mark.parametrize("cex, summary", [(None, None), ("", None), ("c" * 500, "c" * 200)])
def test_counterexample_summaries(ph, scripted_verify, cex, summary):
    scripted_verify.script(lambda f, kw: orvane.ebmc.EbmcResult({"fifo_ctrl.inv_check": "REFUTED"}, 0, 1, 0, cex,
                                                                "", ""))
    r = prove(ph, "x")
    assert (r.status, r.counterexample_summary, r.inner_retry_history[0].counterexample_summary) == (
        "REFUTED", summary, summary)


def test_error_summaries_are_cut_at_200_characters(ph, scripted_verify):
    scripted_verify.script(orvane.ebmc.EbmcRunFailure("\u00e9" * 300))
    assert prove(ph, "x").counterexample_summary == "\u00e9" * 200


@pytest.mark.parametrize("status, verdict", [("proved", "PROVED"), ("ReFuTeD", "REFUTED"), ("maybe", "INCONCLUSIVE")])
def test_the_classifier_status_is_upper_cased(ph, scripted_verify, monkeypatch, status, verdict):
    import orvane.verdict_invariants as vi
    seen = []

    def classify(pv):
        seen.append(pv)
        return vi.VerdictClassification(status, "scripted")

    monkeypatch.setattr(vi, "classify_property_verdicts", classify)
    scripted_verify.script("PROVED")
    r = prove(ph, "x", retries=0)
    assert r.status == verdict and seen == [{"fifo_ctrl.inv_check": "PROVED"}]
    monkeypatch.setattr(vi, "classify_property_verdicts", lambda pv: vi.VerdictClassification(3, "x"))
    scripted_verify.script("PROVED")
    with pytest.raises(TypeError, match="verdict status must be text"):
        prove(ph, "x", retries=0)


def test_errors_outside_the_verdicts_propagate_and_leave_no_directory(ph, scripted_verify, systmp, monkeypatch):
    scripted_verify.script(RuntimeError("engine crashed"))
    with pytest.raises(RuntimeError, match="engine crashed"):
        prove(ph, "x")
    with pytest.raises(FileNotFoundError):
        prove(ph, "x", path=systmp / "missing.sv")
    import orvane.security.path_sanitizer as psan

    def refuse(p, allowed_roots):
        raise psan.UnsafePathError("no")

    monkeypatch.setattr(psan, "sandbox_path", refuse)
    with pytest.raises(psan.UnsafePathError):
        prove(ph, "x")
    assert list(systmp.iterdir()) == []


def test_a_result_without_verdicts_is_an_error(ph, scripted_verify):
    scripted_verify.script(lambda f, kw: object())
    with pytest.raises(AttributeError, match="property_verdicts"):
        prove(ph, "x")


@pytest.mark.parametrize("aid", ["../evil", "Inv", "a b", "", "x\n"])
def test_ids_are_checked_before_they_name_anything(ph, scripted_verify, systmp, aid):
    with pytest.raises(ValueError, match="assertion id must match"):
        prove(ph, "x", aid=aid)
    assert list(systmp.iterdir()) == [] and scripted_verify.calls == []


@pytest.mark.parametrize("kw, message", [
    (dict(target_module=None), "Argument 'target_module' has incorrect type"),
    (dict(k_bound="10"), "Argument 'k_bound' has incorrect type"),
    (dict(user_prompt_base=None), "Argument 'user_prompt_base' has incorrect type"),
])
def test_argument_kinds(ph, kw, message):
    args = dict(gold_path=GOLD, target_module="fifo_ctrl", assertion_id="a", sva_text="x", k_bound=1, timeout_sec=1,
                max_inner_retries=-1, client=None, user_prompt_base="")
    args.update(kw)
    with pytest.raises(TypeError, match=message):
        ph._verify_one_assertion(**args)


def test_the_verdict_of_a_real_result(ph):
    raw = orvane.ebmc.verify([str(GOLD)], top_module="fifo_ctrl", bound=2, mode="bmc", timeout_sec=60)
    assert ph._classify_ebmc_verdict(raw) == "INCONCLUSIVE"  # the gold alone has no property
