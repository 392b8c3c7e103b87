"""Stand-in for the host's LLM-call tracing.

`trace_llm_call(component, operation, model=None)` is a context manager
whose entry yields a mutable record (a dict) that the caller fills in
("output_summary", "token_count", ...). Each finished record is appended to
`records`, with the component, operation, model and, when the block raised,
the error's type name. Errors are not absorbed.
"""
import contextlib
import threading

records = []
_lock = threading.Lock()


@contextlib.contextmanager
def trace_llm_call(component, operation, model=None):
    record = {"component": component, "operation": operation, "model": model}
    try:
        yield record
    except BaseException as e:
        record["error"] = type(e).__name__
        raise
    finally:
        with _lock:
            records.append(record)
