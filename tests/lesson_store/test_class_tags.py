"""Class tags from the prompt composer's classifier, and encoding conventions."""
import sys

import pytest

from orvane.sec.closed_loop import lesson_store as ls

from store_helpers import block_dir, read_json

FIFO_RTL = "module q(input clk, input push, input pop, output full);\nendmodule\n"


def test_gold_is_classified_and_tagged(tmp_path):
    (tmp_path / "rtl").mkdir()
    (tmp_path / "rtl" / "q.sv").write_text(FIFO_RTL)
    sig = {"gold_sv": "rtl/q.sv", "target_module": "queue_ctrl", "clock_port": "clk"}
    assert ls.tag_block_class(tmp_path, sig) == "fifo"
    tag = read_json(block_dir(str(tmp_path / "rtl" / "q.sv")) / "block_class.json")
    assert list(tag) == ["block_class", "tagged_at"] and tag["block_class"] == "fifo"
    assert ls.tag_block_class(inputs_dir=tmp_path, sig={**sig, "target_module": "hamming_enc"}) == "ecc"
    assert read_json(block_dir(str(tmp_path / "rtl" / "q.sv")) / "block_class.json")["block_class"] == "ecc"


@pytest.mark.parametrize("sig", [{}, {"gold_sv": ""}, {"gold_sv": "missing.sv"}, {"gold_sv": "."}])
def test_nothing_to_classify(root, tmp_path, sig):
    assert ls.tag_block_class(tmp_path, sig) is None
    assert not root.exists()


def test_classifier_is_needed_even_without_gold(monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "orvane.sec.closed_loop.brief_builder", None)
    with pytest.raises(ImportError):
        ls.tag_block_class(tmp_path, {})


def test_tagging_errors(tmp_path):
    (tmp_path / "bad.sv").write_bytes(b"\xff\xfe")
    with pytest.raises(UnicodeDecodeError):
        ls.tag_block_class(tmp_path, {"gold_sv": "bad.sv"})
    with pytest.raises(TypeError):
        ls.tag_block_class(str(tmp_path), {"gold_sv": "bad.sv"})
    with pytest.raises(TypeError):
        ls.tag_block_class(tmp_path, None)


def test_encoding_conventions(gold):
    p = gold()
    d = block_dir(p)
    ls.save_encoding_conventions(p, {})
    assert (d / "encoding_conventions.json").read_text() == "{}"
    ls.save_encoding_conventions(p, {"state": "one-hot", "count": "gray \u00e9"})
    assert list(read_json(d / "encoding_conventions.json")) == ["state", "count"]
    assert ls.load_memory(p).encoding_conventions == {"state": "one-hot", "count": "gray \u00e9"}
    ls.save_encoding_conventions(block_path=p, conventions={"only": "this"})
    assert read_json(d / "encoding_conventions.json") == {"only": "this"}
    with pytest.raises(TypeError):
        ls.save_encoding_conventions(p, [("a", "b")])
    with pytest.raises(TypeError):
        ls.save_encoding_conventions(p, {"a": {1}})
    assert read_json(d / "encoding_conventions.json") == {"only": "this"}
