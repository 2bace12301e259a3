#!/usr/bin/env python3
"""End-to-end benchmark: the same local service reached directly, through zentu and through
`ssh -R`, measured side by side in one run. Prints a table of figures and ratios.

usage: run_bench.py <build dir> [--runs N] [--seconds S] [--quick] [--only a,b,...]
"""
import argparse
import os
import resource
import subprocess
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402
import sshd  # noqa: E402
from zentu_column import Zentu  # noqa: E402


# System calls counted together in the syscalls pass.
SYSCALL_KINDS = {
    "reads": ("read", "readv", "recvfrom", "recvmsg", "recvmmsg"),
    "writes": ("write", "writev", "sendto", "sendmsg", "sendmmsg"),
    "waits": ("epoll_wait", "epoll_pwait", "epoll_pwait2", "poll", "ppoll", "select", "pselect6", "io_uring_enter"),
}


def fmt(v):
    """Small figures (CPU seconds per GiB) keep two decimals, the others one."""
    return f"{v:.2f}" if abs(v) < 10 else f"{v:.1f}"


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


class Bench:
    def __init__(self, args):
        self.args = args
        self.rows = []  # (scenario, figure, {column: value}, better)

    def add(self, scenario, figure, values, higher_is_better=True):
        self.rows.append((scenario, figure, values, higher_is_better))
        print(f"  {scenario:<28} {figure:<10} " + "  ".join(f"{k}={fmt(v)}" for k, v in values.items()), flush=True)

    def repeat(self, fn):
        return [fn() for _ in range(self.args.runs)]

    def repeat_counted(self, pid, fn):
        """Runs of fn, each with the CPU seconds and wake-ups the process `pid` (if any) spent."""
        runs = []
        for _ in range(self.args.runs):
            if pid is None:
                runs.append((fn(), 0.0, 0))
            else:
                runs.append(measure.counted(pid, fn))
        return runs

    def add_counts(self, scenario, runs, size=None):
        """CPU seconds per GiB and wake-ups per MiB of runs of (result, cpu, wake-ups) per
        column; what moved is the result itself, or `size` bytes."""
        def moved(r):
            return size if size is not None else r
        cpu = {c: statistics.median(cpu * (1 << 30) / moved(r) for r, cpu, _ in rs) for c, rs in runs.items() if c != "direct"}
        woke = {c: statistics.median(w * (1 << 20) / moved(r) for r, _, w in rs) for c, rs in runs.items() if c != "direct"}
        self.add(scenario, "cpu s/GiB", cpu, False)
        self.add(scenario, "wake/MiB", woke, False)

    def table(self):
        cols = ["direct", "zentu", "ssh"]
        head = f"{'scenario':<30}{'figure':<10}" + "".join(f"{c:>12}" for c in cols) + f"{'zentu/ssh':>11}{'zentu/direct':>14}"
        print("\n" + head + "\n" + "-" * len(head))
        for scenario, figure, v, _ in self.rows:
            cells = "".join(f"{fmt(v[c]):>12}" if c in v else f"{'':>12}" for c in cols)
            zs = f"{v['zentu'] / v['ssh']:>11.2f}" if v.get("ssh") and "zentu" in v else f"{'':>11}"
            zd = f"{v['zentu'] / v['direct']:>14.2f}" if v.get("direct") and "zentu" in v else f"{'':>14}"
            print(f"{scenario:<30}{figure:<10}{cells}{zs}{zd}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="one short run per figure")
    ap.add_argument("--only", default="",
                    help="comma-separated scenarios: http,inspect,churn,big,tcp,memory,cpu,syscalls,instructions")
    ap.add_argument("--conns", default="1,50,200,1000", help="visitor counts of the http scenario")
    args = ap.parse_args()
    if args.quick:
        args.runs, args.seconds = 1, 2
    only = set(filter(None, args.only.split(",")))
    want = lambda name: not only or name in only  # noqa: E731
    build = os.path.abspath(args.build)
    print(f"open-file limit raised to {raise_nofile()}; {args.runs} run(s) of {args.seconds} s per figure")

    work = tempfile.mkdtemp(prefix="zentu-bench-")
    procs = []
    local = subprocess.Popen([os.path.join(build, "tests", "e2e", "local_service")], stdout=subprocess.PIPE, text=True)
    procs.append(local)
    http_port = int(local.stdout.readline().strip().rsplit(":", 1)[1])
    iperf_port = sshd.free_port()
    procs.append(subprocess.Popen(["iperf3", "-s", "-p", str(iperf_port), "-B", "127.0.0.1"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    sshd.wait_port(iperf_port)

    ssh = sshd.ReverseForward(work, [http_port, iperf_port]).start()
    z = Zentu(work, build).start_server()
    zhttp, url = z.run("http", str(http_port), "--subdomain", "bench")
    print(f"zentu runs as pid {zhttp.pid} ({url})")
    host = url.split("//", 1)[1].split(":", 1)[0]
    ztcp, turl = z.run("tcp", str(iperf_port))
    ztcp_port = int(turl.rsplit(":", 1)[1])
    zquiet, qurl = z.run("http", str(http_port), "--subdomain", "quiet", log_requests=False)
    qhost = qurl.split("//", 1)[1].split(":", 1)[0]
    zblind, burl = z.run("http", str(http_port), "--subdomain", "blind", "--inspect", "off")
    bhost = burl.split("//", 1)[1].split(":", 1)[0]

    http_cols = {"direct": (http_port, "localhost"), "zentu": (z.http_port, host), "ssh": (ssh.public_ports[0], "localhost")}
    tcp_cols = {"direct": iperf_port, "zentu": ztcp_port, "ssh": ssh.public_ports[1]}
    print("tcp ports: " + ", ".join(f"{c} {p}" for c, p in tcp_cols.items()))
    # The client processes whose CPU time, wake-ups and memory are counted.
    http_pids = {"zentu": zhttp.pid, "ssh": ssh.client_pid()}
    tcp_pids = {"zentu": ztcp.pid, "ssh": ssh.client_pid()}
    blob = os.path.join(work, "upload.bin")
    with open(blob, "wb") as f:
        f.write(os.urandom(1 << 20) * 100)
    b = Bench(args)
    try:
        if want("memory"):
            measure.settle(1)
            b.add("idle, one tunnel", "RSS KiB", {"zentu": measure.rss_kib(zhttp.pid), "ssh": measure.rss_kib(ssh.client_pid())}, False)
            idle_dirty = {c: measure.private_dirty_kib(pid) for c, pid in http_pids.items()}
            b.add("idle, one tunnel", "dirty KiB", idle_dirty, False)
        if want("http"):
            for conns in [int(n) for n in args.conns.split(",")]:
                res = {c: b.repeat_counted(http_pids.get(c), lambda p=p, h=h: measure.wrk(p, h, "/1k", conns, args.seconds))
                       for c, (p, h) in http_cols.items()}
                name = f"http 1 KiB, {conns} conns"
                b.add(name, "req/s", {c: statistics.median(r[0]["rps"] for r in runs) for c, runs in res.items()})
                b.add(name, "p50 ms", {c: statistics.median(r[0]["p50"] for r in runs) for c, runs in res.items()}, False)
                b.add(name, "p99 ms", {c: statistics.median(r[0]["p99"] for r in runs) for c, runs in res.items()}, False)
                b.add(name, "cpu ms/1k", {c: statistics.median(cpu * 1e6 / r["requests"] for r, cpu, _ in runs)
                                          for c, runs in res.items() if c in http_pids}, False)
                b.add(name, "wake/1k", {c: statistics.median(w * 1e3 / r["requests"] for r, _, w in runs)
                                        for c, runs in res.items() if c in http_pids}, False)
            quiet = b.repeat(lambda: measure.wrk(z.http_port, qhost, "/1k", 50, args.seconds))
            logged = b.repeat(lambda: measure.wrk(z.http_port, host, "/1k", 50, args.seconds))
            b.add("zentu logging on / off", "req/s", {"zentu": measure.median(logged, "rps") / measure.median(quiet, "rps") * 100})
        if want("inspect"):
            # Every other zentu of the run keeps its inspector on (the default); this one has none.
            # The two take turns, so that a change in the machine's load falls on both, and the
            # CPU each zentu spent per request is read from /proc beside the rate.
            blind, seen, cpu_off, cpu_on = [], [], [], []
            for _ in range(args.runs):
                for runs, cpus, proc, h in ((blind, cpu_off, zblind, bhost), (seen, cpu_on, zhttp, host)):
                    before = measure.cpu_seconds(proc.pid)
                    runs.append(measure.wrk(z.http_port, h, "/1k", 50, args.seconds))
                    cpus.append({"us": (measure.cpu_seconds(proc.pid) - before) / runs[-1]["requests"] * 1e6})
            b.add("zentu inspector on / off", "req/s", {"zentu": measure.median(seen, "rps") / measure.median(blind, "rps") * 100})
            b.add("zentu inspector on / off", "CPU/req", {"zentu": measure.median(cpu_on, "us") / measure.median(cpu_off, "us") * 100})
            b.add("zentu inspector on / off", "on req/s", {"zentu": measure.median(seen, "rps")})
            b.add("zentu inspector on / off", "off req/s", {"zentu": measure.median(blind, "rps")})
        if want("churn"):
            res = {c: b.repeat(lambda p=p, h=h: measure.wrk(p, h, "/1k", 50, args.seconds, close=True)) for c, (p, h) in http_cols.items()}
            b.add("churn, 50 conns", "req/s", {c: measure.median(r, "rps") for c, r in res.items()})
        if want("big"):
            res = {c: b.repeat(lambda p=p, h=h: measure.curl_download(p, h, 10 << 20)) for c, (p, h) in http_cols.items()}
            b.add("http 10 MiB download", "MB/s", {c: measure.median(r) for c, r in res.items()})
            for name, fn in (("http 100 MiB download", lambda p, h: measure.curl_download(p, h, 100 << 20)),
                             ("http 100 MiB upload", lambda p, h: measure.curl_upload(p, h, blob))):
                res = {c: b.repeat_counted(http_pids.get(c), lambda p=p, h=h: fn(p, h)) for c, (p, h) in http_cols.items()}
                b.add(name, "MB/s", {c: statistics.median(r[0] for r in runs) for c, runs in res.items()})
                b.add_counts(name, res, 100 << 20)
        if want("tcp"):
            for rev, name in ((False, "tcp bulk, visitor → local"), (True, "tcp bulk, local → visitor")):
                res = {c: b.repeat_counted(tcp_pids.get(c), lambda p=p: measure.iperf_run(p, args.seconds, rev))
                       for c, p in tcp_cols.items()}
                b.add(name, "MB/s", {c: statistics.median(r[0]["MBps"] for r in runs) for c, runs in res.items()})
                b.add_counts(name, {c: [(r["bytes"], cpu, w) for r, cpu, w in runs] for c, runs in res.items()})
        if want("syscalls"):
            # A pass of its own: strace slows the process down many times over.
            mib = 256
            transfers = (
                ("tcp bulk, visitor → local", tcp_cols, tcp_pids, lambda p: measure.iperf_run(p, 0, False, mib << 20)),
                ("tcp bulk, local → visitor", tcp_cols, tcp_pids, lambda p: measure.iperf_run(p, 0, True, mib << 20)),
                ("http 100 MiB download", http_cols, http_pids, lambda ph: measure.curl_download(*ph, 100 << 20)),
                ("http 100 MiB upload", http_cols, http_pids, lambda ph: measure.curl_upload(*ph, blob)),
            )
            for name, cols, pids, fn in transfers:
                per = {}
                for c, pid in pids.items():
                    r, calls = measure.syscalls(pid, lambda: fn(cols[c]))
                    moved = r["bytes"] if isinstance(r, dict) else 100 << 20
                    per[c] = {k: v * (1 << 20) / moved for k, v in calls.items()}
                b.add(name, "calls/MiB", {c: sum(v.values()) for c, v in per.items()}, False)
                for kind, names in SYSCALL_KINDS.items():
                    b.add(name, f"{kind}/MiB", {c: sum(v.get(n, 0) for n in names) for c, v in per.items()}, False)
        if want("cpu"):
            for c, pid in (("zentu", zhttp.pid), ("ssh", ssh.client_pid())):
                p, h = http_cols[c]
                before = measure.cpu_seconds(pid)
                r = measure.wrk(p, h, "/1k", 50, args.seconds)
                spent = measure.cpu_seconds(pid) - before
                b.add("cpu per 1,000 requests", f"{c} ms", {c: spent * 1000 / (r["rps"] * args.seconds) * 1000}, False)
                before = measure.cpu_seconds(pid)
                mb = measure.curl_download(p, h, 100 << 20)
                b.add("cpu per MiB downloaded", f"{c} ms", {c: (measure.cpu_seconds(pid) - before) * 1000 / 100}, False)
        if want("instructions"):
            # zentu and the ssh client once more, each behind callgrind; counters are zeroed
            # before and read after each load, so start-up is not counted.
            counted = os.path.join(work, "callgrind")
            os.makedirs(counted)
            wrap = measure.callgrind(counted)
            zc, counted_url = z.run("http", str(http_port), "--subdomain", "counted", wrapper=wrap, timeout=120)
            chost = counted_url.split("//", 1)[1].split(":", 1)[0]

            def requests(p, h):
                return measure.wrk(p, h, "/1k", 10, args.seconds)["requests"]

            def mib_down(p, h, mib=20):
                measure.curl_download(p, h, mib << 20)
                return mib

            sc = sshd.ReverseForward(os.path.join(work, "counted"), [http_port], wrapper=wrap, timeout=120).start()
            try:
                targets = {"zentu": (zc.pid, z.http_port, chost), "ssh": (sc.client_pid(), sc.public_ports[0], "localhost")}
                per_req, per_mib = {}, {}
                for c, (pid, p, h) in targets.items():
                    per_req[c] = measure.instructions_per_unit(pid, counted, lambda: requests(p, h)) / 1000
                    per_mib[c] = measure.instructions_per_unit(pid, counted, lambda: mib_down(p, h)) / 1000
                b.add("instructions per request", "thousands", per_req, False)
                b.add("instructions per MiB down", "thousands", per_mib, False)
            finally:
                sc.stop()
                zc.terminate()
                zc.wait(30)
        if want("memory"):
            for count in (1000, 10000):
                rss, dirty = {}, {}
                for c, pid in http_pids.items():
                    socks = measure.hold_idle_connections(http_cols[c][0], http_cols[c][1], count)
                    measure.settle(1)
                    rss[c], dirty[c] = measure.rss_kib(pid), measure.private_dirty_kib(pid)
                    for s in socks:
                        s.close()
                    measure.settle(1)
                b.add(f"{count} idle visitor conns", "RSS KiB", rss, False)
                b.add(f"{count} idle visitor conns", "dirty KiB", dirty, False)
                b.add(f"{count} idle visitor conns", "B/visitor",
                      {c: (dirty[c] - idle_dirty[c]) * 1024 / count for c in dirty}, False)
                measure.settle(2)
    finally:
        z.stop()
        ssh.stop()
        for p in procs:
            p.terminate()
    b.table()


if __name__ == "__main__":
    main()
