"""A local theorem library for the tests: a bare git repository holding the
cited theorem files, reached through a file:// address."""
import os
import pathlib
import shutil
import subprocess
import time

# The real git, found before any test puts a stand-in on PATH.
GIT = shutil.which("git")

CLEAN = """/-! Proved in full: no `sorry` is left (sorry_count = 0). -/
namespace Veltris.Hardware

/-- The statement, proved.
    A doc comment may say sorry freely. -/
theorem {name}_sound : True := by
  trivial  -- no sorry here

end Veltris.Hardware
"""

CITED = {
    "BMCCompleteness": "Veltris/Hardware/BMCCompleteness.lean",
    "CEGARSoundness": "Veltris/Hardware/CEGARSoundness.lean",
    "BurchDillRefinement": "Veltris/Hardware/BurchDillRefinement.lean",
    "BurchDillUF": "Veltris/Hardware/BurchDillUF.lean",
    "IC3PDRSoundness": "Veltris/Hardware/IC3PDRSoundness.lean",
    "ABCSynthesisSoundness": "Veltris/Hardware/ABCSynthesisSoundness.lean",
    "Interpolation": "Veltris/Hardware/Interpolation.lean",
    "KInduction": "Veltris/Hardware/KInduction.lean",
}


def git(*args, cwd=None, check=True):
    env = dict(os.environ, GIT_AUTHOR_NAME="Test", GIT_AUTHOR_EMAIL="test@example.invalid",
               GIT_COMMITTER_NAME="Test", GIT_COMMITTER_EMAIL="test@example.invalid", GIT_CONFIG_NOSYSTEM="1",
               GIT_TERMINAL_PROMPT="0")
    return subprocess.run([GIT, "-c", "commit.gpgsign=false", *args], cwd=cwd, env=env, check=check,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)


class Library:
    """The maker's library, as a bare repository plus a work tree to change it."""

    def __init__(self, root):
        root.mkdir(parents=True, exist_ok=True)
        self.bare = root / "veltris-hardware.git"
        self.work = root / "work"
        git("init", "-q", "--bare", "-b", "main", str(self.bare))
        git("init", "-q", "-b", "main", str(self.work))
        git("remote", "add", "origin", str(self.bare), cwd=self.work)
        self.commit({rel: CLEAN.replace("{name}", name) for name, rel in CITED.items()}, "library")

    @property
    def url(self):
        return self.bare.as_uri()

    def commit(self, files, message="change"):
        """Write (text) or delete (None) files, commit and push."""
        for rel, text in files.items():
            p = self.work / rel
            if text is None:
                p.unlink()
            else:
                p.parent.mkdir(parents=True, exist_ok=True)
                p.write_text(text)
        git("add", "-A", cwd=self.work)
        git("commit", "-q", "--allow-empty", "-m", message, cwd=self.work)
        git("push", "-q", "origin", "HEAD:main", cwd=self.work)
        return self.head()

    def head(self):
        return git("rev-parse", "HEAD", cwd=self.work).stdout.strip()


def head_of(path):
    return git("rev-parse", "HEAD", cwd=path).stdout.strip()


def age(path, seconds):
    """Set a file's modification time `seconds` into the past (negative: future)."""
    t = time.time() - seconds
    os.utime(path, (t, t))


def mtime(path):
    return pathlib.Path(path).stat().st_mtime
