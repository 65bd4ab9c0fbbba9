"""The live trace service seen by a real browser: headless chromium opens a page of the served
root that collects every line from ws://<host>:<port>/; the host raises pointcuts and the test
reads what the page collected through the DevTools protocol.

Skipped only when chromium is missing or cannot start.

usage: browser_test.py <sorrel_host> [unittest options]
"""
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

import websocket  # Debian's python3-websocket

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sorrel_test  # noqa: E402
from sorrel_test import LINE, Host, free_port  # noqa: E402

PAGE = """<!doctype html>
<meta charset="utf-8">
<title>sorrel lines</title>
<pre id="out"></pre>
<script>
window.lines = [];
window.socketState = "connecting";
const ws = new WebSocket("ws://" + location.host + "/");
ws.onopen = () => { window.socketState = "open"; };
ws.onclose = (e) => { window.socketState = "closed " + e.code; };
ws.onmessage = (e) => {
  window.lines.push(e.data);
  document.getElementById("out").textContent += e.data;
};
</script>
"""

COUNT = 500


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def die_with_parent():
    # The browser goes when the test does, even if the test is killed.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Browser:
    """A headless chromium in its own process group and temporary profile; close() kills the
    group and removes the profile."""

    def __init__(self, binary, url):
        self.profile = tempfile.mkdtemp(prefix="sorrel_chromium_")
        args = [binary, "--headless", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--mute-audio",
                # Port 0 and the port file in the profile: no race for a free port.
                "--remote-debugging-port=0", "--user-data-dir=" + self.profile, url]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # the sandbox refuses to run as root
        # TMPDIR too: the browser's own temporary folders go with the profile when it is removed.
        env = dict(os.environ, HOME=self.profile, XDG_CONFIG_HOME=self.profile,
                   XDG_CACHE_HOME=self.profile, TMPDIR=self.profile)
        self.log = open(os.path.join(self.profile, "browser.log"), "w+b")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, env=env, start_new_session=True,
                                     preexec_fn=die_with_parent)
        self.port = None

    def wait_started(self, seconds=30):
        """Returns the DevTools port, or None if the browser ended or never opened it."""
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.proc.poll() is not None:
                return None
            try:
                with open(port_file) as f:
                    first = f.readline().strip()
                if first.isdigit():
                    self.port = int(first)
                    return self.port
            except FileNotFoundError:
                pass
            time.sleep(0.2)
        return None

    def output(self):
        self.log.seek(0)
        return self.log.read()[-2000:].decode(errors="replace")

    def targets(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/json" % self.port, timeout=10) as r:
            return json.load(r)

    def close(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        # Children of the browser leave with it; wait for the whole group before removing the
        # profile they write to.
        for _ in range(100):
            try:
                os.killpg(self.proc.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class DevTools:
    """One page's DevTools socket; evaluate() runs an expression and returns its value."""

    def __init__(self, url):
        # Without an Origin header: the browser refuses DevTools sockets from other origins.
        self.ws = websocket.create_connection(url, timeout=10, suppress_origin=True)
        self.next_id = 0

    def evaluate(self, expression):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": "Runtime.evaluate",
                                 "params": {"expression": expression, "returnByValue": True}}))
        while True:
            answer = json.loads(self.ws.recv())
            if answer.get("id") != self.next_id:
                continue  # an event
            if "error" in answer:
                raise RuntimeError("Runtime.evaluate %r: %s" % (expression, answer["error"]))
            result = answer["result"]
            if "exceptionDetails" in result:
                raise RuntimeError("Runtime.evaluate %r threw: %s"
                                   % (expression, result["exceptionDetails"]))
            return result["result"].get("value")

    def wait_for(self, expression, want, seconds):
        deadline = time.time() + seconds
        value = None
        while time.time() < deadline:
            value = self.evaluate(expression)
            if value == want:
                return value
            time.sleep(0.1)
        return value

    def close(self):
        self.ws.close()


class BrowserTest(unittest.TestCase):
    def setUp(self):
        self.chromium = find_chromium()
        if not self.chromium:
            self.skipTest("chromium is not installed (scripts/install-deps installs it)")
        self.root = tempfile.mkdtemp(prefix="sorrel_root_")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        with open(os.path.join(self.root, "index.html"), "w") as f:
            f.write(PAGE)
        self.port = free_port()
        self.host = Host(self.root, config={"listen": "127.0.0.1:%d" % self.port})
        self.addCleanup(shutil.rmtree, self.host.work, ignore_errors=True)
        self.addCleanup(self.host.proc.stderr.close)
        self.addCleanup(self.host.proc.stdout.close)
        self.addCleanup(self.host.close)

    def test_page_collects_every_line_in_order(self):
        page_url = "http://127.0.0.1:%d/" % self.port
        browser = Browser(self.chromium, page_url)
        self.addCleanup(browser.close)
        if browser.wait_started() is None:
            self.skipTest("chromium did not start: " + browser.output())

        debugger = None
        deadline = time.time() + 20
        while debugger is None and time.time() < deadline:
            for t in browser.targets():
                if t.get("type") == "page" and t.get("url") == page_url:
                    debugger = t.get("webSocketDebuggerUrl")
            if debugger is None:
                time.sleep(0.2)
        self.assertIsNotNone(debugger, "no DevTools target for " + page_url)
        tools = DevTools(debugger)
        self.addCleanup(tools.close)

        # The page is ours (served from the root) and its socket has passed the upgrade.
        state = tools.wait_for("window.socketState", "open", 20)
        self.assertEqual(state, "open", browser.output())
        self.assertEqual(tools.evaluate("document.title"), "sorrel lines")
        time.sleep(0.3)  # the upgrade is registered with the service before the first pointcut
        self.assertEqual(tools.evaluate("window.lines.length"), 0)

        self.assertEqual(self.host.cmd("emit 1 %d 0" % COUNT), "emitted")
        self.assertEqual(tools.wait_for("window.lines.length", COUNT, 20), COUNT)
        time.sleep(0.5)  # nothing more arrives
        lines = tools.evaluate("window.lines")
        self.assertEqual(len(lines), COUNT)
        for i, line in enumerate(lines):
            m = LINE.match(line.encode())
            self.assertIsNotNone(m, line)
            self.assertEqual((m.group(2), m.group(3), m.group(4)),
                             (b"B", b"t0", str(i).encode()), line)
        # The document shows the same text.
        self.assertEqual(tools.evaluate("document.getElementById('out').textContent"),
                         "".join(lines))
        self.assertEqual(tools.evaluate("window.socketState"), "open")


if __name__ == "__main__":
    sorrel_test.HOST_BIN = sys.argv.pop(1)
    unittest.main()
