"""The iteration bundle and its content check."""
import json
import logging
import os
import pathlib

import pytest

from orvane.sec.preprocess import _strip_sva_for_yosys as strip

GOLD = """module top(input a, output y);
  assign y = a;
  assert property (y == a);
endmodule
"""
GATE = """module top_gate(input a, output y);
  assign y = a;
  assert property (y == a);
endmodule
"""


@pytest.fixture
def inputs(tmp_path):
    d = tmp_path / "inputs_dir"
    d.mkdir()

    def put(rel, text, mode=None):
        p = d / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
        if mode is not None:
            p.chmod(mode)
        return p
    put("top.sv", GOLD)
    put.dir = d
    return put


@pytest.fixture
def prepare(ps, inputs, tmp_path):
    work = tmp_path / "work"

    def run(sig, index=0, gate=GATE):
        return ps.prepare_iteration_bundle(sig=sig, inputs_dir=inputs.dir, work_dir=work, iteration_index=index,
                                           proposed_gate_text=gate)
    run.work = work
    return run


def bundle_warnings(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "orvane.proof_stages"]


def test_layout_and_signature(prepare, inputs):
    sig = {"gold_sv": "top.sv", "target_module": "top", "gate_v": "old.v", "note": "caf\u00e9"}
    bundle, deps = prepare(sig, index=3)
    assert bundle == prepare.work / "iter_3_bundle" and deps == []
    text = (bundle / "signature.json").read_text()
    assert text == json.dumps({"gold_sv": "top.sv", "target_module": "top", "gate_v": "gate.v",
                               "note": "caf\u00e9"}, indent=2)
    assert "\\u00e9" in text and not text.endswith("\n")
    assert sig["gate_v"] == "old.v"
    assert (bundle / "top.sv").read_text() == strip(GOLD)
    assert (bundle / "gate.v").read_text() == strip(GATE)


@pytest.mark.parametrize("index, name", [(-1, "iter_-1_bundle"), (2.7, "iter_2_bundle"), (True, "iter_1_bundle")])
def test_index_forms(prepare, index, name):
    bundle, _ = prepare({"gold_sv": "top.sv"}, index=index)
    assert bundle.name == name
    assert json.loads((bundle / "signature.json").read_text())["gate_v"] == "gate.v"


def test_headers_prefix_the_gate_last_listed_first(prepare, inputs):
    inputs("defs.vh", "`define W 8")
    inputs("pkg.svh", "`define D 4")
    inputs("sub.sv", "module sub; endmodule\n")
    inputs("DEFS.VH", "`define X 1")
    bundle, deps = prepare({"gold_sv": "top.sv", "dep_files": ["defs.vh", "pkg.svh", "sub.sv", "DEFS.VH"]})
    assert (bundle / "gate.v").read_text() == "`define D 4\n`define W 8\n" + strip(GATE)
    assert deps == [bundle / "defs.vh", bundle / "pkg.svh", bundle / "sub.sv", bundle / "DEFS.VH"]
    assert all(p.is_file() for p in deps)


def test_copies_keep_content_and_mode(prepare, inputs):
    inputs("lib/util.v", "module util; endmodule\r\n", mode=0o640)
    inputs("elab/top_elab.v", "module top; assert property (1); endmodule\n")
    bundle, deps = prepare({"gold_sv": "top.sv", "dep_files": ["lib/util.v"], "_gold_elab_sv": "elab/top_elab.v"})
    assert deps == [bundle / "lib" / "util.v"]
    assert deps[0].read_bytes() == b"module util; endmodule\r\n"
    assert os.stat(deps[0]).st_mode & 0o777 == 0o640
    assert (bundle / "elab/top_elab.v").read_text() == "module top; assert property (1); endmodule\n"


def test_copies_replace_a_link_at_their_target_and_never_write_through_it(prepare, inputs, tmp_path):
    # A link planted where a copy goes (a dependency, the pre-elaborated gold,
    # a fallback source) is replaced by the copy; the file it points at is
    # left as it was. A copy also replaces an earlier file whole, so another
    # name of that file (a hard link) keeps the earlier content.
    inputs("lib/util.v", "module util; endmodule\n", mode=0o640)
    inputs("elab/top_elab.v", "module top; endmodule\n")
    inputs("inputs/b.v", "module b; endmodule\n")
    outside = tmp_path / "outside"
    outside.mkdir()
    bundle = prepare.work / "iter_0_bundle"
    victims = {}
    for rel in ("lib/util.v", "elab/top_elab.v", "inputs/b.v"):
        victim = outside / rel.replace("/", "_")
        victim.write_text("not the bundle's\n")
        victim.chmod(0o600)
        (bundle / rel).parent.mkdir(parents=True, exist_ok=True)
        (bundle / rel).symlink_to(victim)
        victims[rel] = victim
    sig = {"gold_sv": "top.sv", "dep_files": ["lib/util.v"], "_gold_elab_sv": "elab/top_elab.v"}
    _, deps = prepare(sig)
    _, fallback = prepare({"gold_sv": "top.sv", "_gold_pre_elaborated": True, "_original_dep_files": ["inputs/b.v"]})
    assert deps == [bundle / "lib/util.v"] and fallback == [bundle / "inputs/b.v"]
    for rel, victim in victims.items():
        target = bundle / rel
        assert not target.is_symlink() and target.read_text() == (inputs.dir / rel).read_text(), rel
        assert victim.read_text() == "not the bundle's\n" and victim.stat().st_mode & 0o777 == 0o600, rel
    assert (bundle / "lib/util.v").stat().st_mode & 0o777 == 0o640
    earlier = outside / "earlier_util.v"
    os.link(bundle / "lib/util.v", earlier)
    inputs("lib/util.v", "module util2; endmodule\n")
    prepare(sig)
    assert (bundle / "lib/util.v").read_text() == "module util2; endmodule\n"
    assert earlier.read_text() == "module util; endmodule\n"
    assert sorted(p.name for p in (bundle / "lib").iterdir()) == ["util.v"]


def test_gold_named_dependency_is_skipped_then_fallback_discovers(prepare, inputs):
    inputs("top.v", GOLD)
    inputs("rtl/top.v", GOLD)
    inputs("inputs/top.v", "module top; endmodule")
    inputs("inputs/b.v", "module b; endmodule")
    inputs("inputs/a.v", "module a; endmodule")
    inputs("inputs/c.sv", "module c; endmodule")
    sig = {"gold_sv": "top.v", "dep_files": ["rtl/top.v"]}
    bundle, deps = prepare(sig)
    assert deps == []
    sig["_gold_pre_elaborated"] = True
    bundle, deps = prepare(sig)
    assert deps == [bundle / "inputs" / "a.v", bundle / "inputs" / "b.v"]


def test_fallback_uses_original_dep_files(prepare, inputs):
    inputs("orig/x.v", "module x; endmodule")
    inputs("a.v", "module a; endmodule")
    sig = {"gold_sv": "top.sv", "_gold_pre_elaborated": 1, "_original_dep_files": ["orig/x.v", "orig/missing.v"]}
    bundle, deps = prepare(sig)
    assert deps == [bundle / "orig" / "x.v"]
    sig["_original_dep_files"] = []
    bundle, deps = prepare(sig)
    assert deps == [bundle / "a.v"]


def test_fallback_not_taken_when_dependencies_were_copied(prepare, inputs):
    inputs("d.v", "module d; endmodule")
    inputs("orig/x.v", "module x; endmodule")
    sig = {"gold_sv": "top.sv", "dep_files": ["d.v"], "_gold_pre_elaborated": True, "_original_dep_files": ["orig/x.v"]}
    bundle, deps = prepare(sig)
    assert deps == [bundle / "d.v"] and not (bundle / "orig").exists()


@pytest.mark.parametrize("sig", [
    {"gold_sv": "../outside.sv"},
    {"gold_sv": "/etc/passwd"},
    {"gold_sv": "top.sv", "_gold_elab_sv": "elab/../../x.v"},
    {"gold_sv": "top.sv", "_gold_elab_sv": pathlib.Path("/tmp/x.v")},
    {"gold_sv": "top.sv", "dep_files": ["ok.v", "../../etc/hosts"]},
    {"gold_sv": "top.sv", "dep_files": ["/abs/defs.vh"]},
    {"gold_sv": "top.sv", "_gold_pre_elaborated": True, "_original_dep_files": ["../x.v"]},
])
def test_entries_that_leave_their_directory_are_refused_before_writing(prepare, sig):
    with pytest.raises(ValueError, match="must be a relative path inside its directory"):
        prepare(sig)
    assert not prepare.work.exists()


def test_missing_gold_key_after_signature(prepare):
    with pytest.raises(KeyError):
        prepare({"target_module": "top"})
    assert sorted(p.name for p in (prepare.work / "iter_0_bundle").iterdir()) == ["signature.json"]


def test_unserialisable_signature_writes_nothing(prepare):
    with pytest.raises(TypeError):
        prepare({"gold_sv": "top.sv", "x": {1, 2}})
    assert list((prepare.work / "iter_0_bundle").iterdir()) == []


def test_missing_files(prepare, inputs):
    with pytest.raises(FileNotFoundError):
        prepare({"gold_sv": "nope.sv"})
    with pytest.raises(FileNotFoundError):
        prepare({"gold_sv": "top.sv", "dep_files": ["absent.vh"]})
    assert (prepare.work / "iter_0_bundle" / "gate.v").is_file()


def test_reuse_keeps_earlier_entries(prepare, inputs):
    inputs("d.v", "module d; endmodule")
    bundle, _ = prepare({"gold_sv": "top.sv", "dep_files": ["d.v"]})
    (bundle / "extra.txt").write_text("kept")
    bundle, deps = prepare({"gold_sv": "top.sv"})
    assert deps == [] and (bundle / "extra.txt").read_text() == "kept" and (bundle / "d.v").exists()


def test_content_check_warnings(ps, prepare, inputs, stage_log):
    inputs("a.v", "module m; endmodule\n")
    inputs("b.v", "module m; endmodule\n")
    bundle, _ = prepare({"gold_sv": "top.sv", "dep_files": ["a.v", "b.v"]})
    stage_log.clear()
    ps._validate_bundle_content(bundle, {"gold_sv": "top.sv"})
    first, second = [p.name for p in bundle.glob("*.v") if p.name in ("a.v", "b.v")]
    assert bundle_warnings(stage_log) == ["MRW-1761: duplicate module 'm' in bundle: %s and %s" % (first, second)]
    rec = [r for r in stage_log.records if r.name == "orvane.proof_stages"][0]
    assert rec.levelno == logging.WARNING and rec.msg == "MRW-1761: duplicate module '%s' in bundle: %s and %s"


def test_content_check_order_and_assertions(ps, tmp_path, stage_log):
    b = tmp_path / "b"
    b.mkdir()
    (b / "x.sv").write_text("module m; endmodule module m; endmodule")  # twice in one file: no warning
    (b / "gold.sv").write_text("module g; assert property (1); endmodule")
    (b / "gate.v").write_text("module t; assert property (1); endmodule\n\xff")
    (b / "notes.txt").write_text("module m;")
    (b / "c.v").write_bytes(b"module m; \xff endmodule")
    (b / "d.v").write_text("module m; endmodule")
    ps._validate_bundle_content(iter_bundle=b, sig={"gold_sv": "gold.sv"})
    msgs = bundle_warnings(stage_log)
    assert msgs.count("MRW-1761: SVA assertion found in bundle file gate.v (should have been stripped)") == 1
    dup = [m for m in msgs if "duplicate" in m]
    order = [p.name for p in b.glob("*.v")]
    first, second = [n for n in order if n in ("c.v", "d.v")]
    assert dup == ["MRW-1761: duplicate module 'm' in bundle: x.sv and %s" % first,
                   "MRW-1761: duplicate module 'm' in bundle: %s and %s" % (first, second)]


def test_content_check_raises_on_unreadable_candidate(ps, tmp_path):
    (tmp_path / "dir.sv").mkdir()
    with pytest.raises(IsADirectoryError):
        ps._validate_bundle_content(tmp_path, {})
    with pytest.raises(TypeError):
        ps._validate_bundle_content(tmp_path, None)


class Text(str):
    pass


@pytest.mark.parametrize("kw", [
    {"sig": None}, {"sig": [("gold_sv", "top.sv")]}, {"iteration_index": None}, {"iteration_index": "3"},
    {"proposed_gate_text": Text("module x; endmodule")}, {"proposed_gate_text": None},
])
def test_argument_errors(ps, inputs, tmp_path, kw):
    args = dict(sig={"gold_sv": "top.sv"}, inputs_dir=inputs.dir, work_dir=tmp_path / "w", iteration_index=0,
                proposed_gate_text=GATE)
    args.update(kw)
    with pytest.raises(TypeError):
        ps.prepare_iteration_bundle(**args)
    assert not (tmp_path / "w").exists()
    with pytest.raises(TypeError):
        ps.prepare_iteration_bundle({"gold_sv": "top.sv"}, inputs.dir, tmp_path, 0, GATE)
