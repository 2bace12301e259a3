#!/usr/bin/env python3
"""Load and faults of zentu-server, all on loopback: many zentu sessions with several tunnels
each, many visitor connections held open at once (memory per tunnel and per visitor), faults
(a client killed mid-transfer, a visitor that never reads, slowloris on HTTP and HTTPS, the
tokens file replaced while running) with everyone else checked to be served throughout, and
server CPU per GiB next to sshd carrying the same traffic with `ssh -R` in the same run.
Prints figures; never part of the test pass.

Usage: bench/server/load.py <build dir> [sessions] [tunnels per session] [visitors] [GiB]
"""
import os
import resource
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from sshd import ReverseForward  # noqa: E402

build = sys.argv[1]
sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 100
per = int(sys.argv[3]) if len(sys.argv) > 3 else 10
visitors = int(sys.argv[4]) if len(sys.argv) > 4 else 10000
gib = float(sys.argv[5]) if len(sys.argv) > 5 else 1.0
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
work = tempfile.mkdtemp(prefix="zentu-server-load-")
server_bin = os.path.join(build, "zentu-server")
zentu_bin = os.path.join(build, "zentu")
local_bin = os.path.join(build, "tests", "e2e", "local_service")
DOMAIN = "load.test"


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def proc_stat(pid):
    """(RSS KiB, CPU seconds) of one process."""
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return rss, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tree_cpu(root):
    """CPU seconds of a process and all its descendants that are alive."""
    children = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open(f"/proc/{p}/stat") as f:
                    children.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(p))
            except OSError:
                pass
    total, todo = 0.0, [root]
    while todo:
        pid = todo.pop()
        try:
            total += proc_stat(pid)[1]
        except (OSError, StopIteration):
            pass
        todo += children.get(pid, [])
    return total


def wait_for(cond, limit):
    end = time.time() + limit
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.2)
    return False


def request(port, host, path, tls=False, timeout=20):
    """Status line of one request with Connection: close."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    if tls:
        ctx = ssl.create_default_context(cafile=os.path.join(work, "ca.pem"))
        s = ctx.wrap_socket(s, server_hostname=host)
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    s.close()
    return data.split(b"\r\n", 1)[0].decode()


# ---- certificates, configuration, server -------------------------------------------------
def openssl(*args):
    run("openssl", *args)


openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
        "/CN=load CA", "-keyout", f"{work}/ca.key", "-out", f"{work}/ca.pem")
openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=wild",
        "-keyout", f"{work}/wild.key", "-out", f"{work}/wild.csr")
with open(f"{work}/wild.ext", "w") as f:
    f.write(f"subjectAltName=DNS:*.{DOMAIN}\n")
openssl("x509", "-req", "-in", f"{work}/wild.csr", "-CA", f"{work}/ca.pem", "-CAkey", f"{work}/ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", f"{work}/wild.ext", "-out", f"{work}/wild.pem")
cfg = f"{work}/server.yml"
with open(cfg, "w") as f:
    f.write(f"domain: {DOMAIN}\nlisten:\n  control: 127.0.0.1:0\n  http: 127.0.0.1:0\n  https: 127.0.0.1:0\n"
            f"  admin: 127.0.0.1:0\n  tcp_ports: 'off'\ntls:\n  public_cert: {work}/wild.pem\n"
            f"  public_key: {work}/wild.key\nstate_dir: {work}/state\ntokens_file: {work}/tokens\naccess_log: 'off'\n"
            f"limits:\n  header_timeout: 5s\n  max_visitors: {visitors * 2}\n"
            f"names_per_client: {sessions * per}\ndefaults:\n  max_tunnels: {per}\n")
tokens = [run(server_bin, "--config", cfg, "token", "add", f"c{i}").strip() for i in range(2)]
local = subprocess.Popen([local_bin], stdout=subprocess.PIPE, text=True)
local_port = int(local.stdout.readline().split(":")[-1])
server = subprocess.Popen([server_bin, "--config", cfg], stdout=subprocess.PIPE, text=True,
                          stderr=open(f"{work}/server.err", "w"))
ready = {}
for line in server.stdout:
    if line.strip() == "ready":
        break
    k, _, v = line.strip().partition("=")
    ready[k] = v
http_port, https_port = int(ready["http"].rsplit(":", 1)[1]), int(ready["https"].rsplit(":", 1)[1])


def metric(name):
    text = urllib.request.urlopen(f"http://{ready['admin']}/metrics").read().decode()
    return sum(float(line.split()[-1]) for line in text.splitlines() if line.split("{")[0].split(" ")[0] == name)


base_rss, _ = proc_stat(server.pid)

# ---- sessions and tunnels ---------------------------------------------------------------
runs = []
for i in range(sessions):
    d = os.path.join(work, f"s{i}")
    os.makedirs(os.path.join(d, "cfg"))
    tunnels = "".join(f"  t{k}:\n    proto: http\n    addr: {local_port}\n    subdomain: s{i}-t{k}\n" for k in range(per))
    with open(os.path.join(d, "cfg", "config.yml"), "w") as f:
        f.write(f"default_remote: self\nremotes:\n  self:\n    server: {ready['control']}\n"
                f"    fingerprint: {ready['fingerprint']}\ntunnels:\n{tunnels}")
    env = dict(os.environ, ZENTU_CONFIG_DIR=os.path.join(d, "cfg"), ZENTU_STATE_DIR=os.path.join(d, "state"),
               ZENTU_TOKEN=tokens[i % 2], ZENTU_NO_UPDATE_CHECK="1", ZENTU_INSPECT="off", HOME=d)
    runs.append(subprocess.Popen([zentu_bin, "start", *[f"t{k}" for k in range(per)], "--ui", "none", "--log-file", "off"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, "err"), "w")))
t0 = time.time()
ok = wait_for(lambda: metric("zentu_server_tunnels") >= sessions * per, 300)
tun_rss, _ = proc_stat(server.pid)
hosts = [f"s{i}-t{k}.{DOMAIN}" for i in range(sessions) for k in range(per)]
print(f"tunnels: {int(metric('zentu_server_tunnels'))} of {sessions} sessions in {time.time() - t0:.1f}s"
      + ("" if ok else " (INCOMPLETE)") + f"; {(tun_rss - base_rss) * 1024 / max(len(hosts), 1):.0f} bytes per tunnel")
bad = [h for h in hosts if not request(http_port, h, "/echo").startswith("HTTP/1.1 200")]
print(f"tunnels answering: {len(hosts) - len(bad)}/{len(hosts)}")

# ---- visitors held open -----------------------------------------------------------------
socks = []
t0 = time.time()
for i in range(visitors):
    s = socket.create_connection(("127.0.0.1", http_port))
    s.sendall(f"GET /echo HTTP/1.1\r\nHost: {hosts[i % len(hosts)]}\r\n\r\n".encode())
    socks.append(s)
answered = 0
for s in socks:
    s.settimeout(30)
    try:
        answered += s.recv(64).startswith(b"HTTP/1.1 200")
    except OSError:
        pass
vis_rss, _ = proc_stat(server.pid)
print(f"visitors: {answered}/{visitors} answered and held, {int(metric('zentu_server_visitor_connections'))} open "
      f"at the server, {time.time() - t0:.1f}s; {(vis_rss - tun_rss) * 1024 / visitors:.0f} bytes per visitor "
      f"connection; server RSS {vis_rss / 1024:.1f} MiB")
for s in socks:
    s.close()
socks.clear()


# ---- faults, each with everyone else checked ---------------------------------------------
dead = set()  # hosts of the client killed on purpose


def others_ok(note):
    sample = [h for h in hosts[:: max(1, len(hosts) // 50)] if h not in dead]
    good = sum(request(http_port, h, "/echo").startswith("HTTP/1.1 200") for h in sample)
    print(f"  {note}: others answering {good}/{len(sample)}, server alive={server.poll() is None}")


def stream_then(fn, host):
    s = socket.create_connection(("127.0.0.1", http_port))
    s.sendall(f"GET /bytes/1000000000 HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
    s.recv(65536)
    fn()
    return s


print("faults:")
victim = runs[0]
s = stream_then(victim.kill, hosts[0])
dead.update(hosts[:per])
others_ok("client killed mid-transfer")
s.close()

lazy = socket.create_connection(("127.0.0.1", http_port))
lazy.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
lazy.sendall(f"GET /bytes/1000000000 HTTP/1.1\r\nHost: {hosts[per]}\r\n\r\n".encode())
time.sleep(3)
rss_lazy, _ = proc_stat(server.pid)
others_ok(f"a visitor that never reads (server RSS {rss_lazy / 1024:.1f} MiB)")
lazy.close()

slow = []
for i in range(200):
    port, tls = (http_port, False) if i % 2 == 0 else (https_port, True)
    c = socket.create_connection(("127.0.0.1", port))
    c.sendall(b"\x16\x03\x01" if tls else b"GET / HTTP/1.1\r\nHost: ")
    slow.append(c)
others_ok("200 slowloris connections (HTTP and HTTPS) open")
time.sleep(7)
closed = 0
for c in slow:
    c.settimeout(1)
    try:
        closed += c.recv(1) == b""
    except OSError:
        closed += 1
    c.close()
print(f"  slowloris connections closed by the header timeout: {closed}/{len(slow)}")

good_tokens = open(f"{work}/tokens").read()
for text, note in (("garbage without a hash\n", "broken"), (good_tokens, "good")):
    with open(f"{work}/tokens.new", "w") as f:
        f.write(text)
    os.replace(f"{work}/tokens.new", f"{work}/tokens")
    server.send_signal(1)
    time.sleep(1)
    others_ok(f"tokens file replaced by a {note} one and SIGHUP (reload failures "
              f"{int(metric('zentu_server_reload_failures_total'))}, tunnels {int(metric('zentu_server_tunnels'))})")
print(f"  HTTPS through the wildcard certificate: {request(https_port, hosts[per + 1], '/echo', tls=True)}")

# ---- CPU per GiB: zentu-server against sshd, same bytes, same run -------------------------
size = int(gib * (1 << 30))


def pull(port, host, tls=False):
    s = socket.create_connection(("127.0.0.1", port))
    if tls:
        s = ssl.create_default_context(cafile=os.path.join(work, "ca.pem")).wrap_socket(s, server_hostname=host)
    s.sendall(f"GET /bytes/{size} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
    got = 0
    while chunk := s.recv(1 << 20):
        got += len(chunk)
    s.close()
    return got


cpu0 = proc_stat(server.pid)[1]
t0 = time.time()
got = pull(http_port, hosts[per + 2])
zs_cpu = proc_stat(server.pid)[1] - cpu0
print(f"zentu-server: {got / (1 << 30):.2f} GiB in {time.time() - t0:.1f}s, server CPU {zs_cpu / (got / (1 << 30)):.2f} s/GiB")
cpu0 = proc_stat(server.pid)[1]
got = pull(https_port, hosts[per + 3], tls=True)
print(f"zentu-server over HTTPS (terminated): server CPU {(proc_stat(server.pid)[1] - cpu0) / (got / (1 << 30)):.2f} s/GiB")
fwd = ReverseForward(work, [local_port]).start()
cpu0 = tree_cpu(fwd.procs[0].pid)
t0 = time.time()
got = pull(fwd.public_ports[0], "ssh")
ssh_cpu = tree_cpu(fwd.procs[0].pid) - cpu0
print(f"sshd:         {got / (1 << 30):.2f} GiB in {time.time() - t0:.1f}s, sshd CPU {ssh_cpu / (got / (1 << 30)):.2f} s/GiB "
      f"(ratio zentu-server/sshd {zs_cpu / max(ssh_cpu, 1e-9):.2f})")
fwd.stop()

for p in runs:
    p.terminate()
for p in runs:
    p.wait(20)
server.terminate()
print(f"server exit status after SIGTERM: {server.wait(60)}")
local.terminate()
