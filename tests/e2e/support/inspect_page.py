#!/usr/bin/env python3
"""Drives the inspector's page in headless Chromium over the DevTools protocol.

Usage: inspect_page.py <devtools ws url> <inspector url> <visit url> <visit host>

Opens the page, waits until its list shows the request made before it loaded, makes a second
request while it is open and waits for it to appear, then selects the newest entry, presses
Replay and waits for the replay's entry. Prints what it saw; exits 1 on any failure.
"""
import base64
import json
import os
import socket
import struct
import sys
import time
import urllib.parse
import urllib.request


class WebSocket:
    """The client side of RFC 6455, text frames only: enough for the DevTools protocol."""

    def __init__(self, url):
        u = urllib.parse.urlparse(url)
        self.sock = socket.create_connection((u.hostname, u.port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {u.path} HTTP/1.1\r\nHost: {u.hostname}:{u.port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("websocket handshake failed")
            head += chunk
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("websocket handshake refused: " + head.decode(errors="replace"))
        self.buf = head.split(b"\r\n\r\n", 1)[1]

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("websocket closed")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._read(8))[0]
            payload = self._read(n)
            message += payload
            if b0 & 0x80:
                return message.decode()


class DevTools:
    def __init__(self, url):
        self.ws = WebSocket(url)
        self.next = 0

    def call(self, method, params=None, session=None):
        self.next += 1
        msg = {"id": self.next, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        self.ws.send(json.dumps(msg))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]


def main():
    ws_url, page_url, visit_url, visit_host = sys.argv[1:5]
    dt = DevTools(ws_url)
    target = dt.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = dt.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    dt.call("Page.enable", session=session)
    dt.call("Page.navigate", {"url": page_url}, session=session)

    def evaluate(expr):
        r = dt.call("Runtime.evaluate", {"expression": expr, "awaitPromise": True, "returnByValue": True},
                    session=session)
        if "exceptionDetails" in r:
            raise RuntimeError(f"{expr}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def wait(expr, what, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            try:
                value = evaluate(expr)
                if value:
                    return value
            except RuntimeError:
                pass  # the page is still loading
            time.sleep(0.1)
        raise RuntimeError("timed out waiting for " + what + "; list: " +
                           str(evaluate("document.getElementById('list')?.innerText")))

    rows = "document.querySelectorAll('#list li').length"
    wait(f"{rows} >= 1 && document.querySelector('#list li .uri').textContent === '/hook/before'",
         "the request made before the page loaded")
    wait("document.body.dataset.live === '1'", "the event stream")
    req = urllib.request.Request(visit_url + "/hook/while-open", data=b"x", headers={"Host": visit_host})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    opener.open(req, timeout=20).read()
    wait(f"{rows} >= 2 && document.querySelector('#list li .uri').textContent === '/hook/while-open'",
         "the request made while the page is open")
    evaluate("document.querySelector('#list li').click()")
    wait("!document.getElementById('detail').hidden && document.getElementById('req-line').textContent"
         ".includes('/hook/while-open')", "the detail pane")
    evaluate("document.getElementById('replay').click()")
    wait(f"{rows} >= 3 && document.querySelector('#list li').title.startsWith('replay of')", "the replay's entry")
    print(evaluate("document.getElementById('list').innerText"))
    dt.call("Target.closeTarget", {"targetId": target})


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # noqa: BLE001 - one failure line for the test's output
        print("FAIL:", e)
        sys.exit(1)
