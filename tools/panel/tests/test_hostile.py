"""The panel under hostile clients: bytes that are not UTF-8, heads and
bodies past the bounds, slow senders and many streams, stopping while they
hold on, a second panel on the same address. The bounds come from
GET /api/limits ("panel"), as docs/panel.md lists them."""

import os
import signal
import socket
import subprocess
import time
import unittest

from test_api import CLI, Panel, PanelTest, wait_for


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class Raw:
    """One connection that sends raw bytes and reads the answer."""

    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)

    def send(self, data):
        self.sock.sendall(data)
        return self

    def answer(self):
        """(status, body bytes) of the reply, read to its end."""
        data = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        except (ConnectionResetError, socket.timeout):
            pass
        self.sock.close()
        head, _, body = data.partition(b"\r\n\r\n")
        status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else None
        return status, body

    def status_line(self):
        """The reply's status, without waiting for its end (a stream)."""
        line = self.sock.makefile("rb").readline()
        return int(line.split(b" ")[1]) if line else None

    def close(self):
        self.sock.close()


class HostileTest(PanelTest):
    def setUp(self):
        super().setUp()
        self.bounds = self.panel.get("/api/limits")[1]["panel"]
        self.host = self.panel.host.encode()

    def head(self, target=b"/api/limits", extra=b"", method=b"GET"):
        return (method + b" " + target + b" HTTP/1.1\r\nHost: " + self.host +
                b"\r\n" + extra + b"\r\n")

    def assert_alive(self):
        self.assertIsNone(self.panel.proc.poll(), "the panel ended")
        self.assertEqual(self.panel.get("/api/limits")[0], 200)

    def test_no_request_ends_the_panel(self):
        port = self.panel.port
        cases = [
            (self.head(b"/%FF"), 404, b"nothing at"),
            (self.head(b"/%C0%AF"), 404, b"nothing at"),
            (self.head(b"/api/devices/0/%FF"), 404, b"nothing at"),
            (self.head(b"/api/devices/%FF/stream"), 404, b"nothing at"),
            (self.head(b"/api/devices/0/stream?from=%FF"), 400, b"'from'"),
            (b"GET / HTTP/1.1\r\nHost: \xff\xfe\r\n\r\n", 403, b"Host"),
            (self.head(extra=b"Origin: http://\xff\r\n"), 403, b"another site"),
            (self.head(extra=b"Host: evil.example\r\n"), 403, b"more than once"),
            (self.head(extra=b"Host: " + self.host + b"\r\n"), 403, b"more than once"),
            (self.head(extra=b"Last-Event-ID: \xff\r\n",
                       target=b"/api/devices/0/stream"), 400, b"Last-Event-ID"),
            (self.head(b"/api/devices/1"), 404, b"no device 1"),
            (self.head(b"/api/devices/99999999999999999999/history"), 404, b"no device"),
            (b"\x00\x01 garbage\r\n\r\n", 400, b""),
            (self.head(b"/api/devices/0/command", method=b"POST",
                       extra=b"Content-Type: application/json\r\n"
                             b"Content-Length: 4\r\n") + b"\xff\xfe{}", 400, b"JSON"),
        ]
        for request, status, text in cases:
            with self.subTest(request=request):
                got, body = Raw(port).send(request).answer()
                self.assertEqual(got, status, body)
                self.assertIn(text, body)
                self.assert_alive()

    def test_only_json_is_taken_and_a_key_only_once(self):
        def post(content_type, body):
            extra = b"Content-Length: %d\r\n" % len(body)
            if content_type is not None:
                extra += b"Content-Type: " + content_type + b"\r\n"
            return Raw(self.panel.port).send(self.head(
                b"/api/devices/0/command", method=b"POST", extra=extra) +
                body).answer()
        rdo = b'{"op": "rdo"}'
        cases = [  # Content-Type, body, status, words in the answer
            (b"application/json", rdo, 200, b""),
            (b"Application/JSON; charset=utf-8", rdo, 200, b""),
            (b"application/jsonfoo", rdo, 415, b"JSON body"),
            (b"application/json-patch+json", rdo, 415, b"JSON body"),
            (b"text/plain", rdo, 415, b"JSON body"),
            (None, rdo, 415, b"JSON body"),
            (b"application/json", b'{"op": "rdo", "op": "do", "value": 255}',
             400, b"'op' appears twice"),
            (b"application/json", b'{"op": "do", "value": 1, "value": 255}',
             400, b"'value' appears twice"),
        ]
        for content_type, body, status, words in cases:
            with self.subTest(content_type=content_type, body=body):
                got, answer = post(content_type, body)
                self.assertEqual(got, status, answer)
                self.assertIn(words, answer)
        # Two Content-Type headers are no one type.
        got, _ = Raw(self.panel.port).send(self.head(
            b"/api/devices/0/command", method=b"POST",
            extra=b"Content-Type: application/json\r\n"
                  b"Content-Type: text/plain\r\nContent-Length: %d\r\n"
            % len(rdo)) + rdo).answer()
        self.assertEqual(got, 415)
        # Nothing refused reached the device.
        self.assertEqual(self.panel.command({"op": "rdo"})[1]["value"], 0)

    def test_heads_and_bodies_past_the_bounds_are_refused(self):
        b = self.bounds
        many = b"".join(b"X-%d: 1\r\n" % i for i in range(b["header_count"] + 1))
        long_line = b"X-Long: " + b"a" * b["header_line"] + b"\r\n"
        command = dict(target=b"/api/devices/0/command", method=b"POST")
        cases = [
            (self.head(b"/" + b"a" * b["request_line"]), 414),
            (self.head(extra=many), 431),
            (self.head(extra=long_line), 431),
            # Refused as soon as the line is too long, before its end.
            (self.head()[:-2] + b"X-Long: " + b"a" * b["header_line"], 431),
            (self.head(extra=b"".join(b"X-%d: %s\r\n" % (i, b"a" * 4000)
                                      for i in range(b["head"] // 4000 + 1))), 431),
            # The body is refused by its length, without being sent.
            (self.head(extra=b"Content-Type: application/json\r\nContent-Length: %d\r\n"
                       % (b["body"] + 1), **command), 413),
            (self.head(extra=b"Content-Type: application/json\r\n"
                             b"Transfer-Encoding: chunked\r\n", **command), 411),
            (self.head(extra=b"Content-Type: application/json\r\nContent-Encoding: gzip\r\n"
                             b"Content-Length: 2\r\n", **command) + b"{}", 415),
            (self.head(extra=b"Content-Length: 2\r\nContent-Length: 2\r\n",
                       **command) + b"{}", 400),
        ]
        for request, status in cases:
            with self.subTest(request=request[:80], status=status):
                got, body = Raw(self.panel.port).send(request).answer()
                self.assertEqual(got, status, body)
        # A body at the bound is taken.
        body = b'{"op": "rdo"}'.ljust(b["body"])
        got, _ = Raw(self.panel.port).send(self.head(
            extra=b"Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body),
            **command) + body).answer()
        self.assertEqual(got, 200)
        self.assert_alive()

    def test_endless_headers_cost_no_memory(self):
        before = rss_kib(self.panel.proc.pid)
        line = b"X-Pad: " + b"a" * 100 + b"\r\n"
        socks = []
        for _ in range(4):
            s = socket.create_connection(("127.0.0.1", self.panel.port), timeout=5)
            s.sendall(self.head()[:-2])
            socks.append(s)
        sent = 0
        block = line * 10000  # about 1 MB
        try:
            while sent < 50 * 2**20:
                for s in socks:
                    s.sendall(block)
                sent += len(block)
        except OSError:
            pass  # answered 431 and dropped
        for s in socks:
            s.close()
        self.assertLess(rss_kib(self.panel.proc.pid) - before, 20 * 1024)
        self.assert_alive()

    def test_slow_senders_and_streams_leave_requests_served(self):
        port = self.panel.port
        slow = [Raw(port).send(b"GET /api/limits HTTP/1.1\r\nHost: ") for _ in range(48)]
        streams = [Raw(port).send(self.head(b"/api/devices/0/stream"))
                   for _ in range(self.bounds["streams"] + 4)]
        try:
            statuses = sorted(s.status_line() for s in streams)
            self.assertEqual(statuses, [200] * self.bounds["streams"] + [503] * 4)
            for _ in range(20):
                start = time.monotonic()
                self.assertEqual(self.panel.get("/api/limits")[0], 200)
                self.assertEqual(self.panel.command({"op": "do", "value": 5})[0], 200)
                self.assertLess(time.monotonic() - start, 5)
        finally:
            for s in slow + streams:
                s.close()
        # The streams' places are free again.
        wait_for("a stream", lambda: self.panel.stream(blocks=1)[0] == 200)

    def test_a_stream_far_behind_catches_up_in_pages(self):
        page = self.bounds["samples_per_event"]
        # Two pages of samples take seconds at full rate, and much longer in
        # a sanitizer build on a loaded machine.
        wait_for("samples", lambda: self.panel.get(
            "/api/devices/0/history?window_ms=60000&buckets=1")[1]["next"] > 2 * page,
            seconds=180)
        _, events = self.panel.stream(query="?from=0", blocks=2)
        self.assertEqual([len(e["t"]) for e in events], [page, page])
        self.assertEqual(events[1]["first"], events[0]["next"])

    def test_sigterm_ends_the_panel_while_clients_hold_on(self):
        port = self.panel.port
        held = [Raw(port).send(b"GET / HTTP/1.1\r\nHost: ") for _ in range(8)]
        held.append(Raw(port).send(self.head(b"/api/devices/0/stream")))
        self.assertEqual(held[-1].status_line(), 200)
        start = time.monotonic()
        self.panel.proc.send_signal(signal.SIGTERM)

        def refused():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return False
            except ConnectionResetError:
                # Accepted into the backlog as the socket closed: try again.
                return False
            except ConnectionRefusedError:
                return True
        wait_for("the listening socket to close", refused, seconds=2)
        self.assertEqual(self.panel.proc.wait(10), 0)
        # Bounded: docs/panel.md promises a few seconds; a loaded machine
        # gets some slack.
        self.assertLess(time.monotonic() - start, 5)
        for h in held:
            h.close()
        r = subprocess.run([CLI, "rdo", "--port", "3"], capture_output=True,
                           text=True, timeout=30,
                           env=dict(os.environ, TAVIX_PORT_DIR=self.ports))
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_a_second_panel_on_the_same_address_fails(self):
        r = subprocess.run([CLI, "panel", "--port", "3", "--listen", self.panel.host],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=30, env=dict(os.environ, TAVIX_PORT_DIR=self.ports))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("in use", r.stderr)
        self.assertEqual(r.stdout, "")
        self.assert_alive()


if __name__ == "__main__":
    unittest.main()
