"""Fixtures of the combinational prover's tests: the example pairs, gold
files of a given size, and a fake yosys that prints a log of our choosing
(for the outcomes the installed yosys cannot be made to print)."""
import pytest

from comb_helpers import example


@pytest.fixture(scope="session")
def cp():
    from orvane.sec.closed_loop import comb_prover

    return comb_prover


@pytest.fixture
def prove(cp):
    """Prove gate against gold by example name (module name = file name)."""

    def run(gold, gate, gold_module=None, gate_module=None, **kw):
        return cp.verify_combo_equiv(gold_path=example(gold), gate_path=example(gate),
                                     gold_module=gold_module or gold, gate_module=gate_module or gate, **kw)

    return run


@pytest.fixture
def gold_file(tmp_path):
    """A gold file of `lines` lines."""

    def make(lines=0, name="gold.v"):
        p = tmp_path / name
        p.write_text("".join("// line %d\n" % i for i in range(lines)))
        return p

    return make


@pytest.fixture
def fake_yosys(fake_tool, tmp_path):
    """A fake yosys on PATH that prints `out` and `err` and exits with `code`
    (or runs `body` when given). Returns the path of the file it writes its
    argv to."""
    argv_file = tmp_path / "argv.txt"

    def make(out="", err="", code=0, body=None):
        (tmp_path / "out.txt").write_text(out)
        (tmp_path / "err.txt").write_text(err)
        script = body if body is not None else (
            'printf "%%s\\n" "$@" > "%s"\ncat "%s"\ncat "%s" >&2\nexit %d\n'
            % (argv_file, tmp_path / "out.txt", tmp_path / "err.txt", code))
        fake_tool("yosys", script)
        return argv_file

    return make


@pytest.fixture
def pair_files(tmp_path):
    """Write a gold and a gate module to tmp_path; returns their paths."""

    def make(gold_text, gate_text):
        g = tmp_path / "g.v"
        t = tmp_path / "t.v"
        g.write_text(gold_text)
        t.write_text(gate_text)
        return g, t

    return make
