"""What the tests of the two verification runs (combinational and
model-checking) share: the transformation classes of a proposal, an observer
that keeps its events, a log function that keeps its lines, design text."""
import enum
import textwrap


class TClass(enum.Enum):
    RESTRUCTURE = "logic_restructure"
    RETIME = "retiming"


class Observer:
    def __init__(self):
        self.events = []

    def emit(self, name, *, run_subtype, payload):
        self.events.append((name, run_subtype, payload))

    def named(self, name):
        return [p for n, _s, p in self.events if n == name]

    @property
    def names(self):
        return [n for n, _s, _p in self.events]

    @property
    def payloads(self):
        return [p for _n, _s, p in self.events]


class Lines(list):
    """A log_fn that keeps its lines (truthy even before the first line)."""

    def __call__(self, msg):
        self.append(msg)

    def __bool__(self):
        return True


def rtl(text):
    return textwrap.dedent(text).lstrip()
