"""The zentu column: the dev server on loopback and one `zentu` run per tunnel against it."""
import json
import os
import re
import subprocess
import time


def _drain(fd):
    while os.read(fd, 1 << 20):
        pass


class Zentu:
    def __init__(self, workdir, build):
        self.dir = os.path.join(workdir, "zentu")
        os.makedirs(self.dir, exist_ok=True)
        self.build = build
        self.procs = []
        self.server = None

    def start_server(self):
        ready = os.path.join(self.dir, "ready.json")
        server = os.path.join(self.build, "zentu-devserver")
        self.server = subprocess.Popen(
            [server, "--addr", "127.0.0.1:0", "--http-addr", "127.0.0.1:0", "--admin-addr", "off", "--tls-addr", "off",
             "--tcp-ports", "0",
             "--state-dir", os.path.join(self.dir, "server"), "--token", "bench-token", "--ready-file", ready],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, "server.log"), "w"))
        end = time.time() + 20
        while not os.path.exists(ready):
            if time.time() > end or self.server.poll() is not None:
                raise RuntimeError("the dev server did not start; see " + os.path.join(self.dir, "server.log"))
            time.sleep(0.05)
        time.sleep(0.05)
        with open(ready) as f:
            info = json.load(f)
        self.control = info["control"]
        self.http_port = int(info["http"].rsplit(":", 1)[1])
        self.fingerprint = info["fingerprint"]
        cfg = os.path.join(self.dir, "config")
        os.makedirs(cfg, exist_ok=True)
        with open(os.path.join(cfg, "config.yml"), "w") as f:
            f.write(f"default_remote: bench\nremotes:\n  bench:\n    server: {self.control}\n"
                    f"    fingerprint: {self.fingerprint}\n")
        self.env = dict(os.environ, ZENTU_CONFIG_DIR=cfg, ZENTU_STATE_DIR=os.path.join(self.dir, "state"),
                        ZENTU_TOKEN="bench-token", ZENTU_NO_UPDATE_CHECK="1")
        return self

    def run(self, *args, log_requests=True, wrapper=(), timeout=20):
        """Starts `zentu <args> --ui json` (behind `wrapper`, a command such as valgrind) and
        returns (process, public URL) once it is online."""
        zentu = os.path.join(self.build, "zentu")
        preload = os.environ.get("ZENTU_BENCH_PRELOAD")
        if preload and not wrapper:
            wrapper = ("env", "LD_PRELOAD=" + preload)
        cmd = [*wrapper, zentu, *args, "--ui", "json"]
        if not log_requests:
            cmd.append("--log-requests=false")
        p = subprocess.Popen(cmd, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(p)
        end = time.time() + timeout
        while time.time() < end:
            line = p.stdout.readline()
            if not line:
                break
            m = re.search(r"tunnel \S+: (\S+) →", json.loads(line).get("event", ""))
            if m:
                # Keep draining stdout so the run never blocks on a full pipe.
                import threading
                # Raw reads of up to 1 MiB: splitting and decoding lines here would take CPU from
                # the processes being measured.
                threading.Thread(target=_drain, args=(p.stdout.fileno(),), daemon=True).start()
                return p, m.group(1)
        raise RuntimeError("zentu did not come online: " + " ".join(args))

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        if self.server:
            self.server.terminate()
            self.server.wait(10)
