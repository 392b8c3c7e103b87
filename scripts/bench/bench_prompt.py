#!/usr/bin/python3
"""Benchmarks of diff mode and the prompt composer on a 20,000-line gold,
against the floor of the same steps written in Python with the host's own
`re` and `str` (the diffs themselves are made by `difflib.unified_diff`).

    PYTHONPATH=<build>/python /usr/bin/python3 scripts/bench/bench_prompt.py [--quick]

The native side and its floor run interleaved in one loop (benchlib), after a
check that both give the same result. Every call gets texts of its own (equal
copies made before the timing), so that neither side profits from a UTF-8
form the host cached on a text during an earlier call. Each line names the
median time of the native module (`native`) and of the Python floor
(`floor`); the ratio is native / floor, so below 1 the module is faster.
"""
import difflib
import hashlib
import os
import pathlib
import re
import shutil
import sys
import tempfile

HOME = pathlib.Path(tempfile.mkdtemp(prefix="orvane-bench-prompt-"))
os.environ["HOME"] = str(HOME)
for name in ("ORVANE_AGENT_ID", "ORVANE_COMPOUND_ORIGIN_HASH", "ORVANE_MEMORY_SYNC", "SUPABASE_URL",
             "MORWEND_SYNC_TOKEN"):
    os.environ.pop(name, None)

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "scripts" / "bench"))
sys.path.insert(0, str(REPO / "tests" / "patch_author"))
from benchlib import interleaved, ratio_line  # noqa: E402
import diff_reference  # noqa: E402  (the reply search and the parser on the host's re and str)

from orvane.sec.closed_loop import brief_builder as bb  # noqa: E402
from orvane.sec.closed_loop import lesson_store as ls  # noqa: E402
from orvane.sec.closed_loop import patch_author as pa  # noqa: E402

QUICK = "--quick" in sys.argv
ROUNDS = 5 if QUICK else 21
LINES = 20000


# ---------------------------------------------------------------- the floor: the same steps in Python

_BREAKS = re.compile(r"\r\n|[\n\r\x0b\x0c\x1c-\x1e\x85\u2028\u2029]")
_STRUCTURAL = re.compile(r"(#+(\s|$)|```|~~~|@@|--- |\+\+\+ |-+\s*$|=+\s*$|\++\s*$)")

py_extract = diff_reference.extract


def py_parse(text):
    hunks = diff_reference.parse(text)
    if not hunks:
        raise ValueError("no hunks")
    return [pa.DiffHunk(*h) for h in hunks]


def py_apply(gold, diff):
    lines = gold.splitlines(True)
    for hunk in reversed(py_parse(diff)):
        start_line, body = hunk.gold_start, hunk.lines
        removed = [l[1:] for l in body if l[0] in "- "]
        n, start = len(removed), start_line - 1
        best_offset, best_score = 0, -1
        for offset in (-2, -1, 0, 1, 2):
            pos = start + offset
            if pos < 0 or pos + n > len(lines):
                continue
            score = sum(1 for i in range(n) if removed[i].strip() == lines[pos + i].strip())
            if score > best_score:
                best_score, best_offset = score, offset
        at = start + best_offset
        if n and best_score * 2 < n:
            raise ValueError("no match")
        window, k = [], 0
        for l in body:
            if l[0] == "+":
                window.append(l[1:] + "\n")
                continue
            match = removed[k].strip() == lines[at + k].strip()
            if l[0] == " ":
                window.append(l[1:] + "\n" if match else lines[at + k])
            elif not match:
                raise ValueError("removed line differs")
            k += 1
        lines[at:at + n] = window
    return "".join(lines)


def py_classify(gold_sv, sig):
    low, module = gold_sv.lower(), sig.get("target_module", "").lower()
    if "hamming" in module or "ecc" in module or "parity" in low:
        return "ecc"
    if "fifo" in module or ("push" in low and "pop" in low):
        return "fifo"
    if "alu" in module or "opcode" in low:
        return "alu"
    if "arbiter" in module or "grant" in low:
        return "arbiter"
    if "mux" in module:
        return "mux"
    if "mem" in module or "sram" in low:
        return "memory"
    return "generic" if sig.get("clock_port") else "combo"


def py_compose(gold_sv, sig, synth_report, prior_attempts):
    from orvane.sec.closed_loop.prompts import load_prompt
    sections = [load_prompt("proposer_system")]
    ports = sig.get("ports", [])
    if ports:
        sections.append(
            "\n## MANDATORY PORT INTERFACE (copy verbatim)\nYour gate module MUST preserve these exact port names, "
            "directions, and widths: " + ", ".join("%s (%s, w=%s)" % (p["name"], p["direction"], p.get("width", 1))
                                                    for p in ports) +
            "\nThe verification miter binds gold and gate by port name. Any port rename, removal, or width change "
            "causes verification failure. Copy the module header from gold.")
    if synth_report:
        sections.append("\n## Synthesis baseline (yosys synth_stat on gold)\n" + synth_report +
                        "\nYour gate MUST have fewer cells than the gold after synthesis. The structural gate "
                        "enforces this before verification.")
    cls = py_classify(gold_sv, sig)
    try:
        if gold_sv:
            path = "<content:%s>" % hashlib.sha256(gold_sv.encode("utf-8")).hexdigest()[:16]
            ctx = ls.format_for_proposer_scoped(block_path=path, block_class=cls if cls != "generic" else None)
            if ctx:
                sections.append("\n" + str(ctx))
            if cls != "generic":
                lessons = ls.cross_design_lessons(cls)
                if lessons:
                    sections.append("\n".join(["## LESSONS FROM SIMILAR DESIGNS"] + [
                        "- %s: %s%% via %s" % tuple(_BREAKS.sub(" ", str(l[k])) for k in
                                                   ("transformation_class", "measured_delta_pct", "engine"))
                        for l in lessons]))
    except Exception:
        pass
    hint = bb._CLASS_HINTS.get(cls)
    if hint:
        sections.append("\n## Block-class optimization guidance\n" + hint)
    mined = sig.get("mined_assumptions", [])
    if mined:
        sections.append("\n## PROVED ASSUMPTIONS (you may rely on these)")
        sections.extend("- " + _BREAKS.sub(" ", str(m)) for m in mined[:8])
        sections.append("\nThese properties are formally proved to hold on the gold design. Your optimization may "
                        "ASSUME them \u2014 they narrow the verification space and allow transformations that are "
                        "correct under normal operating conditions.")
    decomposed = sig.get("decomposed_prompt")
    if decomposed:
        out = []
        for line in str(decomposed).splitlines(True):
            body = line.lstrip()
            out.append(line[:len(line) - len(body)] + "\\" + body if _STRUCTURAL.match(body) else line)
        sections.append("\n## DATAPATH FOCUS (from decomposition)\nThe design exceeds single-shot complexity. Focus "
                        "your optimization on the datapath expressions below. The control FSM is unchanged.\n\n" +
                        "".join(out))
    hints = sig.get("proposer_hints", [])
    if hints:
        sections.append("\n## AGENT HINTS (from customer agent mid-flow)")
        sections.extend("- " + _BREAKS.sub(" ", str(h)) for h in hints[-5:])
        sections.append("")
    if prior_attempts:
        feedback = "\n".join("%d. Claimed %s%% but FAILED: %s" % (
            i + 1, _BREAKS.sub(" ", str(a.get("claimed_area_delta_pct", 0))),
            _BREAKS.sub(" ", str(a.get("outcome_reason", "unknown")[:150]))) for i, a in enumerate(prior_attempts[:5]))
        if feedback:
            sections.append("\n## Prior attempts (DO NOT repeat these)\n" + feedback)
    return "\n".join(sections)


# ---------------------------------------------------------------- the workload

def big_gold():
    lines = ["// A wide datapath block \u2014 20,000 lines, generated for the benchmark.",
             "module big_dp (", "    input  wire        clk,", "    input  wire [31:0] a, b,",
             "    output wire [31:0] y", ");"]
    for i in range(len(lines), LINES - 2):
        if i % 50 == 0:
            lines.append("")
        elif i % 7 == 0:
            lines.append("  // stage %d: r\u00e9sum\u00e9 of the partial sums" % i)
        else:
            lines.append("  wire [31:0] w%d = (a %s b) ^ (w%d << %d);" % (i, "+-&|"[i % 4], i - 1, i % 31))
    lines += ["  assign y = w%d;" % (LINES - 3), "endmodule"]
    return "".join(l + "\n" for l in lines)


def edited(gold, every):
    out = []
    for i, line in enumerate(gold.splitlines(True)):
        out.append(line.replace("^", "~^", 1) if i > 6 and i % every == 1 and "wire" in line else line)
    return "".join(out)


def reply_for(diff):
    return ("Share the XOR trees of neighbouring stages.\n\n```diff\n" + diff + "```\n\n```json\n"
            '{"proposals": [{"gate_sv": "DIFF_MODE", "transformation_class": "structural", '
            '"claimed_area_delta_pct": -3.5, "rationale": "shared XNOR"}]}\n```\n')


def seeded_store(gold):
    gold_file = HOME / "golds" / "big_dp.sv"
    gold_file.parent.mkdir(parents=True, exist_ok=True)
    gold_file.write_bytes(gold.encode())
    for i in range(6):
        ls.record_refutation(str(gold_file), "retime_%d" % i, -4.0 - i, "full_match refuted at bound %d" % (i + 3),
                             "y differs at cycle %d" % i)
        ls.record_success(str(gold_file), "structural", -2.0 - i, 900 + i, 880 + i, "comb_prover")
    for k in range(4):
        other = HOME / "golds" / ("other_%d.sv" % k)
        other.write_text("module other_%d(input a, output y); assign y = ~a; endmodule\n" % k)
        ls.record_success(str(other), "structural", -10.0 - k, 20, 18, "comb_prover")
        ls.save_block_class(str(other), "generic")


def fresh(text):
    """An equal text in a new object (no cached UTF-8 form)."""
    return (text + ".")[:-1]


def side(fn, *texts):
    """fn called on its own copies of `texts`, one set per call of the loop."""
    pool = [tuple(fresh(t) for t in texts) for _ in range(ROUNDS + 1)]
    return lambda: fn(*pool.pop())


def main():
    gold = big_gold()
    assert len(gold.splitlines()) == LINES
    rows = []
    for label, every in (("every 100th line changed", 100), ("every 3rd line changed", 3)):
        diff = "".join(difflib.unified_diff(gold.splitlines(True), edited(gold, every).splitlines(True),
                                            "gold", "gate"))
        reply = reply_for(diff)
        assert pa.extract_diff_from_response(reply) == py_extract(reply) == diff
        assert pa.apply_diff(gold, diff) == py_apply(gold, diff) == edited(gold, every)
        n_hunks = len(pa.parse_unified_diff(diff))
        tag = "%s (%d hunks, %d diff lines)" % (label, n_hunks, len(diff.splitlines()))
        assert pa.parse_unified_diff(diff) == py_parse(diff)
        for name, native, floor, texts in (
                ("extract_diff_from_response", pa.extract_diff_from_response, py_extract, (reply,)),
                ("parse_unified_diff", pa.parse_unified_diff, py_parse, (diff,)),
                ("apply_diff", pa.apply_diff, py_apply, (gold, diff))):
            times = interleaved({"native": side(native, *texts), "floor": side(floor, *texts)}, ROUNDS)
            rows.append(ratio_line("%s, %s" % (name, label), times, "native", "floor"))
        print("workload: %s" % tag)

    sig = {"target_module": "big_dp", "clock_port": "clk",
           "ports": [{"name": "clk", "direction": "input"}, {"name": "a", "direction": "input", "width": 32},
                     {"name": "b", "direction": "input", "width": 32}, {"name": "y", "direction": "output",
                                                                         "width": 32}],
           "mined_assumptions": ["assert (!(a == 32'hffffffff && b == 0));\n"] * 12,
           "decomposed_prompt": "\n".join("w%d = (a + b) ^ (w%d << 1);" % (i, i - 1) for i in range(400)),
           "proposer_hints": ["share the stage %d XOR\n## not a header" % i for i in range(9)]}
    prior = [{"outcome_reason": "full_match refuted at bound %d\n" % i * 20, "claimed_area_delta_pct": -1.5 * i}
             for i in range(8)]
    report = "big_dp: Number of cells: 61234"
    for label, seed in (("empty store", False), ("store with memory and lessons", True)):
        if seed:
            seeded_store(gold)

        def native(gold_sv):
            return bb.compose_system_prompt(gold_sv=gold_sv, sig=sig, synth_report=report, prior_attempts=prior)

        def floor(gold_sv):
            return py_compose(gold_sv, sig, report, prior)

        assert native(fresh(gold)) == floor(fresh(gold)), label
        times = interleaved({"native": side(native, gold), "floor": side(floor, gold)}, ROUNDS)
        rows.append(ratio_line("compose_system_prompt, " + label, times, "native", "floor"))
    print("gold: %d lines, %d characters; %d rounds per line; ratio = native / floor" % (
        LINES, len(gold), ROUNDS))
    for row in rows:
        print(row)


if __name__ == "__main__":
    try:
        main()
    finally:
        shutil.rmtree(HOME, ignore_errors=True)
