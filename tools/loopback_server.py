#!/usr/bin/env python3
"""A web server on 127.0.0.1 for trying the plugin through velmora-host: the
demonstration serves the sample documents with it, and the end-to-end tests
use its other routes to make the responses, good and bad, that a real server
can send. Standard library only.

Usage: loopback_server.py [--port N] [--root DIR] [--tls-cert FILE --tls-key FILE]
                          [--lifetime SECONDS] [--exit-on-stdin-eof] [--verbose]

Binds 127.0.0.1 (port 0: a free one), prints "PORT <n>" on standard output
once it accepts connections, and serves until SIGTERM or SIGINT, until
--lifetime runs out (default 600 s; 0: no limit), or, with
--exit-on-stdin-eof, until its standard input closes, so that it never
outlives the process that started it.

To try velmora-host against the sample documents by hand:
  python3 tools/loopback_server.py --root tools/demo-data --port 8080 --lifetime 0

Routes:
  GET  /<file>                 a file of --root (sample documents)
  POST /echo                   the request body back, as it came
  ANY  /echo/request           JSON of the request: method, path, headers
                               ([[name, value], ...] as received), body (text),
                               bodyHex, bodyLength
  GET  /status/<code>[?body=T] that status with body T (none for 204 and 304)
  GET  /text                   a short text/plain body
  GET  /json                   a small JSON document
  GET  /big?bytes=N            N bytes of a printable pattern (see pattern())
  GET  /slow?parts=N&delay=MS  a JSON document sent in N parts, MS apart
  GET  /chunked?parts=N        a JSON document in N chunks, with a trailer
  GET  /gzip                   a gzip-coded JSON document, when the client accepts gzip
  GET  /eof                    a body ended by closing the connection (no length)
  GET  /cut?length=N&send=M[&kind=json]
                               announces N body bytes (a pattern, or a JSON
                               document), sends the first M, closes
  GET  /garbage                bytes that are no HTTP response, then closes
  GET  /hang                   reads the request and never answers
  GET  /redirect?n=K&to=PATH   K redirects (302), then PATH; /redirect/loop never ends
  GET  /gate?id=K              held until /gate/open; then {"id": K}
  GET  /gate/open              releases every held and later /gate request
  GET  /stats/<name>           a counter as text: requests, hanging, abandoned,
                               gate_waiting, gate_sent
"""

import argparse
import gzip
import http.server
import json
import os
import select
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse

SAMPLE_JSON = {"name": "loopback", "n": 5, "f": 2.5, "list": [1, 2, 3], "nested": {"ok": True}}
PATTERN = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_"
CONTENT_TYPES = {".json": "application/json", ".txt": "text/plain; charset=utf-8", ".html": "text/html"}


def pattern(n):
    """n bytes: PATTERN repeated (64 bytes long), then cut."""
    whole, rest = divmod(n, len(PATTERN))
    return PATTERN * whole + PATTERN[:rest]


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}

    def add(self, name, delta=1):
        with self.lock:
            self.counts[name] = self.counts.get(name, 0) + delta

    def get(self, name):
        with self.lock:
            return self.counts.get(name, 0)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256

    def __init__(self, address, root, tls, verbose):
        super().__init__(address, Handler)
        self.root = os.path.realpath(root) if root else None
        self.tls = tls
        self.verbose = verbose
        self.stats = Stats()
        self.gate = threading.Event()
        self.stopping = threading.Event()

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, not the accept loop.
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "loopback"
    sys_version = ""

    def log_message(self, format, *args):
        if self.server.verbose:
            sys.stderr.write("loopback: " + (format % args) + "\n")

    # ---- helpers ----
    def body_of_request(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body=b"", content_type="application/json", extra=()):
        self.send_response(status)
        if status not in (204, 304):
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if status not in (204, 304) and self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, value, status=200):
        self.send(status, json.dumps(value).encode())

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def wait_for_client_close(self, limit):
        """Until the client closes (True), the server stops or limit passes."""
        end = time.monotonic() + limit
        sock = self.connection
        while not self.server.stopping.is_set() and time.monotonic() < end:
            readable, _, _ = select.select([sock], [], [], 0.1)
            if readable:
                try:
                    if not sock.recv(4096):
                        return True
                except OSError:
                    return True
        return False

    # ---- dispatch ----
    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def do_PUT(self):
        self.route()

    def do_DELETE(self):
        self.route()

    def do_HEAD(self):
        self.route()

    def route(self):
        self.server.stats.add("requests")
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        handler = ROUTES.get(path)
        if handler is None:
            for prefix, prefixed in PREFIX_ROUTES:
                if path.startswith(prefix):
                    handler = lambda h, q, p=path[len(prefix):], f=prefixed: f(h, q, p)
                    break
        if handler is None:
            handler = Handler.serve_file
        handler(self, query)

    # ---- routes ----
    def serve_file(self, query):
        name = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        root = self.server.root
        if root and name:
            full = os.path.realpath(os.path.join(root, name))
            if full.startswith(root + os.sep) and os.path.isfile(full):
                with open(full, "rb") as f:
                    data = f.read()
                ext = os.path.splitext(full)[1]
                self.send(200, data, CONTENT_TYPES.get(ext, "application/octet-stream"))
                return
        self.send(404, b"no such document\n", "text/plain")

    def echo(self, query):
        self.send(200, self.body_of_request())

    def echo_request(self, query):
        body = self.body_of_request()
        self.send_json({
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "bodyHex": body.hex(),
            "bodyLength": len(body),
        })

    def status(self, query, code):
        try:
            status = int(code)
        except ValueError:
            status = 400
        self.send(status, query.get("body", "status %d\n" % status).encode(), "text/plain")

    def text(self, query):
        self.send(200, b"Hello from the loopback server\n", "text/plain; charset=utf-8")

    def json_document(self, query):
        self.send_json(SAMPLE_JSON)

    def big(self, query):
        n = int(query.get("bytes", "1024"))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        step = 1 << 20
        block = pattern(step)  # step is a multiple of the pattern's length
        sent = 0
        while sent < n:
            piece = min(step, n - sent)
            self.wfile.write(block[:piece])
            sent += piece

    def slow(self, query):
        parts = max(1, int(query.get("parts", "10")))
        delay = int(query.get("delay", "100")) / 1000.0
        body = json.dumps({"slow": True, "parts": parts, "filler": "x" * (parts * 8)}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        size = -(-len(body) // parts)
        for i in range(parts):
            time.sleep(delay)
            self.raw(body[i * size:(i + 1) * size])

    def chunked(self, query):
        parts = max(1, int(query.get("parts", "4")))
        body = json.dumps({"chunked": True, "words": ["w%d" % i for i in range(parts * 4)]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Trailer", "X-Checksum")
        self.end_headers()
        size = -(-len(body) // parts)
        for i in range(parts):
            piece = body[i * size:(i + 1) * size]
            if piece:
                self.raw(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.raw(b"0\r\nX-Checksum: %d\r\n\r\n" % len(body))

    def gzip_document(self, query):
        accepted = "gzip" in (self.headers.get("Accept-Encoding") or "")
        document = json.dumps({"encoding": "gzip" if accepted else "identity", "list": list(range(100))})
        if accepted:
            self.send(200, gzip.compress(document.encode()), extra=[("Content-Encoding", "gzip")])
        else:
            self.send(200, document.encode())

    def eof(self, query):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Connection", "close")
        self.end_headers()
        self.raw(b"body ended by closing the connection\n")

    def cut(self, query):
        length = int(query.get("length", "1000"))
        send = int(query.get("send", "100"))
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        if query.get("kind") == "json":
            body = b'{"cut": "' + b"x" * max(0, length - 11) + b'"}'
        else:
            body = pattern(length)
        self.raw(body[:send])
        self.connection.shutdown(socket.SHUT_RDWR)

    def garbage(self, query):
        self.close_connection = True
        self.raw(b"\x00\x01 this is no HTTP response \xff\xfe\r\n\r\n{\"a\":1}")
        self.connection.shutdown(socket.SHUT_RDWR)

    def hang(self, query):
        self.close_connection = True
        self.server.stats.add("hanging")
        if self.wait_for_client_close(120):
            self.server.stats.add("abandoned")
        self.server.stats.add("hanging", -1)

    def redirect(self, query):
        n = int(query.get("n", "1"))
        to = query.get("to", "/json")
        target = to if n <= 0 else "/redirect?" + urllib.parse.urlencode({"n": n - 1, "to": to})
        self.send(302, b"", "text/plain", extra=[("Location", target)])

    def redirect_loop(self, query):
        self.send(302, b"", "text/plain", extra=[("Location", "/redirect/loop")])

    def gate_wait(self, query):
        self.server.stats.add("gate_waiting")
        end = time.monotonic() + 120
        while not self.server.gate.wait(0.1):
            if self.server.stopping.is_set() or time.monotonic() > end:
                return
        self.send_json({"id": int(query.get("id", "0"))})
        self.wfile.flush()
        self.server.stats.add("gate_sent")

    def gate_open(self, query):
        self.server.gate.set()
        self.send(200, b"open\n", "text/plain")

    def stat(self, query, name):
        self.send(200, str(self.server.stats.get(name)).encode(), "text/plain")


ROUTES = {
    "/echo": Handler.echo,
    "/echo/request": Handler.echo_request,
    "/text": Handler.text,
    "/json": Handler.json_document,
    "/big": Handler.big,
    "/slow": Handler.slow,
    "/chunked": Handler.chunked,
    "/gzip": Handler.gzip_document,
    "/eof": Handler.eof,
    "/cut": Handler.cut,
    "/garbage": Handler.garbage,
    "/hang": Handler.hang,
    "/redirect": Handler.redirect,
    "/redirect/loop": Handler.redirect_loop,
    "/gate": Handler.gate_wait,
    "/gate/open": Handler.gate_open,
}
PREFIX_ROUTES = [
    ("/status/", Handler.status),
    ("/stats/", Handler.stat),
]


def main():
    parser = argparse.ArgumentParser(description="Web server on 127.0.0.1 for the plugin's demonstration and tests.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", help="directory whose files are served")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--lifetime", type=float, default=600.0, help="seconds to serve; 0: until stopped")
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)

    server = Server(("127.0.0.1", args.port), args.root, tls, args.verbose)

    def stop(*_):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if args.lifetime > 0:
        lifetime = threading.Timer(args.lifetime, stop)
        lifetime.daemon = True
        lifetime.start()
    if args.exit_on_stdin_eof:
        def watch_stdin():
            while sys.stdin.buffer.read(1):
                pass
            stop()
        threading.Thread(target=watch_stdin, daemon=True).start()

    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.stopping.set()
        server.server_close()
    os._exit(0)  # the lifetime timer and held connections must not keep the process


if __name__ == "__main__":
    main()
