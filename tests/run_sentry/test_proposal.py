"""validate_proposal: the shape of a proposal, checked before any tool runs."""
import pytest

from orvane.sec.closed_loop.run_sentry import FlowAdvice, validate_proposal

NO_GATE = ("REJECTED: proposal has no gate_sv (empty or missing Verilog)",
           "The proposal must include complete gate Verilog source.")
NO_DECL = ("REJECTED: gate_sv has no module declaration",
           "The gate Verilog must contain a 'module <name>' declaration.")
NO_END = ("REJECTED: gate_sv missing endmodule", "The gate Verilog must end with 'endmodule'.")
RENAME = "Rename the gate module to match the target."
DELTA_FIX = "Set claimed_area_delta_pct to a negative number (e.g., -10.0)."


def name_err(t):
    return "REJECTED: gate module name does not match target (%s). Expected 'module %s' or 'module %s_gate'." % (
        t, t, t)


def port_err(name):
    return "REJECTED: port '%s' missing from gate Verilog" % name


def delta_err(v):
    return ("REJECTED: claimed_area_delta_pct=%s%% (non-negative). Optimizations must claim area REDUCTION "
            "(negative delta)." % v)


GATE = """module foo_gate (
  input  wire [3:0] a,
  input  wire [3:0] b,
  output wire [3:0] y
);
  // clk is not used in this block
  assign y = a ^ b;
endmodule
"""

PORTS = [{"name": "a", "direction": "input", "width": 4}, {"name": "b", "direction": "input", "width": 4},
         {"name": "y", "direction": "output", "width": 4}]


def test_a_good_proposal_passes():
    v = validate_proposal({"gate_sv": GATE, "claimed_area_delta_pct": -12.5, "rationale": "xor"}, PORTS, "foo")
    assert v == FlowAdvice(True, [], [], None)


@pytest.mark.parametrize("proposal", [{}, {"gate_sv": ""}, {"gate_sv": None}, {"gate_sv": None,
                                                                               "claimed_area_delta_pct": 40}])
def test_no_gate_text_is_one_error_and_nothing_else(proposal):
    v = validate_proposal(proposal, [{"name": "zzz"}], "foo")
    assert (v.valid, v.errors, v.suggestions, v.config) == (False, [NO_GATE[0]], [NO_GATE[1]], None)


def test_the_diff_placeholder_fails_the_shape_check():
    v = validate_proposal({"gate_sv": "DIFF_MODE"}, None, "foo")
    assert v.errors == [NO_DECL[0], name_err("foo"), NO_END[0]]
    assert v.suggestions == [NO_DECL[1], RENAME, NO_END[1]]
    v = validate_proposal({"gate_sv": "DIFF_MODE"})
    assert v.errors == [NO_DECL[0], NO_END[0]]


@pytest.mark.parametrize("gate, ok", [
    ("module foo_gate(input a); endmodule", True),
    ("module foobar(input a); endmodule", True),
    ("module foo(input a); endmodule", True),
    ("module bar(input a); endmodule", False),
    ("module  foo(input a); endmodule", False),   # two blanks: not "module foo"
    ("module\nfoo(input a); endmodule", False),   # the declaration test takes a line feed, the name test does not
    ("// module foo\nmodule bar; endmodule", True),  # plain substring: a comment counts
])
def test_module_name(gate, ok):
    v = validate_proposal({"gate_sv": gate}, target_module="foo")
    if ok:
        assert v.valid, v.errors
    else:
        assert v.errors == [name_err("foo")] and v.suggestions == [RENAME]


@pytest.mark.parametrize("target", [None, ""])
def test_no_target_no_name_test(target):
    assert validate_proposal({"gate_sv": "module bar; endmodule"}, None, target).valid


@pytest.mark.parametrize("gate, errors", [
    ("endmodule\n", []),                     # "module" followed by a line feed
    ("endmodule", [NO_DECL[0]]),
    ("Module x; endmodule", [NO_DECL[0]]),   # case-sensitive, and nothing follows "endmodule"
    ("module x;", [NO_END[0]]),
    ("module x; ENDMODULE", [NO_END[0]]),
])
def test_declaration_and_end(gate, errors):
    assert validate_proposal({"gate_sv": gate}).errors == errors


def test_only_the_first_missing_port_is_reported():
    gate = "module foo(input clk); endmodule"
    v = validate_proposal({"gate_sv": gate}, [{"name": "clk"}, {"name": "a"}, {"name": "b"}], "foo")
    assert v.errors == [port_err("a")]
    assert v.suggestions == ["The gate module must preserve port 'a' (?, width=?)."]
    v = validate_proposal({"gate_sv": gate}, [{"name": "q", "direction": "output", "width": 8}])
    assert v.suggestions == ["The gate module must preserve port 'q' (output, width=8)."]


def test_ports_in_comments_count_and_empty_names_are_skipped():
    gate = "module foo(input a); // b is folded away\nendmodule"
    ports = [{"name": ""}, {"direction": "input"}, {"name": None}, {"name": "a"}, {"name": "b"}]
    assert validate_proposal({"gate_sv": gate}, ports, "foo").valid
    assert validate_proposal({"gate_sv": gate}, [], "foo").valid
    assert validate_proposal({"gate_sv": gate}, None, "foo").valid


@pytest.mark.parametrize("delta, shown", [
    (0, "0"), (0.0, "0.0"), (12.5, "12.5"), (True, "True"), (False, "False"), (3, "3"), (float("inf"), "inf"),
])
def test_a_claim_that_is_not_a_reduction_is_rejected(delta, shown):
    v = validate_proposal({"gate_sv": GATE, "claimed_area_delta_pct": delta}, PORTS, "foo")
    assert v.errors == [delta_err(shown)] and v.suggestions == [DELTA_FIX]


@pytest.mark.parametrize("delta", [-0.5, -10, "12.5", None, [5], {"pct": 3}])
def test_reductions_and_other_kinds_pass_the_claim_check(delta):
    assert validate_proposal({"gate_sv": GATE, "claimed_area_delta_pct": delta}, PORTS, "foo").valid


def test_faults_come_in_step_order():
    v = validate_proposal({"gate_sv": "wire x;", "claimed_area_delta_pct": 1.5}, [{"name": "clk"}], "foo")
    assert v.errors == [NO_DECL[0], name_err("foo"), NO_END[0], port_err("clk"), delta_err("1.5")]
    assert v.suggestions == [NO_DECL[1], RENAME, NO_END[1],
                             "The gate module must preserve port 'clk' (?, width=?).", DELTA_FIX]
    assert v.config is None


@pytest.mark.parametrize("args, kwargs, message", [
    ((None,), {}, "Argument 'proposal' has incorrect type (expected dict, got NoneType)"),
    (([("gate_sv", GATE)],), {}, "Argument 'proposal' has incorrect type (expected dict, got list)"),
    (({"gate_sv": GATE}, ({"name": "a"},)), {}, "Argument 'gold_ports' has incorrect type (expected list, got tuple)"),
    (({"gate_sv": GATE}, None, b"foo"), {}, "Argument 'target_module' has incorrect type (expected str, got bytes)"),
    ((), {}, "validate_proposal() missing 1 required positional argument: 'proposal'"),
    (({}, None, None, None), {}, "validate_proposal() takes from 1 to 3 positional arguments but 4 were given"),
])
def test_argument_kinds(args, kwargs, message):
    with pytest.raises(TypeError) as e:
        validate_proposal(*args, **kwargs)
    assert str(e.value) == message


def test_keywords_are_accepted():
    v = validate_proposal(proposal={"gate_sv": GATE}, gold_ports=PORTS, target_module="bar")
    assert v.errors == [name_err("bar")]


def test_malformed_entries_raise_the_hosts_errors():
    with pytest.raises(AttributeError):
        validate_proposal({"gate_sv": GATE}, ["a"])
    with pytest.raises(TypeError):
        validate_proposal({"gate_sv": GATE}, [{"name": 7}])
    with pytest.raises(TypeError):
        validate_proposal({"gate_sv": 42})
