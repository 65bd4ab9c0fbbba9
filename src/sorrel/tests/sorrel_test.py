"""The live trace service end to end: each case starts its own host process (sorrel_host), which
starts the kit with sorrel named in PELORA_ASPECT_CFG, on a free loopback port.

usage: sorrel_test.py <sorrel_host> [unittest options]
"""
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import websocket  # Debian's python3-websocket

HOST_BIN = None
LINE = re.compile(rb"^\[(\d+)\]\[([BE])\] ([^\n]*)\.([^\n.]*)\n$")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Host:
    """One host process; cmd() sends a control line and returns the answer line."""

    def __init__(self, root, config=None, stdin=b"\n"):
        self.work = tempfile.mkdtemp(prefix="sorrel_host_")
        self.fifo = os.path.join(self.work, "control")
        os.mkfifo(self.fifo)
        cfg = os.path.join(self.work, "aspects.json")
        entry = {"aspect": "sorrel"}
        if config is not None:
            entry["config"] = config
        with open(cfg, "w") as f:
            json.dump([entry], f)
        env = dict(os.environ, PELORA_ASPECT_CFG=cfg)
        env.pop("PELORA_ASPECT", None)
        self.proc = subprocess.Popen([HOST_BIN, self.fifo], cwd=root, env=env,
                                     stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if stdin is not None:
            self.proc.stdin.write(stdin)
            self.proc.stdin.close()
        self.banner = b""
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("host ended: " + self.proc.stderr.read().decode(errors="replace"))
            if line.startswith(b"READY"):
                self.ready = line.decode().split()
                break
            self.banner += line
        self.control = open(self.fifo, "w")

    def cmd(self, text):
        self.control.write(text + "\n")
        self.control.flush()
        return self.proc.stdout.readline().decode().strip()

    def close(self):
        try:
            self.cmd("quit")
            self.control.close()
        except (BrokenPipeError, OSError):
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.stderr = self.proc.stderr.read().decode(errors="replace")
        for pipe in (self.proc.stdout, self.proc.stderr):
            pipe.close()
        shutil.rmtree(self.work, ignore_errors=True)


def raw_request(port, text, timeout=5):
    """Sends a request head as bytes and returns (status, headers text, body)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(text.encode() if isinstance(text, str) else text)
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            head, sep, body = data.partition(b"\r\n\r\n")
            if sep:
                m = re.search(rb"(?i)content-length:\s*(\d+)", head)
                if m and len(body) >= int(m.group(1)):
                    break
                if b" 101 " in head.split(b"\r\n")[0]:
                    break
    except socket.timeout:
        pass
    s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/\S+ (\d{3})", head)
    status = int(m.group(1)) if m else 0
    return status, head.decode(errors="replace"), body


def get(port, path, host=None, extra=""):
    host = host or "127.0.0.1:%d" % port
    return raw_request(port, "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n%s\r\n"
                       % (path, host, extra))


def upgrade_head(port, path="/", origin=None, key="dGhlIHNhbXBsZSBub25jZQ=="):
    o = "Origin: %s\r\n" % origin if origin else ""
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s\r\n" % (path, port, key, o))


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="sorrel_root_")
        with open(os.path.join(self.root, "a.txt"), "w") as f:
            f.write("hello")
        self.port = free_port()
        self.hosts = []

    def tearDown(self):
        for h in self.hosts:
            if not hasattr(h, "stderr"):
                h.close()
        shutil.rmtree(self.root, ignore_errors=True)
        # A sanitizer build of the host reports on its standard error.
        reports = [h.stderr for h in self.hosts if "Sanitizer" in h.stderr]
        self.assertEqual(reports, [])

    def start(self, listen=None, **kw):
        listen = listen or "127.0.0.1:%d" % self.port
        config = kw.pop("config", {"listen": listen})
        h = Host(self.root, config=config, **kw)
        self.hosts.append(h)
        return h

    def test_banner_listing_and_files(self):
        h = self.start()
        self.assertEqual(h.banner, ("Sorrel startup @ http://127.0.0.1:%d\n\nPrint any key to continue...\n"
                                    % self.port).encode())
        status, head, body = get(self.port, "/")
        self.assertEqual(status, 200)
        self.assertIn(b"a.txt", body)
        status, head, body = get(self.port, "/a.txt")
        self.assertEqual((status, body), (200, b"hello"))
        self.assertNotIn("access-control-allow-origin", head.lower())
        # Requests sent back to back on one connection are all answered, in order.
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        one = b"GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port
        s.sendall(one * 3000 + b"GET /missing HTTP/1.1\r\nConnection: close\r\n\r\n")
        answers = b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            answers += chunk
        s.close()
        self.assertEqual(answers.count(b"HTTP/1.1 200 OK\r\n"), 3000)
        self.assertTrue(answers.endswith(b"Not Found\n"))
        with open(os.path.join(self.root, "index.html"), "w") as f:
            f.write("<p>index</p>")
        self.assertEqual(get(self.port, "/")[2], b"<p>index</p>")

    def test_clients_get_the_lines_of_a_process_call(self):
        h = self.start()
        self.assertEqual(h.cmd("open"), "opened 1")
        a = websocket.create_connection("ws://127.0.0.1:%d/" % self.port, timeout=10)
        b = websocket.create_connection("ws://127.0.0.1:%d/" % self.port, timeout=10)
        # A plain HTTP connection held open meanwhile gets no frame.
        plain = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        plain.sendall(b"GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port)
        answer = b""
        while not answer.endswith(b"hello"):
            answer += plain.recv(65536)
        time.sleep(0.5)  # both upgrades are registered before the call
        self.assertEqual(h.cmd("process"), "processed 0")
        for ws in (a, b):
            frames = [ws.recv_data() for _ in range(2)]
            for (opcode, data), phase in zip(frames, "BE"):
                self.assertEqual(opcode, websocket.ABNF.OPCODE_TEXT)
                m = LINE.match(data)
                self.assertIsNotNone(m, data)
                self.assertEqual((m.group(2), m.group(3), m.group(4)),
                                 (phase.encode(), b"ta_echo", b"process"))
            ws.settimeout(0.5)
            with self.assertRaises(websocket.WebSocketTimeoutException):
                ws.recv()
        plain.settimeout(0.5)
        try:
            late = plain.recv(65536)
        except socket.timeout:
            late = b""
        self.assertNotIn(b"ta_echo", late)
        # A pointcut with no client connected does nothing visible.
        a.close()
        b.close()
        time.sleep(0.3)
        self.assertEqual(h.cmd("process"), "processed 0")

    def test_websocket_accept(self):
        self.start()
        status, head, _ = raw_request(self.port, upgrade_head(self.port))
        self.assertEqual(status, 101)
        self.assertIn("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", head)
        key = base64.b64encode(os.urandom(16)).decode()
        want = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
                                             .encode()).digest()).decode()
        status, head, _ = raw_request(self.port, upgrade_head(self.port, key=key))
        self.assertIn("Sec-WebSocket-Accept: " + want, head)

    def test_nothing_outside_the_root(self):
        os.symlink("/etc", os.path.join(self.root, "etc_link"))
        os.symlink("/etc/hostname", os.path.join(self.root, "host_link"))
        with open(os.path.join(self.root, ".env"), "w") as f:
            f.write("SECRET=1")
        os.mkdir(os.path.join(self.root, ".git"))
        with open(os.path.join(self.root, ".git", "config"), "w") as f:
            f.write("[core]")
        marker = os.path.join(self.root, "ran")
        with open(os.path.join(self.root, "x.cgi"), "w") as f:
            f.write("#!/bin/sh\ntouch %s\necho\n" % marker)
        os.chmod(os.path.join(self.root, "x.cgi"), 0o755)
        with open(os.path.join(self.root, "t.shtml"), "w") as f:
            f.write('<!--#exec cmd="touch %s" -->' % marker)
        self.start()
        for path in ["/../a.txt", "/%2e%2e/a.txt", "/..%2fa.txt", "/%2E%2E%2Fetc/passwd",
                     "/etc_link/passwd", "/host_link", "/.env", "/.git/config", "/%2eenv",
                     "//etc/passwd", "/etc/passwd", "/sub/../../a.txt"]:
            status, head, body = get(self.port, path)
            self.assertIn(status, (403, 404), path)
            self.assertNotIn(b"SECRET", body, path)
            self.assertNotIn("access-control-allow-origin", head.lower(), path)
        self.assertEqual(get(self.port, "/a.txt", host="evil.example")[0], 403)
        self.assertEqual(get(self.port, "/a.txt", host="localhost:%d" % self.port)[0], 200)
        self.assertEqual(raw_request(self.port, upgrade_head(self.port, origin="http://evil.example"))[0], 403)
        self.assertEqual(raw_request(self.port, upgrade_head(self.port, origin="null"))[0], 403)
        self.assertEqual(raw_request(self.port, upgrade_head(
            self.port, origin="http://127.0.0.1:%d" % self.port))[0], 101)
        for path in ["/x.cgi", "/t.shtml"]:
            get(self.port, path)
        time.sleep(0.3)
        self.assertFalse(os.path.exists(marker))

    def test_loopback_unless_listen_says_otherwise(self):
        self.start()
        want = "0100007F:%04X" % self.port
        with open("/proc/net/tcp") as f:
            listening = [l.split()[1] for l in f.readlines()[1:] if l.split()[3] == "0A"]
        self.assertIn(want, listening)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.2", self.port), timeout=5)
        other = free_port()
        self.start(listen="0.0.0.0:%d" % other)
        socket.create_connection(("127.0.0.2", other), timeout=5).close()

    def test_bind_failure_leaves_nothing(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", self.port))
        taken.listen()
        h = self.start()
        self.assertEqual(h.banner, b"")
        _, init, _, before, after = h.ready
        self.assertEqual(init, "0")
        self.assertEqual(before, after)
        h.close()
        self.assertIn("aspect plugin startup failed.", h.stderr)
        taken.close()

    def test_end_of_input_does_not_block(self):
        h = self.start(stdin=None)
        self.assertIn(b"Print any key to continue...", h.banner)

    def test_terminate_closes_clients(self):
        h = self.start()
        clients = [websocket.create_connection("ws://127.0.0.1:%d/" % self.port, timeout=10)
                   for _ in range(3)]
        time.sleep(0.3)
        answer = h.cmd("deinit").split()
        self.assertEqual(answer[0], "deinit")
        self.assertLess(int(answer[1]), 10000)  # a hang, not a speed check
        self.assertEqual(answer[3], h.ready[3])  # no thread of the service is left
        for ws in clients:
            ws.settimeout(5)
            # A time-out would mean the connection stayed open.
            with self.assertRaises((websocket.WebSocketConnectionClosedException, ConnectionError)):
                while True:
                    ws.recv()

    def test_signal_stops_serving_not_the_process(self):
        h = self.start()
        self.assertEqual(get(self.port, "/a.txt")[0], 200)
        h.proc.send_signal(signal.SIGINT)
        refused = False
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=2).close()
                time.sleep(0.1)
            except OSError:
                refused = True
                break
        self.assertTrue(refused)
        self.assertIsNone(h.proc.poll())
        self.assertTrue(h.cmd("threads").startswith("threads"))
        self.assertEqual(h.cmd("deinit").split()[0], "deinit")

    def test_http_is_answered_beside_many_connections(self):
        # One poll loop serves every connection: neither 80 open WebSocket clients nor 150 idle
        # connections that never finish their request head keep a plain request from its answer.
        h = self.start()
        opened = []
        try:
            for _ in range(150):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                opened.append(s)
            self.assertEqual(get(self.port, "/a.txt")[::2], (200, b"hello"))
            clients = [websocket.create_connection("ws://127.0.0.1:%d/" % self.port, timeout=5)
                       for _ in range(80)]
            opened += clients
            self.assertEqual(get(self.port, "/a.txt")[::2], (200, b"hello"))
            # The clients are served too.
            self.assertEqual(h.cmd("open"), "opened 1")
            self.assertEqual(h.cmd("process"), "processed 0")
            for ws in (clients[0], clients[-1]):
                self.assertEqual(LINE.match(ws.recv_data()[1]).group(2), b"B")
        finally:
            for o in opened:
                o.close()

    def test_load_is_bounded(self):
        # A cap of 8 MiB: readers that fall behind for a moment on a busy machine still keep up,
        # and the client that never reads passes it (all lines come to about 14 MB).
        cap = 8 << 20
        h = self.start(config={"listen": "127.0.0.1:%d" % self.port, "queue_bytes": cap})
        readers = []
        results = {}

        def read(i, ws):
            data = bytearray()
            sock = ws.sock
            sock.settimeout(60)
            deadline = time.time() + 60
            lines = 0
            while time.time() < deadline and lines < 400000:
                try:
                    chunk = sock.recv(1 << 20)
                except socket.timeout:
                    break
                if not chunk:
                    break
                data += chunk
                lines += chunk.count(b"\n")
            results[i] = bytes(data)

        sockets = [websocket.create_connection("ws://127.0.0.1:%d/" % self.port, timeout=10)
                   for _ in range(8)]
        stalled = socket.create_connection(("127.0.0.1", self.port))
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.sendall(upgrade_head(self.port).encode())
        time.sleep(0.5)
        rss_before = int(h.cmd("rss").split()[1])
        for i, ws in enumerate(sockets):
            t = threading.Thread(target=read, args=(i, ws))
            t.start()
            readers.append(t)
        self.assertEqual(h.cmd("emit 4 100000 25000"), "emitted")
        rss_after = int(h.cmd("rss").split()[1])
        for t in readers:
            t.join(75)
        self.assertLess(rss_after - rss_before, 64 * 1024)
        for i in range(8):
            lines = re.findall(rb"\]\[B\] t(\d)\.(\d+)\n", results.get(i, b""))
            per = {}
            for t, n in lines:
                per.setdefault(t, []).append(int(n))
            for t in b"0123":
                seq = per.get(bytes([t]), [])
                self.assertEqual(len(seq), 100000, (i, t))
                self.assertEqual(seq, list(range(100000)), (i, t))
        # The client that never read got at most its cap and its socket buffers.
        stalled.setblocking(False)
        got = 0
        try:
            while True:
                chunk = stalled.recv(1 << 20)
                if not chunk:
                    break
                got += len(chunk)
        except BlockingIOError:
            pass
        self.assertLess(got, 2 * cap + (8 << 20))
        stalled.close()


if __name__ == "__main__":
    HOST_BIN = sys.argv.pop(1)
    unittest.main()
