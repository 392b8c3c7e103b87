"""The miters of examples/seq, and the gates there that carry a "Run:" line:
each one's first lines give the command that checks it and the verdict it
gives; run as written, the command gives that verdict."""
import re
import shlex

import pytest

from ebmc_helpers import SEQ, CEX_HEAD, verdicts

EXIT = {"PROVED": 0, "INCONCLUSIVE": 5, "REFUTED": 10}
MITERS = sorted(p.name for p in SEQ.glob("*_miter.sv"))
DOCUMENTED = sorted(p.name for p in SEQ.iterdir() if re.search(r"^// Run: ", p.read_text(), re.M))


def documented(path):
    text = path.read_text()
    run = re.search(r"^// Run: +(ebmc .*)$", text, re.M).group(1)
    verdict = re.search(r"^// Verdict: +(.*)$", text, re.M).group(1)
    return shlex.split(run), verdict


def test_every_pair_has_a_miter():
    pairs = sorted(p.name[:-len("_gold.v")] for p in SEQ.glob("*_gold.v"))
    assert MITERS == sorted("%s_miter.sv" % p for p in pairs)


def test_every_miter_documents_its_check():
    assert set(MITERS) <= set(DOCUMENTED)


@pytest.mark.parametrize("name", DOCUMENTED)
def test_miter_gives_its_documented_verdict(ebmc_cmd, name):
    argv, verdict = documented(SEQ / name)
    assert argv[0] == "ebmc"
    expected = verdict.split()[0]
    assert "(exit status %d)" % EXIT[expected] in verdict
    r = ebmc_cmd(*argv[1:], cwd=SEQ)
    assert r.returncode == EXIT[expected], r.stdout + r.stderr
    assert set(verdicts(r.stdout).values()) == {expected}
    failing = re.search(r"failing in cycle (\d+)", verdict)
    if failing:
        assert CEX_HEAD.search(r.stdout).group("cycle") == failing.group(1)
    assumption = re.search(r"under the assumption (\w+)", verdict)
    if assumption:
        top = argv[argv.index("--module") + 1]
        assert "Assumptions applied: 1\n  [%s.%s]" % (top, assumption.group(1)) in r.stdout
    # "with --bound N: VERDICT ..." : the same command at another bound.
    for bound, other in re.findall(r"with --bound (\d+): (\w+)", verdict):
        args = argv[1:]
        args[args.index("--bound") + 1] = bound
        r = ebmc_cmd(*args, cwd=SEQ)
        assert (r.returncode, set(verdicts(r.stdout).values())) == (EXIT[other], {other})


def test_help_shows_a_miter_that_checks_as_shown(ebmc_cmd, tmp_path):
    text = ebmc_cmd("--help").stdout
    block = text[text.index("Example: "):text.index("(examples/seq")]
    lines = block.splitlines()[1:]
    source = "\n".join(l[2:] for l in lines if not l.strip().startswith("ebmc ")) + "\n"
    (tmp_path / "miter.sv").write_text(source)
    command = [l.strip() for l in lines if l.strip().startswith("ebmc ")][0]
    for name in ("counter_gold.v", "counter_gate.v"):
        (tmp_path / name).write_text((SEQ / name).read_text())
    r = ebmc_cmd(*shlex.split(command)[1:], cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
    assert verdicts(r.stdout) == {"miter.same": "PROVED"}
