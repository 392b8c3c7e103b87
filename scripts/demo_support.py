"""What the demo scripts share: set-up and build, then the package tree on the path."""
import os
import pathlib
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("ORVANE_BUILD_DIR") or REPO / "build")


def prepare(build=True):
    """Install what is missing and build incrementally (quiet unless it fails);
    then make the built modules, the host stand-in and the tools reachable."""
    if build:
        proc = subprocess.run([str(REPO / "scripts" / "setup")], capture_output=True, text=True,
                              env=dict(os.environ, ORVANE_BUILD_DIR=str(BUILD)))
        if proc.returncode != 0:
            sys.stderr.write(proc.stdout[-4000:] + proc.stderr[-4000:])
            sys.exit("demo: the set-up or the build failed")
    sys.path.insert(0, str(BUILD / "python"))
    os.environ.setdefault("ORVANE_BIN_DIR", str(BUILD / "bin"))
