"""The host-facing helpers of the shared layer against the host itself."""
import dataclasses
import json
import math
import re
import subprocess
import sys

import pytest

import _orvane_probe as P


# ---------------------------------------------------------------- arguments

@pytest.mark.parametrize("call, message", [
    (lambda: P.demo(), "demo() missing 1 required positional argument: 'a'"),
    (lambda: P.demo(1), "demo() missing 1 required keyword-only argument: 'c'"),
    (lambda: P.demo(1, 2, 3), "demo() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: P.demo(1, c=1, e=2), "demo() got an unexpected keyword argument 'e'"),
    (lambda: P.demo(1, a=1, c=1), "demo() got multiple values for argument 'a'"),
    (lambda: P.kw_only_fn("x"), "kw_only_fn() takes 0 positional arguments but 1 was given"),
    (lambda: P.kw_only_fn(), "kw_only_fn() missing 1 required keyword-only argument: 'gold_path'"),
])
def test_binding_errors_match_the_host(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_binding_errors_match_a_python_function():
    def demo(a, b=2, *, c, d=None):
        pass
    for args, kwargs in [((), {}), ((1,), {}), ((1, 2, 3), {"c": 1}), ((1,), {"c": 1, "e": 2}),
                         # a bad keyword is named before the positional arguments are counted
                         ((1, 2, 3), {"e": 1}), ((1, 2, 3), {"a": 1}), ((1, 2, 3), {"c": 1, "e": 2})]:
        with pytest.raises(TypeError) as want:
            demo(*args, **kwargs)
        with pytest.raises(TypeError) as got:
            P.demo(*args, **kwargs)
        # The host may qualify the name; the rest of the text is the same.
        assert str(got.value) == str(want.value).replace("test_binding_errors_match_a_python_function.<locals>.", "")


def test_static_signatures_with_heap_defaults_survive_interpreter_exit():
    code = "import _orvane_probe as P; P.kw_only_fn(gold_path='g'); print('ok')"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert (r.returncode, r.stdout) == (0, "ok\n"), r.stderr


def test_binding_fills_defaults():
    assert P.demo(1, c=3) == (1, 2, 3, None)
    assert P.demo(a=1, b=5, c=3, d=4) == (1, 5, 3, 4)
    assert P.kw_only_fn(gold_path="g") == ("g", 120)


@pytest.mark.parametrize("value, want", [
    (120.7, 120), (-2.9, -2), (True, 1), (False, 0), (7, 7), (10**30, 10**30),
])
def test_integer_parameters_truncate_any_number(value, want):
    assert P.kw_only_fn(gold_path="g", timeout_sec=value)[1] == want
    assert P.to_int(value) == int(value)


@pytest.mark.parametrize("value", ["5", None, [1], b"1"])
def test_integer_parameters_refuse_non_numbers(value):
    with pytest.raises(TypeError) as e:
        P.to_int(value)
    assert str(e.value) == "Argument 'x' has incorrect type (expected int, got %s)" % type(value).__name__


def test_float_parameters():
    assert P.to_double(3) == 3.0
    assert P.to_double(True) == 1.0
    from fractions import Fraction
    assert P.to_double(Fraction(1, 4)) == 0.25
    with pytest.raises(TypeError, match=r"expected float, got str"):
        P.to_double("1.0")


class StrSub(str):
    pass


class DictSub(dict):
    pass


@pytest.mark.parametrize("kind, ok, bad", [
    ("str", "x", [StrSub("x"), None, 1]),
    ("dict", {}, [DictSub(), None, []]),
    ("list", [], [(), None]),
    ("tuple", (), [[], None]),
    ("bool", True, [1, None]),
])
def test_exact_type_checks(kind, ok, bad):
    assert P.expect(kind, ok)
    assert P.expect(kind, None, True)
    for v in bad:
        with pytest.raises(TypeError) as e:
            P.expect(kind, v)
        assert str(e.value) == "Argument 'x' has incorrect type (expected %s, got %s)" % (kind, type(v).__name__)


# ---------------------------------------------------------------- records

def test_frozen_record_behaves_like_a_frozen_dataclass():
    r = P.FrozenRec(1)
    assert r == P.FrozenRec(a=1, b=1, items=[])
    assert repr(r) == "FrozenRec(a=1, b=1, items=[])"
    assert type(r).__module__ == "_orvane_probe"
    assert r.total() == 1
    with pytest.raises(dataclasses.FrozenInstanceError, match="cannot assign to field 'a'"):
        r.a = 2
    assert hash(P.FrozenRec(1, 2, ())) == hash(P.FrozenRec(1, 2, ()))
    # A fresh list per record, never a shared default.
    assert P.FrozenRec(1).items is not P.FrozenRec(1).items
    assert P.fields_dict(P.FrozenRec(5, 6, [1])) == {"a": 5, "b": 6, "items": [1]}
    assert list(P.fields_dict(P.FrozenRec(5))) == ["a", "b", "items"]
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'a'"):
        P.FrozenRec()
    with pytest.raises(TypeError, match="unexpected keyword argument 'z'"):
        P.FrozenRec(1, z=2)


def test_record_post_init_check_runs_on_every_construction():
    assert P.CheckedRec(1).n == 1
    with pytest.raises(ValueError, match="n must not be negative"):
        P.CheckedRec(-1)
    with pytest.raises(ValueError):
        P.CheckedRec(n=-5)


def test_mutable_record():
    r = P.MutableRec(1)
    r.y = 5
    assert r == P.MutableRec(1, 5)
    assert r != P.MutableRec(1, 6)
    with pytest.raises(TypeError):
        hash(r)


# ---------------------------------------------------------------- regex oracle

FLAGS = {0: 0, re.S: P.DOTALL, re.M: P.MULTILINE, re.I: P.IGNORECASE}

# (pattern, subject, flags): the patterns the modules use, and dialect corners.
REGEX_CASES = [
    (r"Number of cells:\s+(\d+)", "   Number of cells:         4\n", 0),
    (r"Of those cells (\d+) are proven and (\d+) are unproven", "Of those cells 4 are proven and 0 are unproven.", 0),
    (r"(\d+) unproven cells? remain", "3 unproven cells remain", 0),
    (r"(?:input|output)\s+(?:wire\s+|logic\s+|reg\s+)?(?:\[[\d:]+\]\s+)?(\w+)", "input wire [W-1:0] x,", 0),
    (r"(?:input|output)\s+(?:wire\s+|logic\s+|reg\s+)?(?:\[[\d:]+\]\s+)?(\w+)", "output reg [7:0] q;", 0),
    (r"\breg\s+", "always_reg x; reg y;", 0),
    (r"\balways\s", "always @(posedge clk)", 0),
    (r"\[(\d+):0\]", "wire [\u0663:0] w;", 0),
    (r"^[a-zA-Z0-9_-]+$", "agent-1\n", 0),
    (r"\bmodule\s+(\w+)", "module\tcaf\u00e9 (a);", 0),
    (r"Delay\s*=\s*([0-9.]+)", "ND = 10  Delay = 1.2.3 ps", 0),
    (r"\breg\s+\[(\d+):(\d+)\]\s+(\w+)", "reg [7:0] acc;", 0),
    (r"\breg\s+(\w+)\s*[;,]", "reg  flag ;", 0),
    (r"```(?:json)?\s*\n(.*?)\n```", "x\n```json\n{\"a\": 1}\n```", re.S),
    (r"^[a-z][a-z0-9_]*$", "bridge_1", 0),
    (r"--.*$", "a -- b\nc", re.M),
    (r"/-.*?-/", "x /- a\n b -/ y", re.S),
    (r"\bsorry\b", "  exact sorry", 0),
    (r"\[([^]]*)\]", "[a]b]", 0),
    (r"a\sb", "a\x1cb", 0),
    (r"a\sb", "a\u00a0b", 0),
    (r"a\s+b", "a\u2028\u3000b", 0),
    (r"a\sb", "a\u180eb", 0),                 # not white space to the host (PCRE2 says it is)
    (r"a\Sb", "a\u180eb", 0),
    (r"a[\s,]b", "a\u180eb", 0),
    (r"x\Z", "x\n", 0),
    (r"x$", "x\n", 0),
    (r"(a)|(b)", "b", 0),
    (r"\w+", "x\u00b2y\u0301z", 0),
    (r"HELLO", "say hello", re.I),
    (r"(?P<n>\d+)-(?P=n)", "12-12", 0),
]


@pytest.mark.parametrize("pattern, subject, flags", REGEX_CASES)
def test_regex_search_match_fullmatch_against_re(pattern, subject, flags):
    pf = FLAGS[flags]
    for ours, theirs in [(P.re_search, re.search), (P.re_match, re.match), (P.re_fullmatch, re.fullmatch)]:
        want = theirs(pattern, subject, flags)
        got = ours(pattern, subject, pf)
        if want is None:
            assert got is None, (ours.__name__, pattern, subject)
        else:
            assert got == (want.span(), [want.group(0)] + list(want.groups())), (ours.__name__, pattern, subject)


@pytest.mark.parametrize("pattern, subject", [
    (r"a*", "baaa"), (r"x*", "abc"), (r"\d+", "a1b22c333"), (r"\b", "ab cd"), (r"", "\u00e9\u00e9"),
])
def test_regex_finditer_and_sub_against_re(pattern, subject):
    assert P.re_findall_spans(pattern, subject) == [m.span() for m in re.finditer(pattern, subject)]
    assert P.re_sub(pattern, "-", subject) == re.sub(pattern, "-", subject)
    assert P.re_sub(pattern, "-", subject, 1) == re.sub(pattern, "-", subject, count=1)


def test_regex_sub_split_escape():
    assert P.re_sub(r"[^a-zA-Z0-9_-]", "_", "a b/c\u00e9") == re.sub(r"[^a-zA-Z0-9_-]", "_", "a b/c\u00e9")
    assert P.re_split(r",\s*", "a, b,c") == re.split(r",\s*", "a, b,c")
    for s in ["a.b", "f(x)+1", "tab\there", "~#&", "\u00e9"]:
        assert P.re_escape(s) == re.escape(s)


def test_regex_large_input():
    text = ("module m%d (input wire [7:0] a, output reg [7:0] q);\n  reg [3:0] r;\nendmodule\n" * 20000)
    pat = r"\breg\s+\[(\d+):(\d+)\]\s+(\w+)"
    assert len(P.re_findall_spans(pat, text)) == len(re.findall(pat, text))


# ---------------------------------------------------------------- numbers

ROUND_CASES = [(9.375, 2), (3.125, 2), (75.25, 1), (0.125, 2), (2.675, 2), (-0.5, 0), (0.5, 0), (1.5, 0),
               (0.9921875, 6), (-12.345, 1), (1e20, 2), (123.456, 3), (-0.0001, 2), (5e-324, 2), (0.285, 2)]


@pytest.mark.parametrize("x, n", ROUND_CASES)
def test_round_half_even_against_round(x, n):
    got, want = P.round_half_even(x, n), round(x, n)
    assert got == want and math.copysign(1, got) == math.copysign(1, want)


FLOATS = [0.0, -0.0, 1.0, 3.0, 0.1, 1e-05, 1e-4, 100000.0, 1e15, 1e16, 1.5e300, -12.345, 2.5e-7, 1 / 3,
          123456789.125, 5e-324, 1.7976931348623157e308, float("inf"), float("-inf"), float("nan"), 12.0,
          0.96875, -0.05, 2.5, 0.125, 99.995]


@pytest.mark.parametrize("x", FLOATS)
def test_float_repr_and_formats_against_host(x):
    assert P.float_repr(x) == repr(x)
    assert P.format_signed_1f(x) == format(x, "+.1f")
    assert P.format_fixed(x, 0) == format(x, ".0f")
    assert P.format_fixed(x, 2) == format(x, ".2f")
    assert P.format_percent0(x) == format(x, ".0%")


def test_text_helpers_against_host():
    for s, n in [("a\u00e9\u2014z", 2), ("", 3), ("\U0001F600x", 1)]:
        assert P.cp_prefix(s, n) == s[:n]
    for s in ["", "a", "a\n", "a\r\nb", "a\rb\x0bc\x0cd\x1ce\x1df\x1eg\x85h\u2028i\u2029j", "\n\n", "x\r"]:
        assert P.count_splitlines(s) == len(s.splitlines())


def test_strip_is_the_hosts():
    spaces = [chr(c) for c in range(0x3001) if chr(c).isspace()] + ["\u200b", "\ufeff", "x", "\u00e9"]
    texts = ["", "x", " a b ", "\ud800", " \ud800 "] + [w + "ab" + v for w in spaces for v in (" ", "\u3000", "")]
    texts += [w + v for w in spaces for v in spaces]
    for t in texts:
        assert P.host_strip(t, True, True) == t.strip(), repr(t)
        assert P.host_strip(t, True, False) == t.lstrip(), repr(t)
        assert P.host_strip(t, False, True) == t.rstrip(), repr(t)


@pytest.mark.parametrize("s", ["", "a", "a\n", "a\r\nb\r\n", "\n\n", "x\r", "\r\n\r",
                               "a\rb\x0bc\x0cd\x1ce\x1df\x1eg\x85h\u2028i\u2029j",
                               "no \x1f break \u2027 \u0085end", "lone \ud800 surrogate\n"])
def test_line_splitting_and_folding_are_the_hosts(s):
    assert P.split_lines(s, True) == s.splitlines(True)
    assert P.split_lines(s, False) == s.splitlines()
    assert "".join(P.split_lines(s, True)) == s
    folded = P.one_line(s)
    assert not folded.splitlines()[1:]
    assert folded == re.sub(r"\r\n|[\n\r\x0b\x0c\x1c-\x1e\x85\u2028\u2029]", " ", s)


# ---------------------------------------------------------------- JSON, text, errors, host calls

def test_json_texts_are_the_hosts():
    obj = {"b": [1, 2.0, -12.0, 1e15, float("nan")], "a": "caf\u00e9 \U0001F600", "e": {}, "l": []}
    assert P.json_file_text(obj) == json.dumps(obj, indent=2)
    assert P.json_line_text(obj) == json.dumps(obj)
    assert not P.json_file_text(obj).endswith("\n")


def test_decode_text():
    assert P.decode_text(b"a\r\nb\rc", "strict") == "a\nb\nc"
    assert P.decode_text(b"a\xffb", "replace") == "a\ufffdb"
    with pytest.raises(UnicodeDecodeError):
        P.decode_text(b"a\xffb", "strict")


def test_read_text_is_open_read(tmp_path):
    f = tmp_path / "t.v"
    f.write_bytes(b"a\r\nb\rc\xc3\xa9")
    assert P.read_text(str(f), "strict") == open(f).read()
    with pytest.raises(FileNotFoundError) as e:
        P.read_text(str(tmp_path / "missing"), "strict")
    assert e.value.filename == str(tmp_path / "missing")
    with pytest.raises(IsADirectoryError):
        P.read_text(str(tmp_path), "strict")
    f.write_bytes(b"\xff")
    with pytest.raises(UnicodeDecodeError):
        P.read_text(str(f), "strict")
    assert P.read_text(str(f), "replace") == "\ufffd"


def test_guard_catches_exception_only():
    def bad():
        raise KeyError("k")
    assert P.guard_call(bad) == "KeyError: 'k'"
    assert P.guard_call(lambda: None) is None

    # Errors raised by our own code inside a guard are caught the same way.
    assert P.guard_native("value") == "ValueError: bad value"
    assert P.guard_native("std") == "RuntimeError: native failure"
    assert P.guard_native("none") is None

    def interrupt():
        raise KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt):
        P.guard_call(interrupt)


@pytest.mark.parametrize("make", [lambda: (1, 2), lambda: [1, 2], lambda: iter("ab"), lambda: {"k": 1, "j": 2},
                                  lambda: (1,), lambda: (1, 2, 3), lambda: 5, lambda: None])
def test_unpack_pair_is_the_hosts(make):
    try:
        a, b = make()
    except (TypeError, ValueError) as e:
        with pytest.raises(type(e)) as got:
            P.unpack_pair(make())
        assert str(got.value) == str(e)
    else:
        assert P.unpack_pair(make()) == (a, b)


def test_fspath_truthiness_and_membership_are_the_hosts():
    import os
    import pathlib
    for p in ["/tmp/x.v", pathlib.Path("/tmp/caf\u00e9"), "/tmp/bad\udcff", b"/tmp/raw\xff"]:
        assert P.fspath(p) == os.fsencode(p)
    with pytest.raises(TypeError):
        P.fspath(3)
    for v in [0, 1, "", "false", [], [0], None, 0.0]:
        assert P.truthy(v) == bool(v)

    class Bad:
        def __bool__(self):
            raise RuntimeError("no truth")
    with pytest.raises(RuntimeError, match="no truth"):
        P.truthy(Bad())
    assert P.contains("module x", "module") and not P.contains("x", "module")
    assert P.contains(["a", "b"], "b") and not P.contains({"a": 1}, "b")


def test_small_host_helpers_are_the_hosts():
    class Mapping:
        def get(self, key, default):
            return "got " + key
    assert P.dict_get({"a": 1}, "a", None) == 1 and P.dict_get({}, "a", 5) == 5
    assert P.dict_get(Mapping(), "a", None) == "got a"  # not a dict: its own get
    with pytest.raises(AttributeError):
        P.dict_get(None, "a", None)
    assert P.item({"a": 2}, "a") == 2
    with pytest.raises(KeyError):
        P.item({}, "a")
    assert P.equals("x", "x") and not P.equals(1, "1")
    assert P.cat("a", 1, None) == "a1None"
    assert P.utf8("\u00e9", "strict") == "\u00e9".encode()
    with pytest.raises(UnicodeEncodeError):
        P.utf8("\udc80", "strict")
    assert P.utf8("\udc80", "surrogatepass") == "\udc80".encode("utf-8", "surrogatepass")


def test_late_binding_sees_patches(monkeypatch):
    import os.path
    monkeypatch.setattr(os.path, "sep_probe", "patched", raising=False)
    assert P.late_attr("os.path", "sep_probe") == "patched"


def test_os_error_is_the_hosts():
    with pytest.raises(FileNotFoundError) as e:
        P.raise_os_error(2, "ebmc")
    assert str(e.value) == "[Errno 2] No such file or directory: 'ebmc'"


def test_runner_against_subprocess(tmp_path):
    cmd = ["/bin/sh", "-c", "printf 'a\\r\\nb\\n'; printf 'e\\n' >&2; exit 4"]
    want = subprocess.run(cmd, capture_output=True, text=True)
    got = P.run(cmd)
    assert (got["stdout"], got["stderr"], got["exit_code"]) == (want.stdout, want.stderr, want.returncode)
    # The environment is exactly the one given.
    assert P.run(["/usr/bin/env"], env={"ONLY": "1"})["stdout"] == "ONLY=1\n"
    assert P.run(["definitely-not-a-tool"])["spawn_errno"] == 2


def test_runner_releases_the_gil():
    import threading
    import time
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)
    t = threading.Thread(target=ticker)
    t.start()
    t0 = time.monotonic()
    P.run(["/bin/sleep", "0.5"])
    t1 = time.monotonic()
    stop.set()
    t.join()
    # With the GIL held the other thread could not have ticked during the run.
    assert sum(t0 < x < t1 for x in ticks) >= 3


# ------------------------------------------------- text for the regex layer

@pytest.mark.parametrize("text", ["plain", "caf\u00e9 \u2014 \U0001f600", "a\udca9b", "\ud800\udfff\udc00", ""])
def test_utf8_text_round_trips_lone_surrogates(text):
    raw, mapped, back = P.utf8_roundtrip(text)
    assert back == text
    assert mapped == any(0xD800 <= ord(c) <= 0xDFFF for c in text)
    raw.decode("utf-8")  # always valid UTF-8 for the regex layer


@pytest.mark.parametrize("pattern", [r"\w+", r"a.b", r"[^]]+", r"\s", r"\d", r"\W"])
def test_regex_classes_see_surrogates_as_the_host_does(pattern):
    text = "a\udca9b x1 \udc80]z"
    assert P.utf8_re_findall(pattern, text) == re.findall(pattern, text, re.S)


def test_utf8_text_refuses_a_clash_with_its_private_use_block():
    with pytest.raises(UnicodeEncodeError):
        P.utf8_roundtrip("\udca9\U0010f000")
    assert P.utf8_roundtrip("\U0010f000")[2] == "\U0010f000"


@pytest.mark.parametrize("script", ["exit 0", "exit 3", "kill -KILL $$"])
def test_runner_with_sigchld_ignored_never_reports_a_status(script, python_child):
    # With SIGCHLD ignored the kernel reaps the child itself: its status is
    # lost, and the result must say so instead of reading as exit 0.
    got = python_child(
        "import json, signal, _orvane_probe as P\n"
        "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
        "r = P.run(['/bin/sh', '-c', %r])\n"
        "t = P.run(['/bin/sleep', '5'], timeout=0.3)\n"
        "print(json.dumps([r, t]))\n" % script)
    r, t = got
    assert r["status_known"] is False
    assert r["exit_code"] != 0 and r["exit_code"] not in range(-64, 256)
    assert "exit status unknown" in r["status_text"]
    # A time-out is still one, and still ends the child.
    assert t["timed_out"] is True and t["status_text"] == "timed out"


def test_runner_status_texts():
    assert P.run(["/bin/sh", "-c", "exit 3"])["status_text"] == "exit status 3"
    assert P.run(["/bin/sh", "-c", "kill -TERM $$"])["status_text"] == "killed by signal 15"
    assert P.run(["/bin/sleep", "5"], timeout=0.2)["status_text"] == "timed out"
    ok = P.run(["/bin/true"])
    assert ok["status_known"] is True and ok["exit_code"] == 0


def test_first_use_set_up_is_safe_with_many_threads(first_calls_at_once):
    got = first_calls_at_once("import _orvane_probe as P\nfrom fractions import Fraction",
                              "P.to_int(Fraction(7, 2))", ["numbers"])
    assert got == ["3"] * 8
