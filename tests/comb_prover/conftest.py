"""Fixtures of the combinational prover's tests: the example pairs, gold
files of a given size, and a fake yosys that prints a log of our choosing
for the equivalence run (for the outcomes the installed yosys cannot be made
to print) while the real one does the admission checks before it."""
import shutil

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


# One line holding a gold module and an equivalent gate module.
PAIR_LINE = ("module gold(input a, output y); assign y = a; endmodule "
             "module gate(input a, output y); assign y = a; endmodule\n")


@pytest.fixture
def gold_file(tmp_path):
    """A gold file of `lines` lines; from one line on it defines modules gold
    and gate (equivalent, so that the admission checks pass)."""

    def make(lines=0, name="gold.v"):
        p = tmp_path / name
        p.write_text((PAIR_LINE if lines else "") + "".join("// line %d\n" % i for i in range(1, lines)))
        return p

    return make


@pytest.fixture
def proof_stub(fake_tool):
    """A yosys on PATH that runs `body` for the equivalence run and is the
    real yosys for every other run (the admission checks)."""
    real = shutil.which("yosys")

    def make(body):
        return fake_tool("yosys", 'case "$*" in\n  *equiv_make*) ;;\n  *) exec "%s" "$@" ;;\nesac\n%s' % (real, body))

    return make


@pytest.fixture
def fake_yosys(proof_stub, tmp_path):
    """The equivalence run prints `out` and `err` and exits with `code` (or
    runs `body` when given). Returns the path of the file it writes the
    equivalence run's argv to."""
    argv_file = tmp_path / "argv.txt"

    def make(out="", err="", code=0, body=None):
        (tmp_path / "out.txt").write_text(out)
        (tmp_path / "err.txt").write_text(err)
        script = body if body is not None else (
            'printf "%%s\\n" "$@" > "%s"\ncat "%s"\ncat "%s" >&2\nexit %d\n'
            % (argv_file, tmp_path / "out.txt", tmp_path / "err.txt", code))
        proof_stub(script)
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
