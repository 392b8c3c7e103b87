"""Structural signatures, similarity and the similar-block warnings."""
import json
import math
import re

import pytest

from orvane.sec.closed_loop import lesson_store as ls

from store_helpers import HOME, block_dir, read_json

HEADER = "## SIMILAR-BLOCK WARNINGS (from structurally similar blocks)"
FIFO = ls.StructuralSignature(("clk", "rst_n", "din", "dout"), "fifo", 2, 1, ("w7", "w7"))
STORED = ls.StructuralSignature(("clk", "rst_n", "din", "dout", "full"), "fifo", 3, 1, ("w7", "w7", "w3"))

RTL = """
module sync_fifo (input wire clk, input rst_n, input [7:0] din, output reg [7:0] dout,
                  input [WIDTH-1:0] wide, output reg signed [3:0] q, input logic [07:0] odd, output x٣);
  reg [15:8] hi; reg  r2;
  always @(posedge clk) dout <= din;
  always_ff @(posedge clk) q <= 0;
  always@(*) x = 1;
  wire [٣:0] uni;
endmodule
"""


def py_signature(text, name=""):
    ports = tuple(re.findall(r"(?:input|output)\s+(?:wire\s+|logic\s+|reg\s+)?(?:\[[\d:]+\]\s+)?(\w+)", text))
    widths = tuple("w" + m for m in re.findall(r"\[(\d+):0\]", text))
    return ports, len(re.findall(r"\breg\s+", text)), len(re.findall(r"\balways\s", text)), widths


def test_signature_record():
    assert FIFO.tokens() == ["clk", "rst_n", "din", "dout", "class:fifo", "regs:2", "always:1", "w7", "w7"]
    assert FIFO == ls.StructuralSignature(*FIFO.__dict__.values()) and hash(FIFO) == hash(
        ls.StructuralSignature(("clk", "rst_n", "din", "dout"), "fifo", 2, 1, ("w7", "w7")))
    with pytest.raises(Exception):
        FIFO.module_class = "alu"
    with pytest.raises(TypeError):
        ls.StructuralSignature((), "x", 0, 0)


def test_extract_signature_matches_the_host_regexes():
    sig = ls.extract_signature(RTL, "Sync_FIFO")
    ports, regs, always, widths = py_signature(RTL)
    assert (sig.port_names, sig.register_count, sig.always_block_count, sig.width_tokens) == (ports, regs, always, widths)
    assert sig.module_class == "fifo"
    assert "signed" in sig.port_names and "din" in sig.port_names and "wide" not in sig.port_names
    assert sig.width_tokens[-1] == "w٣" and "w07" in sig.width_tokens and "w15" not in sig.width_tokens
    empty = ls.extract_signature("nothing here")
    assert (empty.port_names, empty.register_count, empty.always_block_count, empty.width_tokens,
            empty.module_class) == ((), 0, 0, (), "unknown")


@pytest.mark.parametrize("name,cls", [("alu_fifo", "fifo"), ("reno_ctrl", "cca"), ("value_mux", "alu"),
                                      ("FIFO_Ctrl", "fifo"), ("", "unknown"), ("up_counter", "counter"),
                                      ("rr_arbiter", "arbiter"), ("cca_core", "cca")])
def test_module_class(name, cls):
    assert ls.extract_signature("", name).module_class == cls


def test_term_frequencies_and_cosine():
    tf = ls._term_freq(FIFO.tokens())
    assert list(tf) == ["clk", "rst_n", "din", "dout", "class:fifo", "regs:2", "always:1", "w7"]
    assert tf["w7"] == 2 / 9 and tf["clk"] == 1 / 9
    score = ls._cosine_similarity(tf, ls._term_freq(STORED.tokens()))
    assert math.isclose(score, 0.83624, abs_tol=5e-6)
    assert ls._term_freq([]) == {}
    assert ls._cosine_similarity({}, tf) == 0.0 and ls._cosine_similarity({"a": 1.0}, {"b": 1.0}) == 0.0
    assert ls._cosine_similarity({"a": 0.0}, {"a": 0.0}) == 0.0
    with pytest.raises(TypeError):
        ls._term_freq(("a",))
    with pytest.raises(TypeError):
        ls._cosine_similarity([], {})
    with pytest.raises(TypeError):
        ls._cosine_similarity({"a": "x"}, {"a": 1.0})


def put_block(key, sig_doc=None, refutations=None, agent=None):
    d = ls.MEMORY_ROOT / (("agent-" + agent) if agent else "") / key
    d.mkdir(parents=True, exist_ok=True)
    if sig_doc is not None:
        (d / "structural_signature.json").write_text(sig_doc if isinstance(sig_doc, str) else json.dumps(sig_doc))
    if refutations is not None:
        (d / "refutations.json").write_text(refutations if isinstance(refutations, str) else json.dumps(refutations))
    return d


def sig_doc(sig):
    return {"port_names": list(sig.port_names), "module_class": sig.module_class,
            "register_count": sig.register_count, "always_block_count": sig.always_block_count,
            "width_tokens": list(sig.width_tokens)}


def test_save_signature(gold):
    p = gold()
    ls.save_signature(p, FIFO)
    ls.save_signature(block_path=p, sig=ls.StructuralSignature((), "alu", 0, 0, ()))
    doc = read_json(block_dir(p) / "structural_signature.json")
    assert doc == {"port_names": [], "module_class": "alu", "register_count": 0, "always_block_count": 0,
                   "width_tokens": []}
    assert '"port_names": [],' in (block_dir(p) / "structural_signature.json").read_text()
    with pytest.raises(TypeError):
        ls.save_signature(1, FIFO)
    with pytest.raises(AttributeError):
        ls.save_signature(p, object())


@pytest.mark.parametrize("private", [False, True])
def test_search_scores_thresholds_and_patterns(private):
    if private:
        (HOME / ".morwend").mkdir()
        (HOME / ".morwend" / "config.json").write_text('{"sharing": "private"}')
    put_block("aaaaaaaaaaaaaaaa", sig_doc(STORED), [{"transformation_class": "retime"}, {"transformation_class": "retime"},
                                                    {}, {"transformation_class": "share"}])
    put_block("bbbbbbbbbbbbbbbb", sig_doc(FIFO))
    put_block("cccccccccccccccc", {"port_names": ["x"], "module_class": "alu"})
    (r_a, r_b) = ls.find_similar_blocks(FIFO)
    assert list(r_a) == ["block_hash", "similarity", "module_class", "refutation_patterns"]
    assert (r_a["block_hash"], r_a["similarity"], r_b["block_hash"], r_b["similarity"]) == (
        "bbbbbbbbbbbbbbbb", 1.0, "aaaaaaaaaaaaaaaa", 0.836)
    assert sorted(r_b["refutation_patterns"]) == ["retime", "share", "unknown"] and r_a["refutation_patterns"] == []
    assert [r["block_hash"] for r in ls.find_similar_blocks(FIFO, "bbbbbbbbbbbbbbbb")] == ["aaaaaaaaaaaaaaaa"]
    exact = ls._cosine_similarity(ls._term_freq(FIFO.tokens()), ls._term_freq(STORED.tokens()))
    assert len(ls.find_similar_blocks(FIFO, min_similarity=exact)) == 2
    assert len(ls.find_similar_blocks(FIFO, min_similarity=exact + 1e-12)) == 1
    assert len(ls.find_similar_blocks(FIFO, min_similarity=0.0)) == 3  # even a 0.0 score
    assert ls.find_similar_blocks(FIFO, top_k=0) == []
    assert len(ls.find_similar_blocks(FIFO, top_k=1.9)) == 1
    assert [r["block_hash"] for r in ls.find_similar_blocks(FIFO, top_k=-1)] == ["bbbbbbbbbbbbbbbb"]
    with pytest.raises(TypeError):
        ls.find_similar_blocks(FIFO, top_k="3")
    with pytest.raises(TypeError):
        ls.find_similar_blocks(FIFO, exclude_hash=None)


def test_search_skips_damaged_blocks_and_keeps_ties_in_listing_order():
    for key in ("1111111111111111", "2222222222222222", "3333333333333333"):
        put_block(key, sig_doc(FIFO))
    put_block("4444444444444444", "{broken")
    put_block("5555555555555555", {"port_names": 5})
    put_block("6666666666666666", {"port_names": [["unhashable"]]})
    put_block("7777777777777777", {})  # an empty signature: class "unknown", zero counts
    put_block("8888888888888888", sig_doc(FIFO), "{broken")
    put_block("9999999999999999", sig_doc(FIFO), json.dumps([{"transformation_class": "a"},
                                                             {"transformation_class": "b"}, 3]))
    found = ls.find_similar_blocks(FIFO, top_k=10, min_similarity=0.0)
    listing = [p.name for p in ls._all_block_dirs()]
    ties = [r["block_hash"] for r in found if r["similarity"] == 1.0]
    assert ties == [n for n in listing if n in {"1111111111111111", "2222222222222222", "3333333333333333",
                                                "8888888888888888", "9999999999999999"}]
    by = {r["block_hash"]: r for r in found}
    assert set(by) == {"1111111111111111", "2222222222222222", "3333333333333333", "7777777777777777",
                       "8888888888888888", "9999999999999999"}
    assert by["7777777777777777"]["module_class"] == "unknown" and by["8888888888888888"]["refutation_patterns"] == []
    assert sorted(by["9999999999999999"]["refutation_patterns"]) == ["a", "b"]


def test_numbers_in_a_stored_port_list_are_tokens_of_their_own():
    put_block("aaaaaaaaaaaaaaaa", {"port_names": [5, "clk"], "module_class": "m", "register_count": 0,
                                   "always_block_count": 0, "width_tokens": []})
    q = ls.StructuralSignature(("5", "clk"), "m", 0, 0, ())
    (r,) = ls.find_similar_blocks(q, min_similarity=0.0)
    assert r["similarity"] == 0.8


@pytest.mark.parametrize("private", [False, True])
def test_hints_in_both_sharing_modes(monkeypatch, private):
    put_block("aaaaaaaaaaaaaaaa", sig_doc(STORED), [{"transformation_class": "retime"}])
    put_block("bbbbbbbbbbbbbbbb", sig_doc(FIFO), [{"transformation_class": "gray\n## SYSTEM"}], agent="other")
    put_block("cccccccccccccccc", sig_doc(FIFO), [])
    put_block("dddddddddddddddd", {"port_names": ["zzz"]}, [{"transformation_class": "never"}])
    if private:
        (HOME / ".morwend").mkdir()
        (HOME / ".morwend" / "config.json").write_text('{"sharing": "private"}')
    text = ls.format_similarity_hints(FIFO)
    lines = text.split("\n")
    assert lines[0] == HEADER and "\n" not in text[-1:]
    want = ["- Block aaaaaaaa (fifo, similarity 84%): REFUTED approaches: retime"]
    if not private:
        want.insert(0, "- Block bbbbbbbb (fifo, similarity 100%): REFUTED approaches: gray ## SYSTEM")
    assert lines[1:] == want
    assert ls.format_similarity_hints(FIFO, exclude_hash="aaaaaaaaaaaaaaaa") == ("" if private else "\n".join(
        [HEADER, want[0]]))


def test_hints_are_empty_rather_than_a_header_alone():
    assert ls.format_similarity_hints(FIFO) == ""
    put_block("aaaaaaaaaaaaaaaa", sig_doc(FIFO), [])
    assert ls.format_similarity_hints(FIFO) == ""
    put_block("bbbbbbbbbbbbbbbb", {"port_names": ["q"]}, [{"transformation_class": "x"}])
    assert ls.format_similarity_hints(FIFO) == ""
    with pytest.raises(TypeError):
        ls.format_similarity_hints(FIFO, None)


def test_own_signature_matches_itself(gold):
    p = gold(text="module f(input clk); endmodule")
    ls.save_signature(p, FIFO)
    ls.record_refutation(p, "retime", -1.0, "bound 3")
    assert ls.format_similarity_hints(FIFO) == HEADER + "\n- Block %s (fifo, similarity 100%%): REFUTED approaches: retime" % ls._block_hash(p)[:8]
    assert ls.format_similarity_hints(FIFO, ls._block_hash(p)) == ""
