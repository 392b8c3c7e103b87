"""XORShareResult, extract_generator_matrix and compute_xor_sharing: the
worked example, literal forms, the sharing figures and the argument checks."""
import dataclasses
import os
import subprocess
import sys

import pytest

from orvane.sec.closed_loop import parity_factor as pf


def matrix_text(body):
    return "module enc;\n  parameter GENERATOR_MATRIX = {%s};\nendmodule\n" % body


def rows_of(*sets):
    return [sum(1 << k for k in s) for s in sets]


def test_load_surface():
    assert pf.__all__ == ["extract_generator_matrix", "compute_xor_sharing", "_abc_optimize_block",
                          "abc_optimize_any_block"]
    for name in ("generate_optimized_gate", "_count_cells", "XORShareResult", "safe_env_for_yosys",
                 "validate_verilog_identifier"):
        assert hasattr(pf, name)


@pytest.mark.parametrize("module, name", [
    ("orvane.security.env_allowlist", "safe_env_for_yosys"),
    ("orvane.security.path_sanitizer", "validate_verilog_identifier"),
])
def test_load_fails_without_its_host_helpers(module, name):
    code = ("import %s as h; delattr(h, %r)\n"
            "try:\n    import orvane.sec.closed_loop.parity_factor\n"
            "except ImportError as e:\n    e = e.__cause__ or e\n    print(type(e).__name__, e)\n" % (module, name))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ))
    assert out.stdout.startswith("ImportError cannot import name %r from %r" % (name, module)), out.stderr


def test_record():
    R = pf.XORShareResult
    assert R.__doc__ == "Result of XOR sub-expression analysis."
    assert [f.name for f in dataclasses.fields(R)] == [
        "n_original_xors", "n_shared_xors", "savings_pct", "shared_expressions"]
    r = R(n_original_xors=1, n_shared_xors=1, savings_pct=0.0, shared_expressions=())
    assert r == R(1, 1, 0.0, ()) and hash(r) == hash(R(1, 1, 0.0, ()))
    with pytest.raises(dataclasses.FrozenInstanceError):
        r.n_shared_xors = 0
    with pytest.raises(TypeError):
        R(n_original_xors=1)


def test_worked_example():
    rows = pf.extract_generator_matrix(matrix_text("8'b0000_1111, 8'b0011_0111, 8'b0111_0111"))
    assert rows == [15, 55, 119]
    assert pf.compute_xor_sharing(rows, 8) == pf.XORShareResult(
        n_original_xors=12, n_shared_xors=8, savings_pct=33.3, shared_expressions=((0, 1, 2), (0, 1, 2, 4, 5)))
    assert pf.compute_xor_sharing(matrix=rows, data_width=5) == pf.XORShareResult(
        n_original_xors=9, n_shared_xors=5, savings_pct=44.4, shared_expressions=((0, 1, 2), (0, 1, 2, 4)))


@pytest.mark.parametrize("text", [
    "module enc; endmodule",
    "localparam GENERATOR_MATRIX = {4'b1111};",
    "parameter [3:0] GENERATOR_MATRIX = {4'b1111};",
    "parameter int GENERATOR_MATRIX = {4'b1111};",
    "parameter GENERATOR_MATRIX = '{4'b1111};",
    "parameter GENERATOR_MATRIX = {};",
    "parameterGENERATOR_MATRIX = {4'b1111};",
])
def test_no_matrix_parameter(text):
    assert pf.extract_generator_matrix(text) is None


@pytest.mark.parametrize("body, rows", [
    ("8'hFF, 255, 'd3", []),
    ("4'b1111, {2'b11}, 4'b0001", [15, 3]),  # the capture ends at the first closing brace
    ("8'b10x1", [2]),
    ("8'b 1010", []),
    ("4'B1111, 4'sb1111, 'b1111", []),
    ("4'b111111", [63]),
    ("8'b0000_0000, 3'b1__1", [0, 3]),
    ("\n  4'b1010, // 4'b0110\n  4'b0011\n", [10, 6, 3]),  # a literal in a comment is a row too
    ("72'b1" + "0" * 71, [1 << 71]),  # wider than 64 bits
    ("\u0664'b1", [1]),  # the size may be any decimal digit; it plays no part
])
def test_literals(body, rows):
    assert pf.extract_generator_matrix(matrix_text(body)) == rows


def test_first_declaration_wins_and_dotall_changes_nothing():
    text = matrix_text("4'b0001") + matrix_text("4'b0010")
    assert pf.extract_generator_matrix(text) == [1]
    assert pf.extract_generator_matrix("parameter\n  GENERATOR_MATRIX\n=\n{\n4'b0001\n}") == [1]


def test_underscores_alone_are_the_hosts_value_error():
    with pytest.raises(ValueError) as e:
        pf.extract_generator_matrix(matrix_text("4'b1111, 4'b__"))
    assert str(e.value) == "invalid literal for int() with base 2: ''"


@pytest.mark.parametrize("rows, width, expected", [
    ([], 8, (0, 0, 0, ())),
    (rows_of({0, 1, 2}, {0, 1, 2}), 0, (0, 0, 0, ())),
    (rows_of({0, 1, 2}, {0, 1, 2}), -3, (0, 0, 0, ())),
    (rows_of({0}, set(), {5}), 8, (0, 0, 0, ())),
    # Hamming(7,4): pairs share two inputs at most.
    (rows_of({0, 1, 3}, {0, 2, 3}, {1, 2, 3}), 4, (6, 6, 0.0, ())),
    # Equal rows share everything; an intersection found twice is listed once.
    (rows_of({0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}), 4, (9, 7, 22.2, ((0, 1, 2, 3),))),
    (rows_of({0, 1, 2, 3}, {0, 1, 2, 4}, {0, 1, 3, 4}, {0, 2, 3, 4}, {1, 2, 3, 4}), 6,
     (15, 0, 133.3, ((0, 1, 2), (0, 1, 3), (0, 2, 3), (1, 2, 3), (0, 1, 4), (0, 2, 4), (1, 2, 4), (0, 3, 4),
                     (1, 3, 4), (2, 3, 4)))),
    # Bits at and above the width are ignored.
    (rows_of({0, 1, 2, 70}, {0, 1, 2, 70}), 70, (4, 2, 50.0, ((0, 1, 2),))),
    (rows_of({0, 1, 2, 70}, {0, 1, 2, 70}), 71, (6, 4, 33.3, ((0, 1, 2, 70),))),
    (rows_of({0, 1, 2}, {0, 1, 2}), 10 ** 30, (4, 2, 50.0, ((0, 1, 2),))),
    ([True, 7, 7], 3, (4, 2, 50.0, ((0, 1, 2),))),
])
def test_sharing_figures(rows, width, expected):
    r = pf.compute_xor_sharing(rows, width)
    assert (r.n_original_xors, r.n_shared_xors, r.savings_pct, r.shared_expressions) == expected
    assert type(r.savings_pct) is (int if expected[0] == 0 else float)


def test_width_is_truncated_toward_zero():
    rows = rows_of({0, 1, 2, 3}, {0, 1, 2, 3})
    assert pf.compute_xor_sharing(rows, 3.9) == pf.compute_xor_sharing(rows, 3)
    assert pf.compute_xor_sharing(rows, True).n_original_xors == 0


@pytest.mark.parametrize("call, error, text", [
    (lambda: pf.compute_xor_sharing((1, 2), 4), TypeError,
     "Argument 'matrix' has incorrect type (expected list, got tuple)"),
    (lambda: pf.compute_xor_sharing([1], "4"), TypeError,
     "Argument 'data_width' has incorrect type (expected int, got str)"),
    (lambda: pf.compute_xor_sharing([7, 1.5], 4), TypeError,
     "unsupported operand type(s) for >>: 'float' and 'int'"),
    (lambda: pf.compute_xor_sharing([7, -1], 4), ValueError,
     "generator-matrix rows must be non-negative, got -1"),
    (lambda: pf.extract_generator_matrix(None), TypeError,
     "Argument 'gold_sv' has incorrect type (expected str, got NoneType)"),
    (lambda: pf.extract_generator_matrix(), TypeError,
     "extract_generator_matrix() missing 1 required positional argument: 'gold_sv'"),
])
def test_errors(call, error, text):
    with pytest.raises(error) as e:
        call()
    assert str(e.value) == text


def test_rows_are_not_tested_without_width():
    assert pf.compute_xor_sharing(["not a row"], 0).n_original_xors == 0
