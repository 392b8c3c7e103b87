"""Stand-in for the host's observe module: scoped run sessions and events.

`observe(...)` opens a session (a context manager) whose object carries a
`run_id`; `emit(name, payload)` publishes one event to the innermost open
session of this thread, which hands it to the session's sink. The host's real
observer ships events to its tracing backend; here a sink is any object with
`write(event)` (see `orvane.trace`), and every event is also kept in memory so
that tests can read what was published:

    with orvane.observe.capture() as events:
        ...                       # code that emits
    events[0].name, events[0].payload, events[0].run_id

Outside any session `emit` still records the event (with `run_id` None),
unless the caller passes `silent_if_no_session=True`, in which case it drops
it quietly.
"""
import contextlib
import dataclasses
import itertools
import threading

_local = threading.local()
_counter = itertools.count(1)
_captures = []
_captures_lock = threading.Lock()


@dataclasses.dataclass(frozen=True)
class Event:
    name: str
    payload: object
    run_id: object
    run_type: object = None
    run_subtype: object = None
    vertical: object = None
    extra: dict = dataclasses.field(default_factory=dict)


class Session:
    """One open observe session."""

    def __init__(self, sink, run_type, run_subtype, vertical):
        self.run_id = "run-%06d" % next(_counter)
        self.sink = sink
        self.run_type = run_type
        self.run_subtype = run_subtype
        self.vertical = vertical
        self.events = []

    def __repr__(self):
        return "Session(run_id=%r, run_subtype=%r)" % (self.run_id, self.run_subtype)


def _stack():
    st = getattr(_local, "stack", None)
    if st is None:
        st = _local.stack = []
    return st


def current_session():
    """The innermost open session of this thread, or None."""
    st = _stack()
    return st[-1] if st else None


@contextlib.contextmanager
def observe(*, sink=None, run_type=None, run_subtype=None, vertical=None):
    """Open a session; leaving it (normally or on an error) always closes it.

    Errors raised inside the session are not handled: they propagate.
    """
    session = Session(sink, run_type, run_subtype, vertical)
    st = _stack()
    st.append(session)
    try:
        yield session
    finally:
        st.remove(session)


def emit(name, payload=None, *, silent_if_no_session=False, **extra):
    """Publish one event to the open session (and to every capture)."""
    if not isinstance(name, str):
        raise TypeError("event name must be a str, not %s" % type(name).__name__)
    session = current_session()
    if session is None and silent_if_no_session:
        return None
    event = Event(
        name=name,
        payload=payload,
        run_id=session.run_id if session else None,
        run_type=session.run_type if session else None,
        run_subtype=session.run_subtype if session else None,
        vertical=session.vertical if session else None,
        extra=dict(extra),
    )
    if session is not None:
        session.events.append(event)
        write = getattr(session.sink, "write", None)
        if callable(write):
            write(event)
    with _captures_lock:
        for box in _captures:
            box.append(event)
    return None


@contextlib.contextmanager
def capture():
    """Collect every event emitted (in any thread) while the block runs."""
    box = []
    with _captures_lock:
        _captures.append(box)
    try:
        yield box
    finally:
        with _captures_lock:
            _captures.remove(box)
