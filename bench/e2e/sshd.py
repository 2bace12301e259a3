"""A private sshd on a loopback port with generated keys, and an `ssh -R` reverse forward
through it: the reference column of the benchmark. Nothing of the system is touched."""
import os
import pwd
import shutil
import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port}")


class ReverseForward:
    """sshd on 127.0.0.1:<random>, then one `ssh -R 127.0.0.1:<public>:127.0.0.1:<local>` per local port."""

    def __init__(self, workdir, local_ports, wrapper=(), timeout=10.0):
        self.wrapper = list(wrapper)  # a command the ssh client runs behind, such as valgrind
        self.timeout = timeout
        self.dir = os.path.join(workdir, "ssh")
        os.makedirs(self.dir, exist_ok=True)
        self.local_ports = list(local_ports)
        self.public_ports = [free_port() for _ in self.local_ports]
        self.procs = []

    def start(self):
        d = self.dir
        for name in ("host_key", "client_key"):
            path = os.path.join(d, name)
            if not os.path.exists(path):
                subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path], check=True)
        shutil.copy(os.path.join(d, "client_key.pub"), os.path.join(d, "authorized_keys"))
        os.chmod(os.path.join(d, "authorized_keys"), 0o600)
        sshd_port = free_port()
        cfg = os.path.join(d, "sshd_config")
        with open(cfg, "w") as f:
            f.write(
                f"Port {sshd_port}\nListenAddress 127.0.0.1\nHostKey {d}/host_key\n"
                f"AuthorizedKeysFile {d}/authorized_keys\nPidFile {d}/sshd.pid\n"
                "UsePAM no\nStrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                "AllowTcpForwarding yes\nGatewayPorts no\nPermitRootLogin prohibit-password\n"
                "Ciphers aes128-gcm@openssh.com\nCompression no\nMaxStartups 1000\nMaxSessions 1000\n"
                "LogLevel ERROR\n"
            )
        os.makedirs("/run/sshd", exist_ok=True)
        log = open(os.path.join(d, "sshd.log"), "w")
        self.procs.append(subprocess.Popen([shutil.which("sshd") or "/usr/sbin/sshd", "-D", "-e", "-f", cfg], stderr=log))
        wait_port(sshd_port)
        known = os.path.join(d, "known_hosts")
        self.procs.append(
            subprocess.Popen(
                [*self.wrapper, "ssh", "-N", "-T", "-p", str(sshd_port), "-i", os.path.join(d, "client_key"),
                 "-o", f"UserKnownHostsFile={known}", "-o", "StrictHostKeyChecking=no",
                 "-o", "ExitOnForwardFailure=yes", "-o", "LogLevel=ERROR",
                 "-c", "aes128-gcm@openssh.com", "-o", "Compression=no",
                 *[a for lp, pp in zip(self.local_ports, self.public_ports) for a in ("-R", f"127.0.0.1:{pp}:127.0.0.1:{lp}")],
                 f"{pwd.getpwuid(os.getuid()).pw_name}@127.0.0.1"]
            )
        )
        for p in self.public_ports:
            wait_port(p, self.timeout)
        return self

    def client_pid(self):
        return self.procs[-1].pid

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
        for p in self.procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
