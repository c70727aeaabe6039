#!/usr/bin/env python3
"""Runs a command beside a small HTTP server on a loopback address (127.0.0.2-254, a free
port), for the downloader tests; the command finds the server's address in TQ_TEST_HTTP.

    http_test_server.py -- COMMAND [ARGS...]

Exits with the command's exit code."""
import http.server
import os
import random
import socket
import subprocess
import sys
import threading
import time

LIST = b"Doc net:192.0.2.0-192.0.2.255\r\nTest net:198.51.100.0-198.51.100.255\r\n"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", length=True, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def hold(self, seconds):
        # Until the client gives up (its end closes) or the time is over.
        self.connection.settimeout(0.1)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                if self.connection.recv(1) == b"":
                    return
            except socket.timeout:
                pass
            except OSError:
                return

    def do_GET(self):
        here = "http://%s:%d" % self.server.server_address
        path = self.path
        if path == "/ok":
            self.answer(200, b"12345")
        elif path == "/ok?q=1":
            self.answer(200, b"query")
        elif path == "/exact":
            self.answer(200, b"x" * 100, length=False)
        elif path == "/large":
            self.answer(200, b"y" * 300000)
        elif path == "/big":
            self.answer(200, b"x" * 101)
        elif path == "/bigunsized":
            self.answer(200, b"x" * 101, length=False)
        elif path == "/teapot":
            self.answer(418, b"short and stout")
        elif path == "/stall":
            self.close_connection = True
            self.hold(20)
        elif path == "/trickle":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                for _ in range(400):
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
        elif path == "/redirect-relative":
            self.answer(302, headers=[("Location", "ok")])
        elif path == "/redirect-absolute":
            self.answer(301, headers=[("Location", here + "/ok?q=1")])
        elif path == "/redirect-twice":
            self.answer(307, headers=[("Location", "/redirect-absolute")])
        elif path == "/redirect-ftp":
            self.answer(302, headers=[("Location", "ftp://127.0.0.1/x")])
        elif path == "/redirect-file":
            self.answer(302, headers=[("Location", "file:///c:/windows/win.ini")])
        elif path == "/redirect-bare":
            self.answer(302)
        elif path == "/loop":
            self.answer(302, headers=[("Location", "/loop")])
        elif path == "/tqlistver.txt":
            self.answer(200, b"2\r\n")
        elif path == "/thornset.p2p":
            self.answer(200, LIST)
        else:
            self.answer(404, b"<html>missing</html>")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    server = None
    for _ in range(20):
        try:
            server = Server(("127.0.0.%d" % random.randint(2, 254), 0), Handler)
            break
        except OSError:
            continue
    if server is None:
        print("SKIPPED: no loopback address could be bound", file=sys.stderr)
        return 77
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ)
    # Only loopback: no proxy in between.
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env.pop(name, None)
    env["TQ_TEST_HTTP"] = "http://%s:%d" % server.server_address
    code = subprocess.call(sys.argv[2:], env=env)
    server.shutdown()
    return code


if __name__ == "__main__":
    sys.exit(main())
