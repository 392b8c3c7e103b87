"""Helpers of the learning-store tests.

The store's root is fixed from the home directory when the module is loaded,
so importing this module first points HOME at a private directory.
"""
import http.server
import json
import pathlib
import socketserver
import threading
import time

from private_home import HOME, STORE_ENV  # noqa: F401

from orvane.sec.closed_loop import lesson_store as ls  # noqa: E402
PROXY_ENV = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy")


class Golds:
    """Gold files with distinct contents, so each names its own block."""

    def __init__(self, base):
        self.base = base
        self.n = 0

    def __call__(self, text=None, name=None):
        self.n += 1
        p = self.base / (name or "gold_%d.sv" % self.n)
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text if text is not None else "module m%d(input a, output y); assign y = a; endmodule\n" % self.n)
        return str(p)


def block_dir(path):
    return pathlib.Path(ls._memory_dir(path))


def read_json(path):
    text = pathlib.Path(path).read_text()
    doc = json.loads(text)
    # Every store file is exactly what the host's json writes.
    assert text == json.dumps(doc, indent=2), path
    return doc


# ---- the remote knowledge table on loopback ------------------------------

class Remote:
    """A loopback stand-in for the hosted REST table: it records every request
    and answers with what the test scripts (status, body, delay)."""

    def __init__(self):
        self.requests = []
        self.replies = {"GET": [], "POST": []}
        self.default = {"GET": (200, b"[]", 0.0), "POST": (201, b"", 0.0)}
        self.lock = threading.Lock()
        remote = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def _handle(self):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n) if n else b""
                with remote.lock:
                    # The request target as sent (the server itself folds a leading "//").
                    target = self.requestline.split(" ")[1]
                    remote.requests.append({"method": self.command, "path": target,
                                            "headers": dict(self.headers.items()), "body": body})
                    queue = remote.replies[self.command]
                    status, reply, delay = queue.pop(0) if queue else remote.default[self.command]
                if delay:
                    time.sleep(delay)
                try:
                    self.send_response(status)
                    self.send_header("Content-Length", str(len(reply)))
                    self.end_headers()
                    self.wfile.write(reply)
                except OSError:
                    pass

            do_GET = _handle
            do_POST = _handle

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05},
                                       daemon=True)
        self.thread.start()

    def reply(self, method, status=200, body=b"", delay=0.0):
        if not isinstance(body, bytes):
            body = json.dumps(body).encode()
        self.replies[method].append((status, body, delay))

    def rows(self, method):
        return [r for r in self.requests if r["method"] == method]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class NoTruth:
    """A value whose truth test raises: the error must reach the caller."""

    def __bool__(self):
        raise ValueError("no truth value")

    def __str__(self):
        return "no-truth"
