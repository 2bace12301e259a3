"""The measurements: wrk for requests, curl for big bodies, iperf3 for raw TCP, /proc for
memory and CPU time. Every figure is the median of several runs."""
import glob
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import tempfile
import time

_UNITS = {"us": 1e-3, "ms": 1.0, "s": 1000.0, "m": 60000.0}


def _ms(text):
    m = re.match(r"([\d.]+)(us|ms|s|m)$", text)
    return float(m.group(1)) * _UNITS[m.group(2)] if m else float("nan")


def wrk(port, host, path, conns, seconds, close=False):
    """Requests/s, p50 ms, p99 ms of one wrk run (one thread, 127.0.0.1 with a Host header)."""
    cmd = ["wrk", "-t1", f"-c{conns}", f"-d{seconds}s", "--latency", "-H", f"Host: {host}"]
    if close:
        cmd += ["-H", "Connection: close"]
    out = subprocess.run(cmd + [f"http://127.0.0.1:{port}{path}"], capture_output=True, text=True, timeout=seconds + 60).stdout
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    p50 = re.search(r"^\s+50%\s+(\S+)", out, re.M)
    p99 = re.search(r"^\s+99%\s+(\S+)", out, re.M)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    count = re.search(r"(\d+) requests in", out)
    if not rps or not p50 or not p99 or not count:
        raise RuntimeError("wrk printed no figures:\n" + out)
    return {"rps": float(rps.group(1)), "p50": _ms(p50.group(1)), "p99": _ms(p99.group(1)), "requests": int(count.group(1)),
            "bad": int(errors.group(1)) if errors else 0}


def curl_download(port, host, size):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-H", f"Host: {host}", "-w", "%{speed_download} %{size_download}",
                          f"http://127.0.0.1:{port}/bytes/{size}"], capture_output=True, text=True, timeout=300).stdout.split()
    if int(float(out[1])) != size:
        raise RuntimeError(f"download cut short: {out[1]} of {size} bytes")
    return float(out[0]) / 1e6


def curl_upload(port, host, path):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-H", f"Host: {host}", "-H", "Expect:", "-X", "POST", "-T", path,
                          "-w", "%{speed_upload} %{http_code}", f"http://127.0.0.1:{port}/discard"],
                         capture_output=True, text=True, timeout=300).stdout.split()
    if out[1] != "200":
        raise RuntimeError(f"upload answered {out[1]}")
    return float(out[0]) / 1e6


def iperf(port, seconds, reverse=False, size=None):
    """MB/s of one iperf3 run; with size (bytes), a transfer of that size instead of a time."""
    return iperf_run(port, seconds, reverse, size)["MBps"]


def iperf_run(port, seconds, reverse=False, size=None):
    """MB/s and bytes received of one iperf3 run (of `size` bytes when given, else `seconds`)."""
    cmd = ["iperf3", "-c", "127.0.0.1", "-p", str(port), "-J"] + (["-n", str(size)] if size else ["-t", str(seconds)])
    if reverse:
        cmd.append("-R")
    for _ in range(20):
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=seconds + 60).stdout
        data = json.loads(out)
        # The server takes one test at a time and needs a moment after each.
        if "busy" not in data.get("error", ""):
            break
        time.sleep(0.5)
    if "error" in data:
        raise RuntimeError(f"iperf3 to port {port}{' -R' if reverse else ''}: " + data["error"])
    got = data["end"]["sum_received"]
    return {"MBps": got["bits_per_second"] / 8e6, "bytes": got["bytes"]}


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def private_dirty_kib(pid):
    """Private_Dirty of the whole process: the memory it alone has written, free of the
    shared library pages that RSS counts."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Private_Dirty:"):
                return int(line.split()[1])
    return 0


def wakeups(pid):
    """Voluntary context switches of all the process's threads: each is one sleep that a
    wake-up ended."""
    total = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def counted(pid, work):
    """Runs work() and returns (its result, CPU seconds, wake-ups) the process `pid` spent
    meanwhile."""
    cpu, woke = cpu_seconds(pid), wakeups(pid)
    r = work()
    return r, cpu_seconds(pid) - cpu, wakeups(pid) - woke


def syscalls(pid, work):
    """Runs work() with `strace -c -f` attached to the process `pid`; returns (its result,
    {system call: count}). Slow: a pass of its own, never one that measures time."""
    out = tempfile.NamedTemporaryFile(prefix="strace-", suffix=".txt", delete=False).name
    st = subprocess.Popen(["strace", "-c", "-f", "-q", "-o", out, "-p", str(pid)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)  # attached to every thread before the load starts
    try:
        r = work()
    finally:
        st.send_signal(signal.SIGINT)
        st.wait(60)
    calls = {}
    with open(out) as f:
        for line in f:
            cols = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(cols) >= 5 and cols[3].isdigit() and cols[-1] != "total":
                calls[cols[-1]] = int(cols[3])
    os.unlink(out)
    return r, calls


def hold_idle_connections(port, host, count):
    """Opens `count` visitor connections, sends one request on each and keeps them open."""
    socks = []
    req = f"GET /1k HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(req)
        socks.append(s)
    for s in socks:
        got = b""
        s.settimeout(30)
        while b"\r\n\r\n" not in got or len(got) < 1024:
            chunk = s.recv(4096)
            if not chunk:
                raise RuntimeError("a visitor connection closed early")
            got += chunk
    return socks


def callgrind(outdir):
    """The command a process runs behind so that its instructions can be counted."""
    return ["valgrind", "--tool=callgrind", f"--callgrind-out-file={outdir}/cg.%p", f"--log-file={outdir}/valgrind.%p.log"]


def instructions_per_unit(pid, outdir, work):
    """Instructions the process `pid` (running behind callgrind(outdir)) executes while
    work() runs, divided by what work() returns: a figure free of machine noise."""
    subprocess.run(["callgrind_control", "-z", str(pid)], check=True, capture_output=True, timeout=60)
    units = work()
    before = set(glob.glob(f"{outdir}/cg.{pid}*"))
    subprocess.run(["callgrind_control", "-d", str(pid)], check=True, capture_output=True, timeout=60)
    dumps = sorted(set(glob.glob(f"{outdir}/cg.{pid}*")) - before, key=os.path.getmtime)
    if not dumps:
        raise RuntimeError(f"callgrind wrote no dump for pid {pid}")
    with open(dumps[-1]) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1]) / units
    raise RuntimeError("no instruction total in " + dumps[-1])


def median(runs, key=None):
    vals = [r[key] if key else r for r in runs]
    return statistics.median(vals)


def settle(seconds=0.5):
    time.sleep(seconds)
