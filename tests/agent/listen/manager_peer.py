"""A manager peer for the agent's command interface tests (a test tool, not
a product feature). Everything runs on loopback.

- Pki: test certificates and keys (openssl req), and configurations signed
  as PKCS#7 SignedData (openssl cms -sign) for the agent's stored file.
- Agent: a copy of qv_agent in a temporary folder of its own, on a free port.
- Session: a TLS client of the agent (the agent is always the TLS server),
  with or without a client certificate, speaking HTTP/1.1 requests.
- ManagerPeer: accepts the agent's outbound connections (heartbeats,
  activation), runs the TLS client side on them and drives a command
  session with a list of requests.
- ConnectProxy: an HTTP CONNECT proxy that relays, or answers with a status
  of the test's choice.
"""

import base64
import ctypes
import hashlib
import os
import random
import select
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import tempfile
import threading
import time


def can_make_network_namespace():
    return subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0


HELD_PORTS_FIRST, HELD_PORTS_END = 10000, 20000
_held_ports = []  # the sockets that hold this process's ports


def _binds(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port():
    """A loopback port for a program that binds it later, held for this
    process. A port from bind(0) is in the kernel's ephemeral range, where an
    outgoing connection or another test may take it before the program binds;
    this one comes from below that range and is held by an abstract socket
    named after it, as tests/support/ports/loopback_port.h does for the C++
    tests, so that no test running at the same time chooses it."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        end = min(HELD_PORTS_END, int(f.read().split()[0]))
    count = end - HELD_PORTS_FIRST
    start = random.randrange(count)
    for i in range(count):
        port = HELD_PORTS_FIRST + (start + i) % count
        hold = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            hold.bind("\0qva-test-port-%d" % port)
        except OSError:
            hold.close()
            continue
        if _binds(port):
            _held_ports.append(hold)
            return port
        hold.close()
    raise RuntimeError("no loopback port left to hold")


class Pki:
    def __init__(self, folder):
        self.folder = folder

    def make(self, name, cn=None):
        """A self-signed RSA certificate and its unencrypted key: paths."""
        cert = os.path.join(self.folder, name + ".crt")
        key = os.path.join(self.folder, name + ".key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=" + (cn or name), "-days", "2", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        return cert, key

    def signed_configuration(self, xml, cert, key):
        """The agent's stored form of a configuration signed by cert/key."""
        src = os.path.join(self.folder, "config.xml")
        with open(src, "w") as f:
            f.write(xml)
        der = subprocess.run(["openssl", "cms", "-sign", "-binary", "-nodetach", "-md", "sha256", "-in", src,
                              "-signer", cert, "-inkey", key, "-outform", "DER"],
                             check=True, capture_output=True).stdout
        b64 = base64.encodebytes(der).decode()
        return "<SignedSecurityConfiguration>\n" + b64 + "</SignedSecurityConfiguration>\n"



def serve_connections(server, handle):
    """Accepts on `server.listener` while `server.running`, each connection
    handled by `handle` on a thread of its own."""
    while server.running:
        ready, _, _ = select.select([server.listener], [], [], 0.1)
        if not ready:
            continue
        try:
            conn, _ = server.listener.accept()
        except OSError:
            return
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


class Agent:
    counter = 0

    def __init__(self, binary, trace="Appl Lstn Conn Beat Cmd", ini_extra=""):
        Agent.counter += 1
        self.tmp = tempfile.mkdtemp(prefix="qvpeer")
        self.name = "qvp%d_%d" % (os.getpid(), Agent.counter)
        for d in ("bin", "work", "run"):
            os.makedirs(os.path.join(self.tmp, d), exist_ok=True)
        os.chmod(self.work, 0o700)
        self.binary = os.path.join(self.tmp, "bin", self.name)
        shutil.copy(binary, self.binary)
        with open(os.path.join(self.work, self.name + ".ini"), "w") as f:
            f.write("Trace=%s\n%s" % (trace, ini_extra))
        self.port = free_port()
        self.proc = None
        self.exit_statuses = []  # of every stop
        self.err_path = os.path.join(self.tmp, "stderr.txt")

    @property
    def work(self):
        return os.path.join(self.tmp, "work")

    def path(self, suffix):
        return os.path.join(self.work, self.name + suffix)

    def write(self, suffix, text):
        with open(self.path(suffix), "w") as f:
            f.write(text)

    def start(self, debug=True, own_network=False, network_setup="", faults="", testmode=True, mounts="",
              ready="MainLoop() running"):
        """Starts the agent; without debug it becomes a daemon, which this
        process (a child subreaper) adopts and stops by its pid. With
        `own_network` it runs in a network namespace of its own that has
        only loopback (nothing it sends can leave the machine), and what the
        shell commands `network_setup` add to it. With `mounts` it runs in a
        mount namespace of its own after those shell commands (tmpfs mounts
        that only it sees); `testmode` False starts it without -t. In the
        foreground it is started once its standard error shows `ready`."""
        env = dict(os.environ, QV_AGENT_PID_DIR=os.path.join(self.tmp, "run"),
                   QVA_FINGERPRINT_FILE=os.path.join(self.tmp, "fingerprint.key"),
                   LUA_PATH=os.path.join(self.work, "?.lua"))
        env.pop("QV_AGENT_TEST_FAULT", None)
        if faults:  # names of agent/testseams/TestFaults.h (qv_agent_testseams only)
            env["QV_AGENT_TEST_FAULT"] = faults
        args = [self.binary] + (["-d"] if debug else []) + (["-t"] if testmode else []) + \
            ["-w", self.work, "-p", str(self.port)]
        if mounts:
            args = ["unshare", "-m", "sh", "-c", mounts + ' && exec "$0" "$@"'] + args
        if own_network:
            setup = "ip link set lo up && " + (network_setup + " && " if network_setup else "")
            args = ["unshare", "-n", "sh", "-c", setup + 'exec "$0" "$@"'] + args
        started = self.stderr().count(ready)
        err = open(self.err_path, "ab")
        if not debug:
            ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
        self.proc = subprocess.Popen(args, stderr=err, stdout=subprocess.DEVNULL, env=env)
        err.close()
        self.daemon = None
        if not debug:
            self.proc.wait(20)
            self.proc = None
            self.daemon = self._find_daemon()
            # A daemon writes no standard error: ready once it catches
            # SIGTERM (its handlers come after the listener).
            end = time.monotonic() + 15
            while time.monotonic() < end:
                with open("/proc/%d/status" % self.daemon) as f:
                    caught = [l for l in f if l.startswith("SigCgt:")]
                if caught and int(caught[0].split()[1], 16) & (1 << (signal.SIGTERM - 1)):
                    return
                time.sleep(0.05)
            raise RuntimeError("the daemon did not get ready")
        if not self.wait_for(ready, count=started + 1):
            raise RuntimeError("agent did not start:\n" + self.stderr())

    def stderr(self):
        try:
            with open(self.err_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    @staticmethod
    def fingerprint(cert):
        """SHA-1 of a certificate as the agent writes it (XX:XX:...)."""
        out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in", cert],
                             check=True, capture_output=True, text=True).stdout
        return out.strip().split("=", 1)[1]

    def wait_for(self, text, seconds=15.0, count=1):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.stderr().count(text) >= count:
                return True
            time.sleep(0.05)
        return False

    def _find_daemon(self):
        end = time.monotonic() + 10
        while time.monotonic() < end:
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/status" % pid) as f:
                        status = f.read()
                except OSError:
                    continue
                if ("PPid:\t%d\n" % os.getpid()) in status and ("Name:\t" + self.name[:15]) in status:
                    return int(pid)
            time.sleep(0.05)
        raise RuntimeError("the daemon was not found")

    def stop(self):
        """SIGTERM; the seconds until the process ended."""
        if getattr(self, "daemon", None):
            start = time.monotonic()
            os.kill(self.daemon, signal.SIGTERM)
            _, status = os.waitpid(self.daemon, 0)
            self.exit_statuses.append(os.waitstatus_to_exitcode(status))
            self.daemon = None
            return time.monotonic() - start
        if self.proc is None:
            return 0.0
        start = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.exit_statuses.append(self.proc.returncode)
        self.proc = None
        return time.monotonic() - start

    def store_setting(self, name, value):
        """A value of the plain agent database's Settings (agent stopped)."""
        db = sqlite3.connect(self.path(".db"))
        db.execute("insert or replace into Settings (name, value) values (?, ?)", (name, value))
        db.commit()
        db.close()

    def setting(self, name):
        """(value, valueBinary) of a Settings row, or None."""
        db = sqlite3.connect(self.path(".db"))
        row = db.execute("select value, valueBinary from Settings where name = ?", (name,)).fetchone()
        db.close()
        return row

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Reply:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers  # lower-cased names
        self.body = body

    def __repr__(self):
        return "Reply(%d %s %r)" % (self.status, self.reason, self.headers)


def client_context(cert=None, key=None, version=None, ciphers=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if cert:
        ctx.load_cert_chain(cert, key)
    if version == "1.2":
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    elif version == "1.3":
        ctx.minimum_version = ssl.TLSVersion.TLSv1_3
    if ciphers:
        ctx.set_ciphers(ciphers)
    return ctx


class HttpOverTls:
    """Requests and replies on one TLS socket (client side)."""

    def __init__(self, tls):
        self.tls = tls
        self.buffer = b""

    def send_raw(self, data):
        self.tls.sendall(data)

    def request(self, method, target, headers=None, body=None, content_length=True):
        head = "%s %s HTTP/1.1\r\nHost: agent\r\n" % (method, target)
        for k, v in (headers or {}).items():
            head += "%s: %s\r\n" % (k, v)
        if body is not None and content_length:
            head += "Content-Length: %d\r\n" % len(body)
        self.send_raw(head.encode() + b"\r\n" + (body or b""))
        return self.read_reply()

    def _fill(self):
        try:
            data = self.tls.recv(65536)
        except (ssl.SSLError, OSError):
            data = b""
        if not data:
            return False
        self.buffer += data
        return True

    def read_reply(self):
        """The next reply, or None when the agent closed the session."""
        while b"\r\n\r\n" not in self.buffer:
            if not self._fill():
                return None
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("utf-8", "replace").split("\r\n")
        parts = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(self.buffer) < length:
            if not self._fill():
                return None
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return Reply(int(parts[1]), parts[2] if len(parts) > 2 else "", headers, body)

    def closed(self, seconds=5.0):
        """True when the agent closes the connection within `seconds`."""
        self.tls.settimeout(seconds)
        try:
            return not self._fill()
        except socket.timeout:
            return False

    def close(self):
        try:
            self.tls.close()
        except OSError:
            pass


class Session(HttpOverTls):
    """A TLS client session to the agent's listen port."""

    def __init__(self, port, host="127.0.0.1", cert=None, key=None, version=None, ciphers=None, source=None,
                 timeout=10.0):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        raw = socket.socket(family, socket.SOCK_STREAM)
        raw.settimeout(timeout)
        if source:
            raw.bind((source, 0))
        raw.connect((host, port))
        tls = client_context(cert, key, version, ciphers).wrap_socket(raw)
        super().__init__(tls)

    def cipher(self):
        return self.tls.cipher()[0]

    def server_fingerprint(self):
        """SHA-1 of the certificate the agent presented (XX:XX:...)."""
        digest = hashlib.sha1(self.tls.getpeercert(binary_form=True)).hexdigest().upper()
        return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


class ManagerPeer:
    """Accepts the agent's outbound connections on loopback and drives a
    command session on each: `script` is a list of (method, target,
    headers, body); the replies are kept per session."""

    def __init__(self, cert=None, key=None, script=None, port=0, hold=None):
        self.hold = hold  # a threading.Event each session waits for before its first request
        self.cert, self.key = cert, key
        self.script = script if script is not None else [("GET", "/GetHostInfo", {}, None)]
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.sessions = []  # (time, replies, request headers seen)
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def url(self, scheme="qvm"):
        return "%s://127.0.0.1:%d/" % (scheme, self.port)

    def _serve(self):
        serve_connections(self, self._drive)

    def _drive(self, raw):
        raw.settimeout(10)
        replies = []
        try:
            tls = client_context(self.cert, self.key).wrap_socket(raw)
            http = HttpOverTls(tls)
            if self.hold is not None:
                self.hold.wait(60)
            for method, target, headers, body in self.script:
                reply = http.request(method, target, headers, body)
                replies.append(reply)
                if reply is None:
                    break
            http.close()
        except (ssl.SSLError, OSError) as e:
            replies.append(e)
        with self.lock:
            self.sessions.append((time.monotonic(), replies))

    def wait_sessions(self, count, seconds=20.0):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            with self.lock:
                if len(self.sessions) >= count:
                    return list(self.sessions)
            time.sleep(0.05)
        with self.lock:
            return list(self.sessions)

    def close(self):
        self.running = False
        self.listener.close()


class ConnectProxy:
    """An HTTP CONNECT proxy on loopback: relays with `status` 200, else
    answers `status` and closes. Requests are recorded (first line and the
    Proxy-Authorization value)."""

    def __init__(self, status=200):
        self.status = status
        self.requests = []
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.running = True
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        serve_connections(self, self._tunnel)

    def _tunnel(self, client):
        client.settimeout(10)
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(1)
            if not data:
                client.close()
                return
            head += data
        lines = head.decode().split("\r\n")
        auth = ""
        for line in lines[1:]:
            if line.lower().startswith("proxy-authorization:"):
                auth = line.split(":", 1)[1].strip()
        self.requests.append((lines[0], auth))
        if self.status != 200:
            client.sendall(b"HTTP/1.1 %d Refused\r\nContent-Length: 0\r\n\r\n" % self.status)
            client.close()
            return
        host, _, port = lines[0].split(" ")[1].rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), 5)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\n\r\n")
            client.close()
            return
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        pair = [client, upstream]
        try:
            while True:
                ready, _, _ = select.select(pair, [], [], 10)
                if not ready:
                    break
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        raise EOFError
                    (upstream if s is client else client).sendall(data)
        except (EOFError, OSError):
            pass
        for s in pair:
            s.close()

    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def close(self):
        self.running = False
        self.listener.close()
