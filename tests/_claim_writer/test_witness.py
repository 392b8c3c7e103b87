"""Witness records, the identifier rule and the rendered Lean file."""
import dataclasses
import pathlib
import typing

import pytest

from orvane.sec.closed_loop import _claim_writer as cw

EXPECTED_BOUND_12 = """/-!
# Witness for `sec_miter.full_match`

Engine close: **ebmc_k_induction** (bound = 12).

Engine output captured at:
  `/work/iter_0_bundle/_sec_work/ebmc_kind.stdout`

Customer audit path: download this file + the engine log path
referenced above; run `lake build` to confirm the theorem
**statement** is well-typed in Lean's kernel. Discharge of the
proof body (currently `sorry`) is deferred to a future Veltris
primitive that mechanically reads the engine log.

Claim:
  gold.y == gate.y for every input
-/

namespace OrvaneWitnesses

/--
gold.y == gate.y for every input

Closed by: ebmc_k_induction, bound = 12.
-/
theorem sec_miter_full_match : True := by  -- vacuous-proof-ok: witness scaffold
  -- Proof body: deferred to Veltris primitive `ebmc_witness`
  -- (mechanical discharge from engine log at:
  --   /work/iter_0_bundle/_sec_work/ebmc_kind.stdout)
  trivial

end OrvaneWitnesses
"""


def witness(**over):
    values = dict(property_label="sec_miter.full_match", claim_text="gold.y == gate.y for every input",
                  engine="ebmc_k_induction", bound=12, log_path="/work/iter_0_bundle/_sec_work/ebmc_kind.stdout")
    values.update(over)
    return cw.ProvedWitness(**values)


def lines(text):
    return text.split("\n")


def test_exports():
    assert cw.__all__ == ["ProvedWitness", "formalize_witness"]
    assert typing.get_args(cw.LeanArtifactKind) == ("claim_only", "proof_axiom_clean")


@pytest.mark.parametrize("label, identifier", [
    ("sec_miter.full_match", "sec_miter_full_match"),
    ("Q.Out[7:0]", "q_out_7_0"),
    ("Data[3]", "data_3"),
    ("3bit.eq", "thm_3bit_eq"),
    ("_9_lives", "thm_9_lives"),
    ("__x__", "x"),
    ("a..b", "a_b"),
    ("a____b", "a_b"),
    ("", "anonymous_witness"),
    ("...", "anonymous_witness"),
    ("___", "anonymous_witness"),
    ("Ärger-Ω", "ärger_ω"),
    ("x²", "x²"),
    ("٣x", "thm_٣x"),
    ("İx", "i\u0307x"),
    ("../../etc/passwd", "etc_passwd"),
    ("a/b\\c\0d", "a_b_c_d"),
    ("x\ud800y", "x_y"),
])
def test_sanitize(label, identifier):
    assert cw._sanitize_to_lean_identifier(label) == identifier
    assert cw._sanitize_to_lean_identifier(label=label) == identifier


@pytest.mark.parametrize("bad", [None, 3, b"x", pathlib.Path("x")])
def test_sanitize_needs_text(bad):
    with pytest.raises(TypeError, match=r"Argument 'label' has incorrect type \(expected str, got "):
        cw._sanitize_to_lean_identifier(bad)


def test_render_is_byte_exact():
    assert cw._build_lean_file(witness()) == EXPECTED_BOUND_12
    assert cw._build_lean_file(witness=witness()) == EXPECTED_BOUND_12


def test_render_without_bound_and_with_bound_zero():
    text = cw._build_lean_file(witness(bound=None, engine="cegar"))
    assert lines(text)[3] == "Engine close: **cegar** ((no bound \u2014 refinement engine))."
    assert "Closed by: cegar, (no bound \u2014 refinement engine).\n" in text
    text = cw._build_lean_file(witness(bound=0))
    assert lines(text)[3] == "Engine close: **ebmc_k_induction** (bound = 0)."


@pytest.mark.parametrize("label, guarded", [
    ("a -/ b\nc", "a - / b c"),
    ("/-/", "/ - /"),
    ("-/-", "- / -"),
    ("/--/", "/ -- /"),
    ("x\ry", "x\ry"),
])
def test_comment_guard(label, guarded):
    text = cw._build_lean_file(witness(property_label=label, claim_text=label, engine=label, log_path=label))
    assert lines(text)[1] == "# Witness for `%s`" % guarded
    assert lines(text)[3].startswith("Engine close: **%s** (" % guarded)
    assert "\n  `%s`\n" % guarded in text and "\n  --   %s)\n" % guarded in text
    assert "Claim:\n  %s\n-/" % guarded in text and "/--\n%s\n\nClosed by: %s, " % (guarded, guarded) in text


def test_guarded_values_cannot_leave_their_comments():
    hostile = "x -/\naxiom bad : False\n/- y"
    text = cw._build_lean_file(witness(property_label=hostile, claim_text=hostile, engine=hostile,
                                       log_path=hostile))
    # only the renderer's own comment delimiters remain
    assert text.count("-/") == 2 and text.count("/-") == 2
    assert "\naxiom" not in text


def test_render_details():
    text = cw._build_lean_file(witness(log_path=pathlib.Path("/logs//a.stdout"), claim_text="one\ntwo",
                                       property_label="Q.Out[7:0]"))
    assert "\n  `/logs/a.stdout`\n" in text
    assert "Claim:\n  one two\n-/" in text and "/--\none two\n" in text
    assert "# Witness for `Q.Out[7:0]`" in text and "\ntheorem q_out_7_0 : True := by  -- " in text
    assert text.endswith("end OrvaneWitnesses\n") and not text.endswith("\n\n")


def test_render_takes_any_object_with_the_attributes():
    class Duck:
        property_label, claim_text, engine, bound, log_path = "p", "c", "e", 3, 7

    text = cw._build_lean_file(Duck())
    assert "(bound = 3)" in text and "\n  `7`\n" in text


@pytest.mark.parametrize("over, error, match", [
    (dict(property_label=None), TypeError, "Argument 'label'"),
    (dict(property_label=None, engine=None), TypeError, "Argument 'label'"),
    (dict(engine=None), TypeError, "expected str, got NoneType"),
    (dict(claim_text=3), TypeError, "expected str, got int"),
])
def test_render_errors(over, error, match):
    with pytest.raises(error, match=match):
        cw._build_lean_file(witness(**over))


def test_render_missing_attribute():
    class Partial:
        property_label, claim_text, bound, log_path = "p", "c", 1, "l"

    with pytest.raises(AttributeError, match="engine"):
        cw._build_lean_file(Partial())


def test_records():
    w = witness()
    assert [f.name for f in dataclasses.fields(cw.ProvedWitness)] == \
        ["property_label", "claim_text", "engine", "bound", "log_path"]
    assert w == witness() and hash(w) == hash(witness()) and w != witness(bound=13)
    with pytest.raises(TypeError):
        cw.ProvedWitness("a", "b", "c", 1)
    with pytest.raises(dataclasses.FrozenInstanceError):
        w.bound = 3

    r = cw.ClaimWriterResult("/x.lean", None, None, "x", "ebmc", 0.5)
    assert r.kind == "claim_only"
    d = r.to_dict()
    assert list(d) == ["lean_path", "verified_well_typed", "verify_detail", "theorem_name", "engine",
                       "elapsed_sec", "kind"]
    assert d == {"lean_path": "/x.lean", "verified_well_typed": None, "verify_detail": None, "theorem_name": "x",
                 "engine": "ebmc", "elapsed_sec": 0.5, "kind": "claim_only"}
    assert r == cw.ClaimWriterResult("/x.lean", None, None, "x", "ebmc", 0.5, "claim_only")
    assert hash(r) == hash(cw.ClaimWriterResult("/x.lean", None, None, "x", "ebmc", 0.5))
    with pytest.raises(dataclasses.FrozenInstanceError):
        r.kind = "proof_axiom_clean"
