"""The mining driver end to end: bundle reading and its errors, the model
consultation (the `claude` client, the model-client fallback), the proofs
and their groups, the trace record and the mining event."""
import json
import logging
import os
import shutil
import sys
import time

import pytest

from premise_helpers import REPLY, fenced
from process_checks import process_gone

import orvane.trace_llm


def mine(ph, bundle, target="fifo_ctrl", **kw):
    kw.setdefault("k_bound", 12)
    return ph.premise_harvest(bundle, target, **kw)


def ids(group):
    return [a.assertion_id for a in group]


@pytest.fixture
def fake_proof(ph, monkeypatch):
    """_verify_one_assertion replaced: answers statuses in turn, records calls."""
    calls = []
    statuses = []

    def fake(**kw):
        calls.append(kw)
        status = statuses.pop(0) if statuses else "PROVED"
        return ph.MinedAssumption(kw["assertion_id"], kw["sva_text"], status, None, None, (), 0.0)

    monkeypatch.setattr(ph, "_verify_one_assertion", fake)
    fake.calls, fake.statuses = calls, statuses
    return fake


def write_sig(bundle, **fields):
    sig = json.loads((bundle / "signature.json").read_text())
    for k, v in fields.items():
        if v is KeyError:
            sig.pop(k, None)
        else:
            sig[k] = v
    (bundle / "signature.json").write_text(json.dumps(sig))


# The example bundle, with real bounded proofs.

def test_mining_the_example_bundle(ph, bundle, model_client, session, systmp):
    model_client.script([REPLY])
    before = time.gmtime()
    r = mine(ph, bundle)
    assert ids(r.proved) == ["count_in_range", "flags_exclusive", "grant_not_both"]
    assert ids(r.refuted) == ["count_below_depth"] and r.inconclusive == ()
    assert ids(r.parse_errors) == ["sneaky_assume"]
    assert r.parse_errors[0].status == "PARSE_ERROR"
    assert (r.bundle_path, r.target_module, r.model, r.max_assertions, r.max_inner_retries, r.k_bound) == (
        str(bundle.resolve()), "fifo_ctrl", ph.DEFAULT_SEC_REASONING_MODEL, 8, 2, 12)
    assert r.elapsed_sec_total >= sum(a.elapsed_sec for g in (r.proved, r.refuted, r.parse_errors) for a in g)
    assert time.strftime("%Y-%m-%dT%H:%M:%SZ", before) <= r.timestamp
    assert [(e.name, e.payload) for e in session] == [("assumption_mining_complete", r.to_dict())]
    (call,) = model_client.calls
    assert call["model"] == ph.DEFAULT_SEC_REASONING_MODEL and call["timeout"] == 60
    assert call["messages"][0]["content"] == ph._SYSTEM_PROMPT
    assert list(systmp.iterdir()) == []


def test_all_four_groups_with_retries(ph, tmp_path, model_client):
    b = tmp_path / "mul"
    b.mkdir()
    (b / "signature.json").write_text(json.dumps({"gold_sv": "mulblk.sv"}))
    (b / "mulblk.sv").write_text(
        "module mulblk(input clk, input rst_n, input [15:0] x, input [15:0] y, output reg [3:0] n);\n"
        "  initial n = 0;\n"
        "  always @(posedge clk) if (!rst_n) n <= 0; else if (n != 4'd9) n <= n + 4'd1;\n"
        "endmodule\n")
    model_client.script([fenced([("n_bounded", "n <= 4'd9"), ("n_small", "n < 4'd5"),
                                 ("mul_commutes", "(x * y) == (y * x)"), ("two_checks", "n < 10; assume (0)")])])
    r = mine(ph, b, "mulblk", timeout_sec=3, max_inner_retries=1)
    assert [ids(g) for g in (r.proved, r.refuted, r.inconclusive, r.parse_errors)] == [
        ["n_bounded"], ["n_small"], ["mul_commutes"], ["two_checks"]]
    hard = r.inconclusive[0]
    assert [(h.attempt_index, h.attempt_status) for h in hard.inner_retry_history] == [
        (0, "INCONCLUSIVE"), (1, "INCONCLUSIVE")]
    assert hard.counterexample_summary is None
    assert hard.inner_retry_history[0].counterexample_summary == "ebmc timed out after 3s"


# Reading the bundle.

def test_a_missing_signature_names_the_resolved_bundle(ph, tmp_path, monkeypatch):
    (tmp_path / "empty").mkdir()
    monkeypatch.chdir(tmp_path)
    with pytest.raises(FileNotFoundError) as e:
        ph.premise_harvest("empty", "m")
    assert str(e.value) == "signature.json missing in bundle: " + str((tmp_path / "empty").resolve())
    with pytest.raises(FileNotFoundError, match="signature.json missing in bundle: "):
        ph.premise_harvest(tmp_path / "absent", "m")


@pytest.mark.parametrize("gold_sv", [KeyError, None, False, 0, ""])
def test_no_gold_sv_is_a_value_error(ph, bundle, gold_sv):
    write_sig(bundle, gold_sv=gold_sv)
    with pytest.raises(ValueError) as e:
        mine(ph, bundle)
    assert str(e.value) == "signature.json missing gold_sv field for bundle " + str(bundle.resolve())


def test_a_missing_gold_file(ph, bundle):
    write_sig(bundle, gold_sv="nope.sv")
    with pytest.raises(FileNotFoundError) as e:
        mine(ph, bundle)
    assert str(e.value) == "gold RTL not found: " + str(bundle.resolve() / "nope.sv")


@pytest.mark.parametrize("make", [
    lambda b: "/etc/passwd",
    lambda b: "../outside.sv",
    lambda b: (b / "link.sv").symlink_to(b.parent / "outside.sv") or "link.sv",
], ids=["absolute", "dotdot", "symlink_out"])
def test_the_gold_file_must_lie_inside_the_bundle(ph, bundle, model_client, claude, tmp_path, make):
    (bundle.parent / "outside.sv").write_text("module secret; endmodule\n")
    ran = tmp_path / "claude_ran"
    claude("touch %s\n" % ran)
    write_sig(bundle, gold_sv=make(bundle))
    with pytest.raises(ValueError, match="gold_sv must name a file inside the bundle " + str(bundle.resolve())):
        mine(ph, bundle)
    assert not ran.exists() and model_client.calls == []


@pytest.mark.parametrize("gold_sv", [".", "rtl/..", "rtl"])
def test_a_gold_sv_naming_a_folder_of_the_bundle_is_no_gold_file(ph, bundle, model_client, gold_sv):
    (bundle / "rtl").mkdir()
    write_sig(bundle, gold_sv=gold_sv)
    with pytest.raises(FileNotFoundError) as e:
        mine(ph, bundle)
    assert str(e.value) == "gold RTL not found: " + str(bundle.resolve() / gold_sv)
    assert model_client.calls == []


def test_a_gold_file_in_a_subfolder_is_fine(ph, bundle, model_client):
    (bundle / "rtl").mkdir()
    shutil.move(bundle / "fifo_ctrl.sv", bundle / "rtl" / "fifo_ctrl.sv")
    write_sig(bundle, gold_sv="rtl/fifo_ctrl.sv")
    model_client.script([fenced([("count_in_range", "count <= 4'd8")])])
    assert ids(mine(ph, bundle).proved) == ["count_in_range"]


@pytest.mark.parametrize("text, error, message", [
    ("{not json", json.JSONDecodeError, "Expecting property name"),
    ("[1, 2]", ValueError, "is not a JSON object"),
    ('{"gold_sv": 5}', ValueError, "gold_sv must be a file name, got int"),
])
def test_bad_signatures(ph, bundle, text, error, message):
    (bundle / "signature.json").write_text(text)
    with pytest.raises(error, match=message):
        mine(ph, bundle)


@pytest.mark.parametrize("kw, message", [
    (dict(target_module=None), "Argument 'target_module' has incorrect type"),
    (dict(model=5), "Argument 'model' has incorrect type"),
    (dict(max_assertions="8"), "Argument 'max_assertions' has incorrect type"),
    (dict(timeout_sec=None), "Argument 'timeout_sec' has incorrect type"),
])
def test_argument_kinds(ph, bundle, kw, message):
    args = dict(bundle_path=bundle, target_module="fifo_ctrl")
    args.update(kw)
    with pytest.raises(TypeError, match=message):
        ph.premise_harvest(**args)
    with pytest.raises(TypeError, match="takes 2 positional arguments but 3 were given"):
        ph.premise_harvest(bundle, "fifo_ctrl", "model")


# The model consultation.

def argv_recorder(claude, tmp_path, reply, exit_code=0):
    out = tmp_path / "argv"
    (tmp_path / "reply.txt").write_text(reply)
    claude("""\
        for a in "$@"; do printf '%%s\\000' "$a"; done > %s
        env > %s
        cat %s
        exit %d
        """ % (out, tmp_path / "env", tmp_path / "reply.txt", exit_code))
    return out


def test_claude_answers(ph, bundle, claude, tmp_path, model_client, fake_proof, monkeypatch):
    monkeypatch.setenv("ORVANE_SECRET_TOKEN", "s3cr3t")
    out = argv_recorder(claude, tmp_path, "noise\r\n" + fenced([("a", "x"), ("b", "y")]))
    r = mine(ph, bundle, model="my/model", timeout_sec=30.7)
    argv = out.read_bytes().decode().split("\0")[:-1]
    user = fake_proof.calls[0]["user_prompt_base"]
    assert argv == ["-p", ph._SYSTEM_PROMPT + "\n\n" + user, "--output-format", "text", "--max-turns", "1"]
    assert "s3cr3t" not in (tmp_path / "env").read_text()
    assert model_client.calls == [] and ids(r.proved) == ["a", "b"] and r.model == "my/model"
    assert [c["client"] for c in fake_proof.calls] == [None, None]
    assert fake_proof.calls[0] == dict(gold_path=bundle.resolve() / "fifo_ctrl.sv", target_module="fifo_ctrl",
                                       assertion_id="a", sva_text="x", k_bound=12, timeout_sec=30,
                                       max_inner_retries=2, client=None, user_prompt_base=user, reset_port="rst_n")
    assert orvane.trace_llm.records[-1]["output_summary"].startswith("noise\nProposals:")


@pytest.mark.parametrize("exit_code, stderr, first_line", [
    (1, "\n  Error: credit balance is too low  \nmore detail\n", "exit status 1: Error: credit balance is too low"),
    (3, "", "exit status 3: Proposals:"),
    ("kill", "", "killed by signal 9"),
])
def test_a_failed_claude_run_is_no_reply(ph, bundle, claude, tmp_path, model_client, fake_proof, caplog,
                                         exit_code, stderr, first_line):
    # It printed what looks like a reply; a run that failed is still no answer.
    (tmp_path / "reply.txt").write_text(fenced([("from_claude", "x")]))
    (tmp_path / "err.txt").write_text(stderr)
    end = "kill -9 $$" if exit_code == "kill" else "exit %d" % exit_code
    claude("cat %s\ncat %s >&2\n%s\n" % (tmp_path / "reply.txt", tmp_path / "err.txt", end))
    model_client.script([fenced([("from_client", "y")])])
    with caplog.at_level(logging.WARNING, logger="orvane.premise_harvest"):
        r = mine(ph, bundle)
    assert ids(r.proved) == ["from_client"] and len(model_client.calls) == 1
    assert fake_proof.calls[0]["client"] is not None
    assert "claude failed (%s" % first_line in caplog.text
    assert "asking the model client instead" in caplog.text


@pytest.mark.parametrize("with_claude", [False, True], ids=["absent", "prints_nothing"])
def test_the_model_client_is_asked_once_when_claude_gives_nothing(ph, bundle, claude, model_client, fake_proof,
                                                                  with_claude):
    if with_claude:
        claude("exit 0\n")
    model_client.script([fenced([("a", "x")])])
    mine(ph, bundle, model="m/x", timeout_sec=9)
    (call,) = model_client.calls
    assert call["model"] == "m/x" and call["timeout"] == 9
    assert [m["content"] for m in call["messages"]] == [ph._SYSTEM_PROMPT, fake_proof.calls[0]["user_prompt_base"]]
    client = fake_proof.calls[0]["client"]
    assert client is not None and client.model == "m/x"


def test_a_hung_claude_and_its_child_are_stopped_at_the_limit(ph, bundle, claude, tmp_path, model_client,
                                                              fake_proof, caplog):
    claude("""\
        sleep 300 &
        echo $! > %s
        echo $$ > %s
        wait
        """ % (tmp_path / "child", tmp_path / "parent"))
    model_client.script([fenced([("a", "x")])])
    with caplog.at_level(logging.WARNING, logger="orvane.premise_harvest"):
        r = mine(ph, bundle, timeout_sec=1)
    pids = [int((tmp_path / n).read_text()) for n in ("parent", "child")]
    # SIGKILL has gone to the whole group; the processes end as soon as the
    # kernel gets to them, long before their own five minutes.
    assert all(process_gone(p) for p in pids)
    assert ids(r.proved) == ["a"] and len(model_client.calls) == 1
    assert "claude gave no answer within 1 s" in caplog.text


def test_a_prompt_too_long_for_the_command_line_goes_to_the_model_client(ph, bundle, claude, tmp_path, model_client,
                                                                         fake_proof, monkeypatch, caplog):
    ran = tmp_path / "claude_ran"
    claude("touch %s\n" % ran)
    monkeypatch.setattr(ph, "_build_user_prompt", lambda **kw: "x" * 140_000)
    model_client.script([fenced([("a", "x")])])
    with caplog.at_level(logging.WARNING, logger="orvane.premise_harvest"):
        r = mine(ph, bundle)
    assert not ran.exists() and ids(r.proved) == ["a"]
    assert model_client.calls[0]["messages"][1]["content"] == "x" * 140_000
    assert "too long for the claude command line" in caplog.text


@pytest.mark.parametrize("item", [
    lambda: __import__("orvane.model_client").model_client.Response(content=fenced([("a", "x")]), error="quota"),
    lambda: RuntimeError("service down"),
    lambda: __import__("orvane.model_client").model_client.Response(content=None),
])
def test_no_reply_gives_empty_groups_and_no_event(ph, bundle, model_client, fake_proof, session, item):
    model_client.script([item()])
    r = mine(ph, bundle)
    assert (r.proved, r.refuted, r.inconclusive, r.parse_errors) == ((), (), (), ())
    assert fake_proof.calls == [] and session == []
    assert orvane.trace_llm.records[-1]["token_count"] == 0


def test_a_blank_reply_is_still_a_reply(ph, bundle, model_client, fake_proof, session):
    model_client.script(["   \n "])
    r = mine(ph, bundle)
    assert r.proved == () and [e.name for e in session] == ["assumption_mining_complete"]
    assert orvane.trace_llm.records[-1]["output_summary"] == "   \n "


@pytest.mark.parametrize("reply, tokens, summary_len", [("0123456789", 2, 10), ("abc", 0, 3),
                                                        ("\u00e9" * 1000, 250, 200)])
def test_trace_record(ph, bundle, model_client, fake_proof, reply, tokens, summary_len):
    model_client.script([reply])
    mine(ph, bundle, model="trace/model")
    rec = orvane.trace_llm.records[-1]
    assert (rec["component"], rec["operation"], rec["model"]) == ("premise_harvest", "propose_assertions",
                                                                  "trace/model")
    assert rec["token_count"] == tokens and rec["output_summary"] == reply[:summary_len]


SIX = fenced([("p%d" % i, "x") for i in range(6)])


@pytest.mark.parametrize("cap, proved", [(4, 4), (0, 0), (-2, 4), (8.9, 6), (True, 1)])
def test_max_assertions_is_a_prefix(ph, bundle, model_client, fake_proof, session, cap, proved):
    model_client.script([SIX])
    r = mine(ph, bundle, max_assertions=cap)
    assert ids(r.proved) == ["p%d" % i for i in range(proved)] and len(session) == 1
    assert r.max_assertions == int(cap)


def test_outcomes_are_grouped_by_status_in_order(ph, bundle, model_client, fake_proof):
    model_client.script([fenced([("a", "x"), ("b", "x"), ("c", "x"), ("d", "x"), ("e", "x")])])
    fake_proof.statuses.extend(["PROVED", "PARSE_ERROR", "PROVED", "GATE_BREAKS", "INCONCLUSIVE"])
    r = mine(ph, bundle)
    assert [ids(g) for g in (r.proved, r.refuted, r.inconclusive, r.parse_errors)] == [["a", "c"], [], ["e"],
                                                                                         ["b", "d"]]


class Absorbing:
    def __init__(self):
        self.record = {}
        self.exit_args = None

    def __call__(self, component, operation, model=None):
        return self

    def __enter__(self):
        return self.record

    def __exit__(self, *exc):
        self.exit_args = exc
        return True


def test_an_id_too_long_for_a_folder_name_is_a_parse_error_and_the_run_goes_on(ph, bundle, model_client,
                                                                              scripted_verify, session, systmp):
    long_id = "a" * 300  # a valid id, far past a folder name's 255 bytes
    model_client.script([fenced([(long_id, "count <= 4'd8"), ("fits", "count <= 4'd8")])])
    scripted_verify.script("PROVED")
    r = mine(ph, bundle)
    assert ids(r.proved) == ["fits"]
    [bad] = r.parse_errors
    assert (bad.assertion_id, bad.status) == (long_id, "PARSE_ERROR")
    assert bad.counterexample_summary == "assertion id of 300 characters is too long to name its working folder"
    assert [(h.attempt_index, h.attempt_status) for h in bad.inner_retry_history] == [(0, "PARSE_ERROR")]
    # the id that fits keeps its folder's form
    [call] = scripted_verify.calls
    assert os.path.basename(os.path.dirname(call["files"][0])).startswith("mine_fits_a0_")
    assert [e.name for e in session] == ["assumption_mining_complete"]
    assert list(systmp.iterdir()) == []
    # and on a gate the same id is a break, not an error
    valid, breaks = ph.verify_assumptions_on_gate((bad,), bundle / "fifo_ctrl.sv", "fifo_ctrl")
    assert valid == [] and [b.counterexample_summary for b in breaks] == [bad.counterexample_summary]


def test_a_tracing_context_that_absorbs_an_error_lets_the_run_go_on(ph, bundle, model_client, fake_proof,
                                                                    monkeypatch):
    import orvane.sec.closed_loop.claude_proposer as cp

    def broken():
        raise RuntimeError("no environment")

    monkeypatch.setattr(cp, "_safe_env", broken)
    ctx = Absorbing()
    monkeypatch.setattr(ph, "trace_llm_call", ctx)
    r = mine(ph, bundle)
    assert ctx.exit_args[0] is RuntimeError and r.proved == () and model_client.calls == []
    monkeypatch.setattr(ph, "trace_llm_call", orvane.trace_llm.trace_llm_call)
    with pytest.raises(RuntimeError, match="no environment"):
        mine(ph, bundle)
    assert orvane.trace_llm.records[-1]["error"] == "RuntimeError"


def test_errors_of_the_proofs_end_the_run_without_event(ph, bundle, model_client, session, monkeypatch):
    def boom(**kw):
        raise OSError("disk full")

    monkeypatch.setattr(ph, "_verify_one_assertion", boom)
    model_client.script([fenced([("a", "x")])])
    with pytest.raises(OSError, match="disk full"):
        mine(ph, bundle)
    assert session == []


def test_the_event_is_best_effort(ph, bundle, model_client, fake_proof, monkeypatch):
    import orvane.observe
    model_client.script([fenced([("a", "x")])])
    monkeypatch.setattr(orvane.observe, "emit", lambda *a, **k: 1 / 0)
    assert ids(mine(ph, bundle).proved) == ["a"]
    monkeypatch.setitem(sys.modules, "orvane.observe", None)
    model_client.script([fenced([("a", "x")])])
    assert ids(mine(ph, bundle).proved) == ["a"]
    assert ph._maybe_emit_assumption_mining_event(object()) is None


# Primer blocks: shown to the model, never proved.

def prompt_rtl(model_client):
    user = model_client.calls[0]["messages"][1]["content"]
    return user.split("\n--- RTL source ---\n", 1)[1][:-len("\n--- end RTL ---")]


COMMENT = "\n  // [premise_harvest] existing assertions from formal_invariants_primer (Step 1)\n"


def test_primer_blocks_stand_before_the_last_endmodule(ph, bundle, model_client, scripted_verify):
    gold = "module a(input x);\nendmodule\nmodule fifo_ctrl(input rst_n);\n  wire y;\nendmodule\n// endmodule\n"
    (bundle / "fifo_ctrl.sv").write_text(gold)
    write_sig(bundle, formal_invariants_primer=[{"expr": "y == 0"}, {"name": "two", "kind": "k", "expr": ""},
                                                {"name": "three", "kind": "mode\nline", "expr": 7}])
    model_client.script([fenced([("a", "y == 1'b0")])])
    scripted_verify.script("PROVED")
    mine(ph, bundle)
    blocks = ("  // primer primer\n  always @(*) begin\n    if (rst_n) primer_assume : assume (y == 0);\n  end\n"
              "  // primer three (mode line)\n  always @(*) begin\n    if (rst_n) three_assume : assume (7);\n  end\n")
    assert prompt_rtl(model_client) == gold[:gold.rindex("endmodule")] + COMMENT + blocks + "endmodule\n"
    # The file that is proved is the gold on disk, without the primer.
    assert "assume" not in scripted_verify.calls[0]["text"]
    assert (bundle / "fifo_ctrl.sv").read_text() == gold


@pytest.mark.parametrize("primer, gold", [
    (None, "module fifo_ctrl;\nendmodule\n"),
    ([{"name": "x", "expr": "  "}], "module fifo_ctrl;\nendmodule\n"),
    ([{"name": "x", "expr": "a"}], "module fifo_ctrl;\n"),
])
def test_without_rendered_blocks_or_endmodule_the_rtl_is_unchanged(ph, bundle, model_client, fake_proof, primer, gold):
    (bundle / "fifo_ctrl.sv").write_text(gold)
    write_sig(bundle, formal_invariants_primer=primer)
    model_client.script([""])
    mine(ph, bundle)
    assert prompt_rtl(model_client) == gold


def test_a_primer_entry_that_is_not_a_mapping(ph, bundle):
    write_sig(bundle, formal_invariants_primer=["y == 0"])
    with pytest.raises(TypeError, match="formal_invariants_primer entry 0 is not a mapping"):
        mine(ph, bundle)


def test_the_model_default_is_taken_when_the_module_loads(ph, bundle, model_client, fake_proof, monkeypatch):
    import orvane.model_presets
    monkeypatch.setattr(orvane.model_presets, "DEFAULT_SEC_REASONING_MODEL", "later/model")
    model_client.script([""])
    assert mine(ph, bundle).model == ph.DEFAULT_SEC_REASONING_MODEL != "later/model"
    assert model_client.calls[0]["model"] == ph.DEFAULT_SEC_REASONING_MODEL


def test_an_active_high_reset_guards_the_proofs_while_it_is_released(ph, tmp_path, model_client):
    b = tmp_path / "hi"
    b.mkdir()
    (b / "signature.json").write_text(json.dumps({"gold_sv": "busy.sv", "reset_port": "rst",
                                                  "reset_active_low": False}))
    (b / "busy.sv").write_text("module busy(input clk, input rst, input go, output busy);\n"
                               "  assign busy = rst || go;\nendmodule\n")
    # busy is high throughout the reset: that is no operating-mode invariant.
    model_client.script([fenced([("busy_is_go", "busy == go"), ("busy_high", "busy == 1'b1")])])
    r = mine(ph, b, "busy", k_bound=4)
    assert ids(r.proved) == ["busy_is_go"] and ids(r.refuted) == ["busy_high"]
    assert "Reset port: rst (active-high)\nUse disable iff (rst) on every" in model_client.calls[0]["messages"][1]["content"]
