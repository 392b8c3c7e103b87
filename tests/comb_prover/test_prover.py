"""verify_combo_equiv: arguments, the host's security helpers, the script,
the child's environment, and real proofs on the example pairs."""
import dataclasses
import os
import threading
import time

import pytest

from comb_helpers import EXAMPLES, example, yosys_log

import orvane.security.env_allowlist as env_allowlist
import orvane.security.path_sanitizer as path_sanitizer


# Real yosys on the example pairs.

@pytest.mark.parametrize("name, cells", [("xor4", 4), ("add8", 9), ("alu16", 18), ("popcount32", 6)])
def test_equivalent_pairs_are_proved(prove, name, cells):
    t0 = time.monotonic()
    r = prove(name + "_gold", name + "_gate")
    took = time.monotonic() - t0
    assert (r.proved, r.refuted, r.proven_cells, r.unproven_cells) == (True, False, cells, 0)
    assert r.method == "comb_prover_induct"
    assert r.detail == "equiv_induct proved %d cells, 0 unproven" % cells
    assert type(r.elapsed_seconds) is float and 0.0 < r.elapsed_seconds <= took


@pytest.mark.parametrize("name, proven, unproven", [("xor4", 3, 1), ("add8", 6, 3)])
def test_wrong_gates_are_never_proved(prove, name, proven, unproven):
    # yosys 0.23 prints no FAIL for a wrong gate: it stays inconclusive.
    r = prove(name + "_gold", name + "_bad_gate")
    assert (r.proved, r.refuted, r.proven_cells, r.unproven_cells) == (False, False, proven, unproven)
    assert r.method == "comb_prover"
    assert r.detail == "%d unproven cells remain after equiv_simple + equiv_induct" % unproven


@pytest.mark.parametrize("gate_text, gate_module", [
    ("module xor4_gate (input wire [3:0] a, input wire [3:0] b, output wire [3:0] y);\n  assign y = a ^ b;\nendmodule\n",
     "no_such_module"),
    ("module xor4_gate (input wire [3:0] a, input wire [3:0] b, output wire [3:0] y);\n  assign y = a ^ ;\nendmodule\n",
     "xor4_gate"),
], ids=["missing_module", "syntax_error"])
def test_a_failed_yosys_run_is_inconclusive_with_no_counts(cp, pair_files, gate_text, gate_module):
    # No proof ran, and the detail says why, with yosys's own error line.
    _, gate = pair_files("", gate_text)
    r = cp.verify_combo_equiv(gold_path=example("xor4_gold"), gate_path=gate, gold_module="xor4_gold",
                              gate_module=gate_module)
    assert (r.proved, r.refuted, r.proven_cells, r.unproven_cells) == (False, False, 0, 0)
    assert r.detail.startswith("gate refused before any proof: yosys could not read or elaborate the design (")
    assert ("ERROR: Module `no_such_module' not found!" if gate_module == "no_such_module"
            else "t.v:2: ERROR: syntax error") in r.detail


def test_a_lost_exit_status_proves_nothing(python_child):
    # A host that ignores SIGCHLD loses every child's exit status: neither
    # the admission checks nor the proof may then count, and the detail
    # says what happened instead of blaming the gate's text.
    code = (
        "import json, signal\n"
        "from orvane.sec.closed_loop import comb_prover as cp\n"
        "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
        "r = cp.verify_combo_equiv(gold_path=%r, gate_path=%r, gold_module='xor4_gold', gate_module='xor4_gate')\n"
        "print(json.dumps([r.proved, r.refuted, r.detail]))\n" % (str(example("xor4_gold")), str(example("xor4_gate"))))
    proved, refuted, detail = python_child(code)
    assert (proved, refuted) == (False, False)
    assert "exit status unknown" in detail and "could not read or elaborate" not in detail


def test_a_run_past_the_memory_limit_says_so(cp, monkeypatch):
    # Yosys aborts when an allocation fails; the detail names the memory and
    # the limit (the admission checks or the proof, whichever reached it).
    monkeypatch.setenv("ORVANE_TOOL_MEMORY_LIMIT_MB", "20")
    r = cp.verify_combo_equiv(gold_path=example("mul8_gold"), gate_path=example("mul8_gate"),
                              gold_module="mul8_gold", gate_module="mul8_gate")
    assert not r.proved and not r.refuted
    assert "out of memory (a tool may use 20 MiB here; ORVANE_TOOL_MEMORY_LIMIT_MB sets it)" in r.detail


def test_paths_may_be_path_objects_relative_or_symlinks(cp, tmp_path, monkeypatch):
    (tmp_path / "link.v").symlink_to(EXAMPLES / "add8_gold.v")
    monkeypatch.chdir(tmp_path)
    r = cp.verify_combo_equiv(gold_path="link.v", gate_path=EXAMPLES / "add8_gate.v",
                              gold_module="add8_gold", gate_module="add8_gate", timeout_sec=60.9, deps=[])
    assert r.proved and r.proven_cells == 9


def test_concurrent_calls_are_independent(cp):
    results = {}

    def run(name):
        results[name] = cp.verify_combo_equiv(gold_path=example(name + "_gold"), gate_path=example(name + "_gate"),
                                               gold_module=name + "_gold", gate_module=name + "_gate")

    threads = [threading.Thread(target=run, args=(n,)) for n in ("xor4", "add8", "alu16", "popcount32")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert {n: r.proven_cells for n, r in results.items() if r.proved} == {
        "xor4": 4, "add8": 9, "alu16": 18, "popcount32": 6}


# The record and the module.

def test_record_and_export_list(cp):
    assert cp.__all__ == ["verify_combo_equiv", "CombProverResult"]
    R = cp.CombProverResult
    assert [f.name for f in dataclasses.fields(R)] == [
        "proved", "refuted", "proven_cells", "unproven_cells", "elapsed_seconds", "method", "detail"]
    r = R(True, False, 3, 0, 0.5, "comb_prover_induct")
    assert r.detail == ""
    assert r == R(proved=True, refuted=False, proven_cells=3, unproven_cells=0, elapsed_seconds=0.5,
                  method="comb_prover_induct", detail="")
    assert hash(r) == hash(R(True, False, 3, 0, 0.5, "comb_prover_induct", ""))
    with pytest.raises(dataclasses.FrozenInstanceError):
        r.proved = False
    with pytest.raises(TypeError):
        R(True, False, 3, 0, 0.5)
    assert R.__module__ == "orvane.sec.closed_loop.comb_prover"


# Argument errors come before any work.

@pytest.fixture
def calls(monkeypatch):
    """Record every call of the host's security helpers (and pass it on)."""
    seen = []
    depth = [0]

    def spy(mod, name):
        real = getattr(mod, name)

        def wrapper(*a, **k):
            if depth[0] == 0:  # not the helpers' calls of each other
                seen.append((name,) + a)
            depth[0] += 1
            try:
                return real(*a, **k)
            finally:
                depth[0] -= 1

        monkeypatch.setattr(mod, name, wrapper)

    for name in ("validate_verilog_identifier", "sanitize_yosys_path", "build_yosys_inc_flags"):
        spy(path_sanitizer, name)
    spy(env_allowlist, "safe_env_for_yosys")
    return seen


GOOD = dict(gold_path="g.v", gate_path="t.v", gold_module="gold", gate_module="gate")


@pytest.mark.parametrize("args, kwargs, message", [
    (("g.v",), {}, "takes 0 positional arguments but 1 was given"),
    ((), {k: v for k, v in GOOD.items() if k != "gate_module"}, "missing 1 required keyword-only argument: 'gate_module'"),
    ((), dict(GOOD, bound=3), "got an unexpected keyword argument 'bound'"),
    ((), dict(GOOD, gold_module=b"gold"), "Argument 'gold_module' has incorrect type (expected str, got bytes)"),
    ((), dict(GOOD, gate_module=None), "Argument 'gate_module' has incorrect type (expected str, got NoneType)"),
    ((), dict(GOOD, timeout_sec="120"), "Argument 'timeout_sec' has incorrect type (expected int, got str)"),
    ((), dict(GOOD, deps=("a.v",)), "Argument 'deps' has incorrect type (expected list, got tuple)"),
])
def test_argument_errors(cp, calls, args, kwargs, message):
    with pytest.raises(TypeError) as e:
        cp.verify_combo_equiv(*args, **kwargs)
    assert message in str(e.value)
    assert calls == []


@pytest.mark.parametrize("gold_module, gate_module, label", [
    ("gold; shell rm", "gate", "gold_module"),
    ("gold; shell rm", "bad name", "gold_module"),  # the gold is reported first
    ("gold", 'g" ; write_verilog /tmp/x', "gate_module"),
])
def test_unsafe_module_names_are_refused_even_without_yosys(cp, no_tool_path, calls, gold_module, gate_module,
                                                             label):
    with pytest.raises(ValueError) as e:
        cp.verify_combo_equiv(gold_path="g.v", gate_path="t.v", gold_module=gold_module, gate_module=gate_module)
    assert label in str(e.value)
    assert all(c[0] == "validate_verilog_identifier" for c in calls)


def test_missing_yosys(cp, no_tool_path, calls, gold_file):
    r = cp.verify_combo_equiv(gold_path=gold_file(3), gate_path="t.v", gold_module="gold", gate_module="gate")
    assert r == cp.CombProverResult(False, False, 0, 0, 0.0, "comb_prover", "yosys not found on PATH")
    assert [c[0] for c in calls] == ["validate_verilog_identifier"] * 2


@pytest.mark.parametrize("bad_gate", ['/tmp/x".v', "/tmp/a b.v", "/tmp/x.v; shell"])
def test_unsanitisable_path_stops_before_any_child(cp, fake_yosys, gold_file, bad_gate):
    argv_file = fake_yosys(out=yosys_log("Equivalence successfully proven!"))
    with pytest.raises(path_sanitizer.UnsafePathError):
        cp.verify_combo_equiv(gold_path=gold_file(1), gate_path=bad_gate, gold_module="gold", gate_module="gate")
    assert not argv_file.exists()


def test_a_path_value_of_the_wrong_kind_reaches_the_caller(cp, fake_yosys):
    argv_file = fake_yosys()
    with pytest.raises(TypeError):
        cp.verify_combo_equiv(gold_path=3.5, gate_path="t.v", gold_module="gold", gate_module="gate")
    assert not argv_file.exists()


def test_helpers_are_called_in_order_and_build_the_script(cp, fake_yosys, calls, tmp_path, monkeypatch):
    argv_file = fake_yosys(out=yosys_log("Found 2 $equiv cells in equiv:",
                                         "  Of those cells 2 are proven and 0 are unproven."))
    (tmp_path / "d").mkdir()
    gold = tmp_path / "d" / "gold.v"
    gold.write_text("module gold; endmodule\n")  # no undefined value: two values suffice
    (tmp_path / "gold_link.v").symlink_to(gold)
    gate = tmp_path / "gate.v"
    gate.write_text("module gate; endmodule\n")
    monkeypatch.chdir(tmp_path)
    dep = tmp_path / "inc" / "defs.vh"
    dep.parent.mkdir()
    dep.write_text("`define ONE 1\n")
    # Not Verilog text: its folder is an include folder, the file no source.
    data = tmp_path / "inc" / "rom.hex"
    r = cp.verify_combo_equiv(gold_path="gold_link.v", gate_path=gate, gold_module="gold", gate_module="gate",
                              deps=[dep, data])
    assert r.proved and r.proven_cells == 2
    real_gold, real_gate, real_dep = str(gold.resolve()), str(gate.resolve()), str(dep.resolve())
    assert calls == [
        ("validate_verilog_identifier", "gold", "gold_module"),
        ("validate_verilog_identifier", "gate", "gate_module"),
        ("sanitize_yosys_path", real_gold),
        ("sanitize_yosys_path", real_gate),
        ("sanitize_yosys_path", real_dep),
        ("build_yosys_inc_flags", [real_gold, real_gate, dep, data]),
        ("safe_env_for_yosys",),
    ]
    flags = path_sanitizer.build_yosys_inc_flags([real_gold, real_gate, dep, data])
    # Each side is read after the dependency files that hold Verilog text.
    assert argv_file.read_text().splitlines() == [
        "-p",
        'read_verilog -sv -DFORMAL=0 %s "%s" "%s"; hierarchy -check -top gold; proc; chformal -remove; '
        'setundef -undef; setattr -mod -unset keep_hierarchy; '
        'setattr -unset keep_hierarchy; flatten; design -stash __orvane_gold; '
        'read_verilog -sv -DFORMAL=0 %s "%s" "%s"; hierarchy -check -top gate; proc; chformal -remove; '
        'setundef -undef; setattr -mod -unset keep_hierarchy; '
        'setattr -unset keep_hierarchy; flatten; design -stash __orvane_gate; '
        'design -copy-from __orvane_gold -as gold gold; design -copy-from __orvane_gate -as gate gate; '
        'memory; async2sync; opt_expr -keepdc; opt_merge -keepdc; opt_clean; equiv_make gold gate equiv; '
        'equiv_simple -seq 5; equiv_induct; '
        'equiv_status' % (flags, real_dep, real_gold, flags, real_dep, real_gate)]


def test_script_without_include_flags(cp, fake_yosys, gold_file, monkeypatch):
    argv_file = fake_yosys()
    monkeypatch.setattr(path_sanitizer, "build_yosys_inc_flags", lambda paths: "")
    g = gold_file(1)
    cp.verify_combo_equiv(gold_path=g, gate_path=g, gold_module="gold", gate_module="gate")
    script = argv_file.read_text().splitlines()[1]
    assert script.startswith('read_verilog -sv -DFORMAL=0 "%s"; hierarchy -check -top gold;' % g)


@pytest.mark.parametrize("deps", [None, []])
def test_no_deps_gives_gold_and_gate_only(cp, fake_yosys, gold_file, calls, deps):
    fake_yosys()
    g = gold_file(1)
    cp.verify_combo_equiv(gold_path=g, gate_path=g, gold_module="gold", gate_module="gate", deps=deps)
    assert ("build_yosys_inc_flags", [str(g), str(g)]) in calls


def test_child_gets_exactly_the_allowed_environment(cp, fake_tool, gold_file, tmp_path, monkeypatch):
    env_file = tmp_path / "env.txt"
    yosys = fake_tool("yosys", "tr '\\0' '\\n' < /proc/$$/environ > '%s'\n" % env_file)
    monkeypatch.setenv("ORVANE_TEST_API_TOKEN", "s3cret")
    allowed = {"PATH": os.environ["PATH"], "ORVANE_MARK": "1"}
    monkeypatch.setattr(env_allowlist, "safe_env_for_yosys", lambda: dict(allowed))
    g = gold_file(1)
    cp.verify_combo_equiv(gold_path=g, gate_path=g, gold_module="gold", gate_module="gate")
    assert sorted(env_file.read_text().splitlines()) == sorted("%s=%s" % kv for kv in allowed.items())
    assert yosys.exists()


def test_base_limit_is_truncated_and_passed_to_the_module_helper(cp, fake_yosys, gold_file, monkeypatch):
    fake_yosys()
    seen = []
    monkeypatch.setattr(cp, "_adaptive_timeout", lambda path, default: seen.append((path, default)) or 7)
    g = gold_file(1)
    cp.verify_combo_equiv(gold_path=g, gate_path=g, gold_module="gold", gate_module="gate", timeout_sec=120.7)
    assert seen == [(g, 120)] and type(seen[0][1]) is int


def test_yosys_that_cannot_be_started(cp, tmp_path, monkeypatch, gold_file):
    d = tmp_path / "bin"
    d.mkdir()
    y = d / "yosys"
    y.write_bytes(b"\x7fELF not really a program\n")
    y.chmod(0o755)
    monkeypatch.setenv("PATH", str(d))
    g = gold_file(1)
    with pytest.raises(OSError) as e:
        cp.verify_combo_equiv(gold_path=g, gate_path=g, gold_module="gold", gate_module="gate")
    assert e.value.errno == 8 and e.value.filename == str(y)


def test_the_gil_is_released_while_yosys_runs(cp, fake_yosys, gold_file):
    fake_yosys(body="sleep 0.5\n")
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    t = threading.Thread(target=tick)
    t.start()
    g = gold_file(1)
    try:
        t0 = time.monotonic()
        cp.verify_combo_equiv(gold_path=g, gate_path=g, gold_module="gold", gate_module="gate")
        t1 = time.monotonic()
    finally:
        stop.set()
        t.join()
    # The other thread ran while yosys did (with the GIL held it could not
    # have ticked at all), however slowly a loaded machine lets it.
    assert sum(t0 < x < t1 for x in ticks) >= 3


@pytest.mark.parametrize("gate_body, undef", [
    ("assign y = a;", False),
    ("assign y = s ? a : 1'bx;", True),
    ("wire u; assign y = s ? a : u;", True),
    ("wire [1:0] v = {a, s}; assign y = v[{s, s}];", True),  # an out-of-range select
])
def test_undefined_values_are_modelled_where_they_can_occur(cp, fake_yosys, tmp_path, gate_body, undef):
    # Three-valued passes only where a design has an undefined value; else
    # two values are all there is.
    argv_file = fake_yosys(out=yosys_log("Found 1 $equiv cells in equiv:",
                                         "  Of those cells 1 are proven and 0 are unproven."))
    g = tmp_path / "g.v"
    g.write_text("module gold(input a, input s, output y); assign y = a; endmodule\n"
                 "module gate(input a, input s, output y); %s endmodule\n" % gate_body)
    cp.verify_combo_equiv(gold_path=g, gate_path=g, gold_module="gold", gate_module="gate")
    script = argv_file.read_text().splitlines()[1]
    assert ("equiv_simple -undef -seq 5; equiv_induct -undef;" in script) is undef
    assert ("equiv_simple -seq 5; equiv_induct;" in script) is not undef
