"""Stand-in for the host's model client.

There is no model here. `get_client(model)` returns a client with the host's
two operations, `format_messages(system, user)` and
`call(messages=, timeout=)`, whose response has `content` and `error`. What
`call` answers is scripted by the caller:

    orvane.model_client.script(["first reply", "second reply"])
    orvane.model_client.script(lambda messages, timeout, model: "reply")

A scripted item may be a text (the reply), a `Response` (returned as it is),
an exception instance (raised by `call`) or a callable taking
`(messages, timeout, model)` and returning one of those. With nothing
scripted, `call` answers with an error response saying so. Every call is
recorded in `calls` (model, messages, timeout).
"""
import dataclasses
import threading

_lock = threading.Lock()
_script = None          # list of items, or a callable
calls = []


@dataclasses.dataclass
class Response:
    content: str = ""
    error: object = None


def script(replies):
    """Set what the next calls answer: a list of items used in turn, or a callable."""
    global _script
    with _lock:
        if callable(replies):
            _script = replies
        else:
            _script = list(replies)
        calls.clear()


def reset():
    """Forget the script and the recorded calls."""
    global _script
    with _lock:
        _script = None
        calls.clear()


def _answer(item):
    if isinstance(item, BaseException):
        raise item
    if isinstance(item, Response):
        return item
    if item is None:
        return Response(content="", error=None)
    return Response(content=str(item), error=None)


class Client:
    def __init__(self, model):
        self.model = model

    def format_messages(self, system, user):
        return [{"role": "system", "content": system}, {"role": "user", "content": user}]

    def call(self, *, messages, timeout=None):
        with _lock:
            calls.append({"model": self.model, "messages": messages, "timeout": timeout})
            s = _script
            if s is None:
                return Response(content="", error="no model is scripted (orvane.model_client stand-in)")
            if callable(s):
                item = s
            elif s:
                item = s.pop(0)
            else:
                return Response(content="", error="the scripted replies are used up")
        if callable(item) and not isinstance(item, (Response, BaseException)):
            item = item(messages, timeout, self.model)
        return _answer(item)


def get_client(model):
    """A client for `model` (any model id text)."""
    if not isinstance(model, str) or not model:
        raise ValueError("model id must be a non-empty str, not %r" % (model,))
    return Client(model)
