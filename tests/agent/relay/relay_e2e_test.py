"""Relays end to end: real qv_agent relays on loopback, each a copy in a
folder of its own with qvvp and the link to Debian's nginx in its program
folder, our libudlrelay.so, libudl.so and the fixture's trust key in its
library folder, and its relay port and sources in a configuration signed by
the test's manager. Relay A mirrors the fixture repository from Debian's
nginx over HTTPS, relay B mirrors A through A's web server, and a relay
outside test mode mirrors B and installs the manager component through its
update client. curl and openssl s_client are the peers that fetch from a
relay's port.

Run: relay_e2e_test.py <qv_agent binary> <TestCase>
(environment: QVA_UDLRELAY_LIBRARY, QVA_UDL_LIBRARY, QVA_FIXTURE_REPO; qvvp
and the link nginx are taken from the agent binary's folder, where the
build puts them)
"""

import base64
import io
import os
import random
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "listen"))
import channel_test as ct  # noqa: E402
import manager_peer as mp  # noqa: E402

NGINX = "/usr/sbin/nginx"
RELAY_INI = "[RelayServer]\nEnabled=1\n"
TRACE = "Appl RS UDLRelay UDL Update Cmd"


def listening(port, host="127.0.0.1"):
    with socket.socket() as s:
        return s.connect_ex((host, port)) == 0


def eventually(check, seconds=30.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.1)
    return check()


def settles(check, seconds=60.0, hold=1.0):
    """True once `check` has held for `hold` seconds on end. nginx reloads
    in the background and its old workers answer for a moment after a
    reload, so a mode switch shows for certain only once it holds."""
    end = time.monotonic() + seconds
    since = None
    while time.monotonic() < end:
        if check():
            since = since or time.monotonic()
            if time.monotonic() - since >= hold:
                return True
        else:
            since = None
        time.sleep(0.1)
    return False


def tree(root, leave_out=()):
    """{relative path: bytes} of the files below root; the top-level names in
    leave_out are skipped."""
    out = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in leave_out]
            files = [f for f in files if f not in leave_out]
        for f in files:
            path = os.path.join(folder, f)
            with open(path, "rb") as fh:
                out[os.path.normpath(os.path.join(rel, f))] = fh.read()
    return out


class Ports:
    """Relay ports: each with its next port (the upload service's) free,
    and any two at least 2 apart. They come from below the kernel's
    ephemeral range, where no port bound to 0 and no outgoing connection of
    another test can take them between the choice and the relay's start;
    each suite of this file has a slice of its own, as the suites run at the
    same time."""

    SUITES = ("Chain", "Modes", "Bundles", "Components", "BadInput")
    FIRST, SLICE = 20000, 2400
    suite = 0
    taken = set()

    @classmethod
    def relay_port(cls):
        pairs = list(range(cls.FIRST + cls.SLICE * cls.suite, cls.FIRST + cls.SLICE * (cls.suite + 1) - 1, 2))
        start = random.randrange(len(pairs))
        for p in pairs[start:] + pairs[:start]:
            if not (cls.taken & {p - 1, p, p + 1}) and not listening(p) and not listening(p + 1):
                cls.taken.add(p)
                return p
        raise RuntimeError("no relay port pair free")


class FixtureServer:
    """Debian's nginx in the foreground serving the fixture repository over
    TLS on a loopback port, with a self-signed "Qorvane Relay"
    certificate."""

    def __init__(self, folder, root, rate=0):
        """`rate`: bytes per second of each answer (0: no limit)."""
        self.folder = folder
        self.port = mp.free_port()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=Qorvane Relay", "-keyout", folder + "/key.pem", "-out", folder + "/cert.pem"],
                       check=True, capture_output=True)
        temp = "".join(" %s_temp_path %s/tmp-%s;\n" % (k, folder, k)
                       for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        with open(folder + "/nginx.conf", "w") as f:
            f.write("daemon off;\nmaster_process off;\nworker_processes 1;\npid %s/nginx.pid;\n"
                    "error_log %s/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n%s"
                    " server {\n  listen 127.0.0.1:%d ssl;\n  ssl_certificate %s/cert.pem;\n"
                    "  ssl_certificate_key %s/key.pem;\n  root %s;\n  limit_rate %d;\n }\n}\n"
                    % (folder, folder, temp, self.port, folder, folder, root, rate))
        self.log = open(folder + "/nginx.out", "ab")
        self.proc = subprocess.Popen([NGINX, "-p", folder, "-c", folder + "/nginx.conf"],
                                     stdout=self.log, stderr=self.log)
        if not eventually(lambda: listening(self.port), 10):
            raise RuntimeError("the fixture server did not start")

    @property
    def url(self):
        return "https://127.0.0.1:%d/" % self.port

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.log.close()


def envelope(rtype, inner=""):
    return ('<MessageRequest><Request type="%d" reference="r">%s</Request></MessageRequest>'
            % (rtype, inner)).encode()


class Relay:
    """One relay agent with its manager session and package root."""

    def __init__(self, case, agent, manager, port):
        self.case, self.agent, self.manager, self.port = case, agent, manager, port

    @property
    def relay_dir(self):
        return os.path.join(self.agent.work, "relay")

    @property
    def root(self):
        return os.path.join(self.relay_dir, "udl")

    @property
    def url(self):
        return "https://127.0.0.1:%d/" % self.port

    def session(self):
        return mp.Session(self.agent.port, cert=self.manager[0], key=self.manager[1])

    def cmd(self, rtype, inner=""):
        """The single response element of a one-request `cmd`."""
        s = self.session()
        try:
            reply = s.request("POST", "/cmd", body=envelope(rtype, inner))
        finally:
            s.close()
        got = list(ET.fromstring(reply.body))
        self.case.assertEqual(1, len(got), reply.body)
        return got[0]

    def get_component(self):
        s = self.session()
        try:
            return s.request("GET", "/GetComponent")
        finally:
            s.close()

    def update(self):
        """cmd 22, accepted. The update thread holds its update lock during
        each of its own passes (and while it reads its configuration at the
        start), and a request that comes then is refused as busy: it is
        sent again until a pass lets it in."""
        end = time.monotonic() + 30
        while True:
            answer = self.cmd(22, "<UpdateComponents/>")
            busy = answer.get("status") == "1" and answer.get("statusText") == "Busy with exisiting update"
            if not busy or time.monotonic() > end:
                break
            time.sleep(0.2)
        self.case.assertEqual("0", answer.get("status"), ET.tostring(answer))

    def mirrored(self, expected):
        """True once the package root holds the files of `expected` (the
        fixture repository's tree) byte for byte."""
        got = tree(self.root)
        return all(got.get(k) == v for k, v in expected.items())

    def web_status(self, path="index", source="127.0.0.1"):
        """HTTP status of a GET from this relay's port ("000": no answer)."""
        r = subprocess.run(["curl", "-sk", "--max-time", "10", "--interface", source, "-o", "/dev/null",
                            "-w", "%{http_code}", self.url + path], capture_output=True, text=True)
        return r.stdout

    def stop_web_server(self):
        """Ends what the relay's launcher left running (nginx and the upload
        service), by the pids they wrote."""
        for name, program in (("nginx.pid", "nginx"), ("qvvp-fastcgi.pid", "qvvp")):
            try:
                with open(os.path.join(self.relay_dir, name)) as f:
                    pid = int(f.read().split()[0])
                if os.path.basename(os.readlink("/proc/%d/exe" % pid)) == program:
                    os.kill(pid, signal.SIGTERM)
            except (OSError, ValueError, IndexError):
                pass


class RelayCase(ct.AgentCase):
    def setUp(self):
        super().setUp()
        for tool in (NGINX, shutil.which("curl"), shutil.which("openssl")):
            if not tool or not os.access(tool, os.X_OK):
                self.skipTest("needs nginx, curl and openssl (scripts/install-deps.sh)")
        self.relays = []
        os.chmod(self.tmp.name, 0o711)  # nginx's workers run unprivileged
        self.repo = os.path.join(self.tmp.name, "repo")
        self.next_repo = os.path.join(self.tmp.name, "repo-next")
        self.trust = os.path.join(self.tmp.name, "udl-trust.pem")
        subprocess.run([os.environ["QVA_FIXTURE_REPO"], self.repo, self.next_repo, self.trust], check=True)
        self.expected = tree(self.repo)
        served = os.path.join(self.tmp.name, "upstream")
        os.mkdir(served)
        self.upstream = FixtureServer(served, self.repo)
        self.manager = self.pki.make("manager")  # one manager for all relays

    def tearDown(self):
        for r in self.relays:
            r.agent.stop()
            r.stop_web_server()
        self.upstream.close()
        super().tearDown()

    def agent(self, **kw):
        """A relay agent copy: the build's qvvp and its link P/nginx beside
        it, the libraries and the trust key in its program folder's lib/,
        which the agent copies into its library folder at its first start."""
        a = super().agent(trace=TRACE, **kw)
        os.chmod(a.tmp, 0o711)
        os.chmod(a.work, 0o711)
        program = os.path.dirname(a.binary)
        built = os.path.dirname(os.path.abspath(ct.BINARY))  # the build's program folder
        shutil.copy(os.path.join(built, "qvvp"), os.path.join(program, "qvvp"))
        os.symlink(os.readlink(os.path.join(built, "nginx")), os.path.join(program, "nginx"))
        lib = os.path.join(program, "lib")
        os.makedirs(lib, exist_ok=True)
        shutil.copy(os.environ["QVA_UDLRELAY_LIBRARY"], os.path.join(lib, "libudlrelay.so"))
        shutil.copy(os.environ["QVA_UDL_LIBRARY"], os.path.join(lib, "libudl.so"))
        shutil.copy(self.trust, os.path.join(lib, "udl-trust.pem"))
        return a

    def relay(self, sources, testmode=True, agent_config="", own=None):
        """A started relay whose signed configuration names its port and
        `sources` (URLs, in priority order)."""
        port = Ports.relay_port()
        items = "".join('<UpdateSource url="%s" priority="%d"/>' % (u, i + 1) for i, u in enumerate(sources))
        a, mgr = self.activated_agent(agent_config='relayPort="%d" %s' % (port, agent_config),
                                      own=own, manager=self.manager, sections="<UpdateSources>%s</UpdateSources>" % items)
        # A relay from the second start on, when its configuration names its port.
        with open(a.path(".ini"), "a") as f:
            f.write("\n" + RELAY_INI)
        # Outside test mode the agent writes event files under /var/log: it
        # gets a tmpfs there that only it sees.
        a.start(testmode=testmode, mounts="" if testmode else "mount -t tmpfs tmpfs /var/log")
        r = Relay(self, a, mgr, port)
        self.relays.append(r)
        # The relay makes its certificate and starts nginx on its own thread;
        # under a loaded test run that has taken more than 30 s.
        self.assertTrue(eventually(lambda: listening(port), 90), "the relay's web server listens\n" + a.stderr()[-3000:])
        # Requests are refused until the relay thread has loaded its library.
        self.assertTrue(a.wait_for("UDL Relay Version", 60), a.stderr()[-3000:])
        return r

    def mirror(self, relay):
        """cmd 22, then the run is over (its update event "9100|"), the
        package root holds the fixture, and the web server, local-only during
        the run, is open again (nginx reloads in the background, so once a
        far client gets 200)."""
        self.run_update(relay)
        self.assertTrue(relay.mirrored(self.expected), "mirrored\n" + relay.agent.stderr()[-4000:])
        self.assertTrue(settles(lambda: relay.web_status(source="127.0.0.2") == "200"),
                        "open again\n" + relay.agent.stderr()[-4000:])

    def run_update(self, relay):
        """cmd 22, then the run is over: its update event "9100|"."""
        runs = relay.agent.stderr().count("9100|")
        relay.update()
        self.assertTrue(relay.agent.wait_for("9100|", 60, count=runs + 1), relay.agent.stderr()[-4000:])

    def publish_next(self):
        """The fixture server serves the newer versions from now on."""
        os.rename(self.repo, self.repo + "-old")
        os.rename(self.next_repo, self.repo)


class Chain(RelayCase):
    def test_a_chain_of_relays_served_to_curl_and_openssl(self):
        a = self.relay([self.upstream.url])
        self.mirror(a)
        b = self.relay([a.url])
        self.mirror(b)

        # curl and openssl s_client fetch from B's port what the publisher signed.
        got = subprocess.run(["curl", "-sk", "--fail", "--max-time", "10", b.url + "index"], capture_output=True)
        self.assertEqual(0, got.returncode, got.stderr)
        self.assertEqual(self.expected["index"], got.stdout)
        s_client = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % b.port, "-quiet",
                                   "-ign_eof"], input=b"GET /c3t7/1.0.0/pattern.bin HTTP/1.0\r\n\r\n",
                                  capture_output=True, timeout=20)
        self.assertIn(b"200 OK", s_client.stdout)
        self.assertTrue(s_client.stdout.endswith(self.expected[os.path.join("c3t7", "1.0.0", "pattern.bin")]))
        self.assertIn(b"CN = Qorvane Relay", s_client.stderr)

        # cmd 23 lists what B mirrored.
        info = b.cmd(23)
        self.assertEqual("0", info.get("status"), ET.tostring(info))
        names = {c.get("name") for c in info.iter() if c.get("name")}
        for component in ("c22t2211", "c3t7", "c5t9"):
            self.assertTrue(any(n.startswith(component) for n in names), (component, names))



class Modes(RelayCase):
    def test_local_only_mode_and_cmd_24(self):
        a = self.relay([self.upstream.url])
        self.mirror(a)
        self.assertEqual("200", a.web_status(source="127.0.0.1"))
        for enable, far in (("false", "403"), ("true", "200")):
            with self.subTest(enable=enable):
                answer = a.cmd(24, '<RelayServerSettings enable="%s"/>' % enable)
                self.assertEqual("0", answer.get("status"), ET.tostring(answer))
                self.assertTrue(settles(lambda: a.web_status(source="127.0.0.2") == far))
                self.assertEqual("200", a.web_status(source="127.0.0.1"))


    def test_component_information_while_a_run_holds_the_relay(self):
        slow_folder = os.path.join(self.tmp.name, "slow")
        os.mkdir(slow_folder)
        slow = FixtureServer(slow_folder, self.repo, rate=100)  # a mirror run takes seconds
        self.addCleanup(slow.close)
        a = self.relay([slow.url])
        a.update()
        busy = []
        self.assertTrue(eventually(lambda: busy.append(a.cmd(23)) or busy[-1].get("status") == "1", 20),
                        [ET.tostring(b) for b in busy[-2:]])
        self.assertRegex(busy[-1].get("statusText"), r"^Failed to GetInformation -18:")
        self.assertTrue(eventually(lambda: a.mirrored(self.expected), 90), a.agent.stderr()[-4000:])
        self.assertTrue(eventually(lambda: a.cmd(23).get("status") == "0"), "answered once the run is over")

    def test_pattern_only_keeps_classes_3_and_22_once_it_knows_the_components(self):
        a = self.relay([self.upstream.url], agent_config='relayPatternOnly="true"')
        self.mirror(a)  # nothing known yet: the product is mirrored whole
        self.publish_next()
        self.run_update(a)  # the old version goes once the new one is in
        self.assertTrue(os.path.isfile(os.path.join(a.root, "c3t7", "1.0.1", "pattern.bin")),
                        a.agent.stderr()[-4000:])
        self.assertTrue(os.path.isfile(os.path.join(a.root, "c22t2211", "1.1", "qvm.bin")))
        self.assertFalse(os.path.exists(os.path.join(a.root, "c5t9", "2.1")), "class 5 is left out")
        self.assertFalse(os.path.exists(os.path.join(a.root, "c3t7", "1.0.0")), "the old version is removed")

    def test_web_server_logs_above_5_mib_are_rotated(self):
        a = self.relay([self.upstream.url])
        logs = os.path.join(a.relay_dir, "logs")
        for name, size in (("error.log", 5242881), ("access.log", 5242880)):
            with open(os.path.join(logs, name), "ab") as f:
                f.truncate(size)  # sparse
        # The idle work looks every eighth call, about every 40 s.
        self.assertTrue(eventually(lambda: os.path.exists(os.path.join(logs, "error.log.old")), 120),
                        a.agent.stderr()[-3000:])
        self.assertFalse(os.path.exists(os.path.join(logs, "access.log.old")), "5,242,880 bytes stay")
        self.assertGreater(os.path.getsize(os.path.join(logs, "error.log.old")), 5242880)
        # nginx reopens its logs: the error log starts anew.
        error_log = os.path.join(logs, "error.log")
        self.assertTrue(eventually(lambda: os.path.exists(error_log) and os.path.getsize(error_log) < 5242880),
                        a.agent.stderr()[-3000:])


class Bundles(RelayCase):
    def test_a_bundle_made_on_a_installs_on_b(self):
        a = self.relay([self.upstream.url])
        self.mirror(a)
        answer = a.cmd(26)
        self.assertEqual("0", answer.get("status"), ET.tostring(answer))
        name = answer.get("statusText") or ""
        self.assertRegex(name, r"^qvupdate_\d+$", ET.tostring(answer))
        bundle = os.path.join(a.relay_dir, name + ".zip")
        with zipfile.ZipFile(bundle) as z:
            entries = set(z.namelist())
        self.assertEqual(set(self.expected), {e for e in entries if not e.endswith("/")} & set(self.expected))
        self.assertFalse([e for e in entries if e.startswith(("bundle/", "upload/"))], entries)

        # B has no reachable source: the bundle in its program folder is all it mirrors.
        b = self.relay(["https://127.0.0.1:%d/" % mp.free_port()])
        shutil.copy(bundle, os.path.join(os.path.dirname(b.agent.binary), name + ".zip"))
        self.mirror(b)
        self.assertTrue(eventually(lambda: os.path.isdir(os.path.join(b.root, "bundle", name))),
                        "the bundle is marked installed")



class Components(RelayCase):
    def test_a_relay_outside_test_mode_installs_the_manager_component_and_serves_it(self):
        a = self.relay([self.upstream.url])
        self.mirror(a)
        b = self.relay([a.url])
        self.mirror(b)
        c = self.relay([b.url], testmode=False)
        reply = c.get_component()
        self.assertEqual(404, reply.status, "no components archive before the first update")
        self.mirror(c)
        components = os.path.join(c.agent.work, "qvm_components")
        self.assertTrue(eventually(lambda: os.path.isfile(os.path.join(components, "qvm.bin")), 60),
                        "installed through the update client\n" + c.agent.stderr()[-4000:])
        with open(os.path.join(components, "qvm.bin"), "rb") as f:
            self.assertEqual(self.expected[os.path.join("c22t2211", "1.0", "qvm.bin")], f.read())
        self.assertTrue(eventually(lambda: c.get_component().status == 200, 60), c.agent.stderr()[-4000:])
        reply = c.get_component()
        with zipfile.ZipFile(io.BytesIO(reply.body)) as z:
            self.assertEqual(b"manager component v1", z.read("qvm.bin"))



class BadInput(RelayCase):
    def test_a_spoiled_file_is_refused_and_not_published(self):
        spoiled = os.path.join("c5t9", "2.0", "engine.so")
        with open(os.path.join(self.repo, spoiled), "wb") as f:
            f.write(b"engine 2.1")  # same size, another digest
        a = self.relay([self.upstream.url])
        a.update()
        self.assertTrue(a.agent.wait_for("9102|", 60), a.agent.stderr()[-4000:])
        self.assertFalse(os.path.exists(os.path.join(a.root, spoiled)))
        self.assertFalse(os.path.exists(os.path.join(a.root, "index")))
        self.assertEqual("404", a.web_status(spoiled.replace(os.sep, "/")))

    def test_a_bad_bundle_fails_the_run_and_the_good_one_is_extracted_again(self):
        b = self.relay(["https://127.0.0.1:%d/" % mp.free_port()])
        program = os.path.dirname(b.agent.binary)
        good = os.path.join(program, "qvupdate_1.zip")
        with zipfile.ZipFile(good, "w") as z:
            for name, data in self.expected.items():
                z.writestr(name, data)
        bad = os.path.join(program, "qvupdate_2.zip")
        cases = [
            # (what, entries (name, data, Unix mode or None)) or raw bytes
            ("leaves its folder", [("index", b"x", None), ("../escaped", b"out", None)]),
            ("absolute name", [("/tmp/qva-relay-absolute", b"absolute", None)]),
            ("symbolic link", [("index", b"x", None), ("link", b"/etc", 0o120777)]),
            ("not a zip", b"not a zip"),
        ]
        for run, (what, content) in enumerate(cases, 1):
            with self.subTest(what):
                if isinstance(content, bytes):
                    with open(bad, "wb") as f:
                        f.write(content)
                else:
                    with zipfile.ZipFile(bad, "w") as z:
                        for name, data, mode in content:
                            info = zipfile.ZipInfo(name)
                            if mode is not None:
                                info.create_system = 3  # Unix
                                info.external_attr = mode << 16
                            z.writestr(info, data)
                b.update()
                self.assertTrue(b.agent.wait_for("9102|0|Failed to open update bundle", 60, count=run),
                                b.agent.stderr()[-4000:])
                self.assertFalse(os.path.exists(os.path.join(b.root, "bundle", "qvupdate_1")), "not marked")
                self.assertFalse(os.path.exists(os.path.join(b.root, "index")), "nothing mirrored")
                self.assertFalse(os.path.lexists(os.path.join(b.root, "bundle", "escaped")))
                self.assertFalse(os.path.exists("/tmp/qva-relay-absolute"))
                self.assertFalse(os.path.lexists(os.path.join(b.root, "bundle", "qvupdate_2.tmp", "link")))
        os.unlink(bad)
        self.mirror(b)  # the good bundle, extracted again
        self.assertTrue(os.path.isdir(os.path.join(b.root, "bundle", "qvupdate_1")))

    def test_get_component_needs_a_trusted_and_authorized_session(self):
        own = self.pki.make("agent", "Agent own")
        password = "relay-test-password"
        a = self.relay([self.upstream.url], own=own,
                       agent_config='agentHardening="true" agentHardenPassword="%s"' % password)
        stranger = self.pki.make("stranger")
        basic = "Basic " + base64.b64encode(("admin:" + password).encode()).decode()

        def status(cert, key, headers):
            session = mp.Session(a.agent.port, cert=cert, key=key)
            try:
                reply = session.request("GET", "/GetComponent", headers=headers)
                return reply.status if reply else None
            except (ssl.SSLError, OSError):
                return None  # an activated agent ends a session it does not trust
            finally:
                session.close()

        cases = [
            # (who, credentials, headers, status; 404: allowed, no archive yet)
            # The agent's own certificate from loopback is a local peer,
            # authorized on a hardened agent only with the password.
            ("local peer", own, {}, 403),
            ("local peer with the password", own, {"Authorization": basic}, 404),
            ("untrusted certificate", stranger, {}, None),
            ("manager", self.manager, {}, 404),
        ]
        for who, (cert, key), headers, answers in cases:
            with self.subTest(who):
                self.assertEqual(answers, status(cert, key, headers))

    def test_uploads_are_refused_and_their_bodies_removed(self):
        a = self.relay([self.upstream.url])
        upload = os.path.join(a.root, "upload")

        def post():
            r = subprocess.run(["curl", "-sk", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}",
                                "--data-binary", "a body to keep out", a.url + "data/x"],
                               capture_output=True, text=True)
            return r.stdout

        self.assertEqual("403", post())
        self.assertTrue(eventually(lambda: not os.listdir(upload)), os.listdir(upload))
        # Without the upload service nginx keeps the body file; the service
        # that the next start of the relay launches removes it.
        with open(os.path.join(a.relay_dir, "qvvp-fastcgi.pid")) as f:
            os.kill(int(f.read().split()[0]), signal.SIGTERM)
        self.assertTrue(eventually(lambda: post() != "403" and os.listdir(upload)), os.listdir(upload))
        a.agent.stop()
        a.agent.start()
        self.assertTrue(eventually(lambda: listening(a.port)), a.agent.stderr()[-3000:])
        self.assertTrue(eventually(lambda: not os.listdir(upload)), os.listdir(upload))


if __name__ == "__main__":
    ct.BINARY = sys.argv[1]
    Ports.suite = Ports.SUITES.index(sys.argv[2])
    unittest.main(argv=[sys.argv[0], sys.argv[2]], verbosity=2)
