#!/usr/bin/env python3
"""Soak of the dev server: many zentu clients with several tunnels each and many open
visitor connections at once, all on loopback. Checks that every tunnel answers, that the
visitors stay open on keep-alive, and that disconnected clients free their names and ports.
Prints figures; not part of the test pass.

Usage: bench/devserver/soak.py <build dir> [clients] [tunnels per client] [visitors]
"""
import json
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

build = sys.argv[1]
clients = int(sys.argv[2]) if len(sys.argv) > 2 else 50
per = int(sys.argv[3]) if len(sys.argv) > 3 else 4
visitors = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
work = tempfile.mkdtemp(prefix="zentu-soak-")
server_bin = os.path.join(build, "zentu-devserver")
zentu_bin = os.path.join(build, "zentu")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def wait_for(cond, limit):
    end = time.time() + limit
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.1)
    return False


ready = os.path.join(work, "ready.json")
server = subprocess.Popen([server_bin, "--token", "soak", "--state-dir", os.path.join(work, "server"),
                           "--ready-file", ready, "--addr", "127.0.0.1:0", "--http-addr", "127.0.0.1:0",
                           "--tls-addr", "off", "--admin-addr", "127.0.0.1:0", "--demo-app", "127.0.0.1:0"],
                          stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "server.err"), "w"))
assert wait_for(lambda: os.path.exists(ready) and os.path.getsize(ready) > 0, 20), "server did not start"
info = json.load(open(ready))
admin = "http://" + info["admin"]
app_port = info["demo_app"].rsplit(":", 1)[1]
http_port = int(info["http"].rsplit(":", 1)[1])


def state():
    return json.load(urllib.request.urlopen(admin + "/state"))


runs = []
for i in range(clients):
    d = os.path.join(work, f"c{i}")
    os.makedirs(os.path.join(d, "cfg"))
    tunnels = "".join(f"  t{k}:\n    proto: http\n    addr: {app_port}\n" for k in range(per))
    with open(os.path.join(d, "cfg", "config.yml"), "w") as f:
        f.write(f"default_remote: dev\nremotes:\n  dev:\n    server: {info['control']}\n"
                f"    fingerprint: {info['fingerprint']}\ntunnels:\n{tunnels}")
    env = dict(os.environ, ZENTU_CONFIG_DIR=os.path.join(d, "cfg"), ZENTU_STATE_DIR=os.path.join(d, "state"),
               ZENTU_TOKEN="soak", ZENTU_NO_UPDATE_CHECK="1", HOME=d)
    runs.append(subprocess.Popen([zentu_bin, "start", *[f"t{k}" for k in range(per)], "--ui", "none",
                                  "--log-file", "off"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=open(os.path.join(d, "err"), "w")))

t0 = time.time()
ok = wait_for(lambda: sum(len(c["tunnels"]) for c in state()["clients"]) == clients * per, 120)
st = state()
hosts = [t["host"] for c in st["clients"] for t in c["tunnels"]]
print(f"registered {len(hosts)} tunnels of {len(st['clients'])} clients in {time.time() - t0:.1f}s"
      + ("" if ok else "  (INCOMPLETE)"))

# Every tunnel answers once.
failed = 0
for h in hosts:
    s = socket.create_connection(("127.0.0.1", http_port))
    s.sendall(f"GET /check HTTP/1.1\r\nHost: {h}\r\nConnection: close\r\n\r\n".encode())
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    s.close()
    failed += not data.startswith(b"HTTP/1.1 200")
print(f"tunnels answering: {len(hosts) - failed}/{len(hosts)}")

# Many visitors held open at once, each with a keep-alive request answered, then a second.
socks = []
t0 = time.time()
for i in range(visitors):
    s = socket.create_connection(("127.0.0.1", http_port))
    s.sendall(f"GET /v{i} HTTP/1.1\r\nHost: {hosts[i % len(hosts)]}\r\n\r\n".encode())
    socks.append(s)


def read_response(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int([line.split(b":")[1] for line in head.split(b"\r\n") if line.lower().startswith(b"content-length")][0])
    while len(body) < length:
        body += s.recv(65536)
    return head


good = sum(1 for s in socks if (r := read_response(s)) and r.startswith(b"HTTP/1.1 200"))
open_now = state()["visitors"]
print(f"visitors: {good}/{visitors} answered, {open_now} open at the server, {time.time() - t0:.1f}s; "
      f"server RSS {rss_kib(server.pid) / 1024:.1f} MiB")
again = 0
for s in socks:
    s.sendall(b"GET /again HTTP/1.1\r\nHost: x\r\n\r\n")  # same connection: stays with its tunnel
    r = read_response(s)
    again += bool(r and r.startswith(b"HTTP/1.1 200"))
print(f"second request on the same connections: {again}/{visitors}")
for s in socks:
    s.close()

# Disconnected clients free their names.
for p in runs:
    p.terminate()
for p in runs:
    p.wait(20)
freed = wait_for(lambda: not state()["clients"], 30)
s = socket.create_connection(("127.0.0.1", http_port))
s.sendall(f"GET / HTTP/1.1\r\nHost: {hosts[0]}\r\nConnection: close\r\n\r\n".encode())
status = s.recv(64).split(b"\r\n")[0].decode()
print(f"clients gone: names freed={freed}, old host now answers {status}")
s.close()
server.terminate()
server.wait(10)
