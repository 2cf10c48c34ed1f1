"""The real qv_agent's log, diagnostic and software-update commands over
loopback with the manager peer: GetLogData over a traffic event file,
diagnostic packages made with `cmd` type 10 and fetched with GetDiagnostic,
and UpdateAgentSoftware with a test install script.

Run: diag_test.py <qv_agent binary> <TestCase>
"""

import base64
import io
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

import channel_test as ct
import cmd_test as cmd
import manager_peer as mp

SUPPORT_CN = "Qorvane Agent Diagnostic Support"
MIB = 1048576


def event_line(kind, text, seconds):
    """A traffic event line of `kind` ('f' packet filter, 'd' payload) first
    and last seen at `seconds`."""
    date = time.strftime("%Y/%m/%d, %H:%M:%S, ", time.gmtime(seconds))
    us = str(seconds * 1000000)
    return "%s%s, %s, 1, %s, %s\n" % (date, kind, text, us, us)


def texts(reply):
    """The record texts of a GetLogData reply, in order."""
    return [line.split(", ")[1] for line in reply.body.decode().splitlines()]


class Manager(ct.AgentCase):
    def manager_session(self, before_start=None, **kw):
        a, manager = self.activated_agent()
        self.manager = manager
        if before_start:
            before_start(a)
        a.start(**kw)
        return a, mp.Session(a.port, cert=manager[0], key=manager[1])


class LogData(Manager):
    def test_ranges_limits_and_refusals(self):
        now = int(time.time())
        lines = [("f", "old", now - 7200), ("f", "A", now - 1800), ("f", "B", now - 1700), ("f", "C", now - 1500),
                 ("f", "D", now - 1600), ("d", "payload", now - 1650), ("f", "E", now - 1400), ("f", "late", now - 30)]

        def fixture(a):
            os.makedirs(os.path.join(a.work, "log"), exist_ok=True)
            with open(os.path.join(a.work, "log", "qva_mpnp"), "w") as f:
                f.write("".join(event_line(*l) for l in lines))

        a, s = self.manager_session(before_start=fixture)
        every = ["old", "A", "B", "C", "D", "E", "late"]
        cases = [
            # (query, status, reason, record texts or None)
            ("", 200, "OK", every),
            ("?start=-3600", 200, "OK", every[1:]),
            ("?start=-3600&end=-60", 200, "OK", every[1:-1]),
            ("?start=100&end=0", 200, "OK", every),
            ("?start=100&end=50", 400, "End time predates start time", None),
            ("?driver=2", 400, "Driver value out of range", None),
            ("?driver=-1", 400, "Driver value out of range", None),
            ("?driver=1", 200, "OK", ["payload"]),
            ("?max=0", 200, "OK", every),
            ("?max=9999", 200, "OK", every),
            ("?max=1", 206, "Results truncated", ["late"]),
            # The oldest two, then C (the first that did not fit) and D,
            # which is older than C and within the reader's window.
            ("?start=-3600&max=2&tn", 206, "Results truncated", ["A", "B", "C", "D"]),
        ]
        for query, status, reason, records in cases:
            with self.subTest(query=query):
                r = s.request("GET", "/GetLogData" + query)
                self.assertEqual((status, reason), (r.status, r.reason))
                if records is not None:
                    self.assertEqual(records, texts(r))
        self.assertIsNone(s.request("GET", "/GetLogData?a=b=c"), "a malformed query ends the session")
        s.close()


can_mount = ct.can_mount


def package_request(items, size=268435456):
    return cmd.envelope((10, "d", '<CreateDiagnostic sizeLimit="%d" items="%s"/>' % (size, items)))


class PackageCase(Manager):
    def create(self, s, items="", size=268435456):
        resp = cmd.responses(s.request("POST", "/cmd", body=package_request(items, size)))[0]
        return resp

    def token(self, s, items="", size=268435456):
        resp = self.create(s, items, size)
        self.assertEqual(("0", ""), (resp.get("status"), resp.get("statusText")))
        self.assertEqual("Diagnostic", resp[0].tag)
        return resp[0].get("token")

    def fetch(self, s, token, seconds=20.0):
        """The finished package's reply (after any 503 while it is written)."""
        end = time.monotonic() + seconds
        while True:
            r = s.request("GET", "/GetDiagnostic?token=" + token)
            if r.status != 503 or time.monotonic() > end:
                return r
            time.sleep(0.1)

    def unzip_checked(self, body):
        with tempfile.NamedTemporaryFile(suffix=".zip") as f:
            f.write(body)
            f.flush()
            test = subprocess.run(["unzip", "-t", f.name], capture_output=True, text=True)
            self.assertEqual(0, test.returncode, test.stdout + test.stderr)
        return zipfile.ZipFile(io.BytesIO(body))

    def envelope_print(self, data, form):
        return subprocess.run(["openssl", "cms", "-cmsout", "-print", "-inform", form], input=data,
                              capture_output=True, check=True).stdout.decode()


class Diagnostics(PackageCase):
    def test_base_package_downloads_once(self):
        a, s = self.manager_session()
        token = self.token(s)
        r = self.fetch(s, token)
        self.assertEqual((200, "application/zip"), (r.status, r.headers.get("content-type")))
        self.assertNotIn("content-encoding", r.headers)
        z = self.unzip_checked(r.body)
        names = z.namelist()
        n = a.name
        table = ["Agent/%s.ini" % n, "Agent/%s.db" % n, "Agent/%s.config" % n, "Agent/config.p7", "Agent/config.bin",
                 "Agent/db_info.txt", "Agent/guids.txt"]
        self.assertEqual([e for e in table if e in names], names, "the layout's order, nothing else")
        for needed in ("Agent/%s.ini" % n, "Agent/%s.db" % n, "Agent/%s.config" % n, "Agent/config.p7",
                       "Agent/db_info.txt"):
            self.assertIn(needed, names)
        self.assertNotIn("Agent/guids.txt", names, "the agent still uses its bootstrap certificate")
        # The rule document and the signed configuration file leave the host
        # only enveloped for the support certificate.
        for sealed in ("Agent/config.p7", "Agent/%s.config" % n):
            p7 = self.envelope_print(z.read(sealed), "DER")
            self.assertIn("envelopedData", p7, sealed)
            self.assertIn(SUPPORT_CN, p7, sealed)
        info = z.read("Agent/db_info.txt")
        self.assertTrue(info.startswith(b"-----BEGIN PKCS7-----"), info[:40])
        self.assertIn(SUPPORT_CN, self.envelope_print(info, "PEM"))
        # Downloaded once; unknown and malformed tokens find nothing.
        for query, status in (("token=" + token, 404), ("token=12x", 404), ("token=..%2F" + token, 404),
                              ("", 400)):
            with self.subTest(query=query):
                self.assertEqual(status, s.request("GET", "/GetDiagnostic?" + query).status)
        self.assertFalse(os.path.exists(os.path.join(a.work, "diag", token + ".zip")))
        s.close()

    def test_package_kept_when_its_download_fails(self):
        def big_log(a):
            # A large entry (incompressible text), so that the reply cannot
            # sit whole in the socket buffers when the peer goes.
            with open(os.path.join(a.work, "qv_monitor.log"), "w") as f:
                f.write(base64.b64encode(os.urandom(24 * MIB)).decode())
            path = os.path.join(a.tmp, "bin", "qva-state-capture.sh")
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho done\n")
            os.chmod(path, 0o700)

        a, s = self.manager_session(before_start=big_log)
        token = self.token(s, "SYSI")
        package = os.path.join(a.work, "diag", token + ".zip")
        end = time.monotonic() + 60
        while not os.path.exists(package) and time.monotonic() < end:
            time.sleep(0.05)
        s.close()
        # The peer asks and goes away without reading the reply.
        exits = a.stderr().count("[Conn] OnExit()")
        gone = mp.Session(a.port, cert=self.manager[0], key=self.manager[1])
        gone.send_raw(b"GET /GetDiagnostic?token=" + token.encode() + b" HTTP/1.1\r\nHost: agent\r\n\r\n")
        gone.tls.recv(1)
        gone.close()
        self.assertTrue(a.wait_for("[Conn] OnExit()", seconds=30, count=exits + 1))
        self.assertTrue(os.path.exists(package), "an undelivered package stays")
        again = mp.Session(a.port, cert=self.manager[0], key=self.manager[1])
        r = again.request("GET", "/GetDiagnostic?token=" + token)
        self.assertEqual(200, r.status)
        self.assertIn("Agent/%s/qv_monitor.log" % os.uname().sysname, self.unzip_checked(r.body).namelist())
        self.assertFalse(os.path.exists(package), "deleted once sent whole")
        again.close()

    def test_size_limit_zero_and_item_codes(self):
        def traffic(a):
            os.makedirs(os.path.join(a.work, "log"), exist_ok=True)
            with open(os.path.join(a.work, "log", "qva_mpnp"), "w") as f:
                f.write(event_line("f", "A", int(time.time())))

        a, s = self.manager_session(before_start=traffic)
        z = self.unzip_checked(self.fetch(s, self.token(s, "sysi,Logs,bogus", 0)).body)
        ini = z.getinfo("Agent/%s.ini" % a.name)
        self.assertEqual(b"Content too large", ini.comment)
        self.assertTrue(z.read(ini).startswith(b"File 'Agent/%s.ini' is too large (" % a.name.encode()))
        self.assertIn(b"Local path: " + a.path(".ini").encode() + b"\n", z.read(ini))
        # LOGS (the traffic file) comes before SYSI, which ends the package
        # here: no state-capture script beside this agent.
        self.assertEqual("Agent/qva_mpnp", z.namelist()[-1])
        self.assertTrue(z.read("Agent/qva_mpnp").startswith(b"File 'Agent/qva_mpnp' is too large ("))
        self.assertEqual(400, int(self.create(s, size=-1).get("status")))
        s.close()

    def test_running_package_refusals_and_distinct_tokens(self):
        gate = os.path.join(self.tmp.name, "gate")
        os.mkfifo(gate)

        def slow_script(a):
            # The state-capture script waits at the gate the test opens.
            path = os.path.join(a.tmp, "bin", "qva-state-capture.sh")
            with open(path, "w") as f:
                f.write('#!/bin/sh\ncat "%s" > /dev/null\necho state > "$1/state.txt"\necho done\n' % gate)
            os.chmod(path, 0o700)

        a, s = self.manager_session(before_start=slow_script)
        token = self.token(s, "SYSI")
        r = s.request("GET", "/GetDiagnostic?token=" + token)
        self.assertEqual((503, "Service Unavailable - diagnostic report still in progress"), (r.status, r.reason))
        busy = self.create(s)
        self.assertEqual(("503", "Diagnostic generation in progress for token " + token),
                         (busy.get("status"), busy.get("statusText")))
        with open(gate, "w") as g:
            g.write("go")
        z = self.unzip_checked(self.fetch(s, token).body)
        sysname = os.uname().sysname
        self.assertIn("Agent/%s/state.txt" % sysname, z.namelist())
        self.assertEqual(b"done\n", z.read("Agent/%s/qva-state-capture-output.txt" % sysname))
        # Two packages in one second: the second moves past the first's name.
        first = self.token(s)
        zip_path = os.path.join(a.work, "diag", first + ".zip")
        end = time.monotonic() + 10
        while not os.path.exists(zip_path) and time.monotonic() < end:
            time.sleep(0.02)
        second = self.token(s)
        self.assertNotEqual(first, second)
        s.close()


@unittest.skipUnless(can_mount(), "needs a mount namespace of its own")
class Driver(PackageCase):
    """DRVR from a running qva_filter that the test starts in a device
    directory of its own."""

    def test_driver_dumps(self):
        device = ct.start_driver_host(self, self.tmp.name)
        mgr_cert, mgr_key = self.pki.make("manager")
        a = self.agent(ini_extra="DriverDevice=%s\n" % device)
        a.start()
        a.stop()
        a.write("_qvm.crt", ct.read(mgr_cert))
        xml = "<SecurityConfiguration><AgentConfiguration/></SecurityConfiguration>"
        a.write(".config", self.pki.signed_configuration(xml, mgr_cert, mgr_key))
        # The compiler beside the program makes the driver's configuration.
        shutil.copy(os.path.join(os.path.dirname(ct.BINARY), "qvc"), os.path.join(a.tmp, "bin", "qvc"))
        a.start(testmode=False, mounts="mount -t tmpfs tmpfs /var/log")
        self.assertTrue(a.wait_for("MainLoop() running"))
        s = mp.Session(a.port, cert=mgr_cert, key=mgr_key)
        z = self.unzip_checked(self.fetch(s, self.token(s, "DRVR")).body)
        drv = [n for n in z.namelist() if n.startswith("Agent/qva_")]
        # The configuration thread answers false for an empty connection
        # table, which ends the driver content after the variables.
        self.assertEqual(["Agent/qva_stats.txt", "Agent/qva_variables.txt"], drv, z.namelist())
        self.assertTrue(z.read("Agent/qva_stats.txt"), "statistics printed")
        self.assertTrue(z.read("Agent/qva_variables.txt"), "variables printed")
        s.close()


@unittest.skipUnless(can_mount(), "needs a mount namespace of its own")
class Install(Manager):
    """UpdateAgentSoftware through a test install script at the fixed path,
    on a tmpfs over /opt (and /var/log) that only the agent sees."""

    def script_mounts(self, a):
        script = os.path.join(a.tmp, "qv_upgrade.sh")
        args = os.path.join(a.tmp, "args.txt")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s|%%s|%%s|%%d\\n" "$1" "$2" "$3" $# > "%s"\n'
                    'echo "installed $(cat "$1")" > "$2"\n' % args)
        os.chmod(script, 0o700)
        mounts = ("mount -t tmpfs tmpfs /opt && mkdir -p /opt/qv_agent && cp %s /opt/qv_agent/qv_upgrade.sh && "
                  "mount -t tmpfs tmpfs /var/log" % script)
        return mounts, args

    def test_package_installed_by_the_script(self):
        manager = self.pki.make("manager")
        peer = mp.ManagerPeer(*manager)
        self.addCleanup(peer.close)
        a, _ = self.activated_agent('heartbeatSeconds="1" managerUrl="%s"' % peer.url(), manager=manager)
        mounts, args = self.script_mounts(a)
        a.start(testmode=False, mounts=mounts)
        self.assertTrue(peer.wait_sessions(1), "heartbeats run before the install")
        session = lambda: mp.Session(a.port, cert=manager[0], key=manager[1])
        # A refusal leaves the body unread: each ends its session.
        for bad in ("..%2Fx", "a%2Fb", ".", "", a.name + ".db", a.name + ".ini", a.name + ".config",
                    a.name + ".db-journal", a.name + ".crt"):
            with self.subTest(file=bad):
                s = session()
                r = s.request("POST", "/UpdateAgentSoftware?file=" + bad, body=b"pkg")
                self.assertEqual((400, "file argument required"), (r.status, r.reason))
                s.close()
        self.assertTrue(os.path.getsize(a.path(".db")) > 0, "the database is untouched")
        s = session()
        r = s.request("POST", "/UpdateAgentSoftware?file=pkg.tar", body=b"package-bytes")
        self.assertEqual((200, "OK"), (r.status, r.reason))
        # Heartbeats are suspended: at most one already under way ends now,
        # where four periods would otherwise bring four.
        heartbeats = len(peer.sessions)
        time.sleep(4)
        self.assertLessEqual(len(peer.sessions), heartbeats + 1)
        package = os.path.join(a.work, "pkg.tar")
        self.assertEqual(0o600, os.stat(package).st_mode & 0o777)
        with open(a.path(".version")) as f:
            self.assertEqual("9.0.0.3500\n", f.read())
        end = time.monotonic() + 10
        while not os.path.exists(a.path(".log")) and time.monotonic() < end:
            time.sleep(0.05)
        with open(args) as f:
            self.assertEqual("%s|%s||3\n" % (package, a.path(".log")), f.read())
        self.assertTrue(a.wait_for("UpdateAgentSoftware() - PID executing command is"))
        r = s.request("POST", "/cmd", body=cmd.envelope((2, "s", "")))
        self.assertIn("GetInstallResult", r.headers.get("x-qvm-notifications", ""))
        with open(a.path(".log")) as f:
            self.assertEqual("installed package-bytes\n", f.read())
        result = cmd.responses(s.request("POST", "/cmd", body=cmd.envelope((3, "i", ""))))[0]
        s.close()
        self.assertEqual("0", result.get("status"), result.attrib)
        self.assertIn("installed package-bytes", ET_text(result))
        self.assertFalse(os.path.exists(a.path(".log")), "reported once, then removed")

    def test_script_that_cannot_start(self):
        a, manager = self.activated_agent()
        a.start(testmode=False, mounts="mount -t tmpfs tmpfs /opt && mount -t tmpfs tmpfs /var/log")
        s = mp.Session(a.port, cert=manager[0], key=manager[1])
        r = s.request("POST", "/UpdateAgentSoftware?file=pkg.tar", body=b"package-bytes")
        self.assertEqual((500, "No such file or directory"), (r.status, r.reason))
        for leftover in (os.path.join(a.work, "pkg.tar"), a.path(".version"), a.path(".log")):
            self.assertFalse(os.path.exists(leftover), leftover)
        self.assertTrue(a.wait_for("AsyncExecute() - exec() failed"))
        s.close()

    def test_refused_in_test_mode(self):
        a, s = self.manager_session()
        r = s.request("POST", "/UpdateAgentSoftware?file=pkg.tar", body=b"package-bytes")
        self.assertEqual((500, "Upgrades not permitted in agent test mode."), (r.status, r.reason))
        for leftover in (os.path.join(a.work, "pkg.tar"), a.path(".version"), a.path(".log")):
            self.assertFalse(os.path.exists(leftover), leftover)
        s.close()


def ET_text(element):
    """Every attribute value and text below `element`, joined."""
    parts = []
    for e in element.iter():
        parts.extend(e.attrib.values())
        parts.append(e.text or "")
    return " ".join(parts)


if __name__ == "__main__":
    ct.BINARY = sys.argv[1]
    unittest.main(argv=[sys.argv[0], sys.argv[2]], verbosity=2)
