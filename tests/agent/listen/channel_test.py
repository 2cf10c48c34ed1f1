"""The real qv_agent's command interface over loopback, each agent on a port
of its own: sessions and their refusals, the connection limit, stopping
with sessions open, the listen address, and heartbeats to the manager peer
(URL failover, failure events, the CONNECT proxy).

Run: channel_test.py <qv_agent binary> <TestCase>
"""

import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import manager_peer as mp

BINARY = None
FIXED = ("platform", "x-qva-capabilities", "x-qvm-minimum-qvm-version", "x-qva-listenport", "x-qva-time")
MIB = 1048576


def read(path):
    with open(path) as f:
        return f.read()


def can_mount():
    """Root in a mount namespace of its own may mount a tmpfs."""
    return subprocess.run(["unshare", "-m", "mount", "-t", "tmpfs", "tmpfs", "/mnt"],
                          capture_output=True).returncode == 0


def start_driver_host(test, folder):
    """qva_filter beside the agent, in a device folder of its own under
    `folder`, stopped when the test ends; the control device's path (for
    the ini "DriverDevice"). Skips the test without qva_filter."""
    qva_filter = os.path.join(os.path.dirname(BINARY), "qva_filter")
    if not os.path.exists(qva_filter):
        test.skipTest("no qva_filter in this build")
    dev = os.path.join(folder, "dev")
    log = open(os.path.join(folder, "qva_filter.log"), "wb")
    daemon = subprocess.Popen([qva_filter, "--foreground", "--dev-dir", dev], stderr=log, stdout=log)
    test.addCleanup(lambda: (daemon.terminate(), daemon.wait(), log.close()))
    end = time.monotonic() + 10
    while not os.path.exists(os.path.join(dev, "qva")) and time.monotonic() < end:
        time.sleep(0.05)
    return os.path.join(dev, "qva")


class AgentCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qvpki")
        self.pki = mp.Pki(self.tmp.name)
        self.agents = []

    def tearDown(self):
        # Every agent ends cleanly: status 0, no sanitizer report.
        for a in self.agents:
            a.stop()
            err = a.stderr()
            a.cleanup()
            self.assertEqual([0] * len(a.exit_statuses), a.exit_statuses, err[-3000:])
            self.assertNotIn("Sanitizer", err)
            self.assertNotIn("runtime error:", err)
        self.tmp.cleanup()

    def agent(self, **kw):
        a = mp.Agent(BINARY, **kw)
        self.agents.append(a)
        return a

    def activated_agent(self, agent_config="", own=None, manager=None, sections=""):
        """An agent holding a manager certificate (made when not given) and
        a configuration it signed (`sections`: XML after the agent
        configuration); `own` (cert, key) become the agent's credentials."""
        mgr_cert, mgr_key = manager or self.pki.make("manager")
        a = self.agent()
        if own:
            a.write(".crt", read(own[0]) + read(own[1]))
        a.start()  # first start: credentials and databases
        a.stop()
        a.write("_qvm.crt", read(mgr_cert))
        xml = "<SecurityConfiguration><AgentConfiguration %s/>%s</SecurityConfiguration>" % (agent_config, sections)
        a.write(".config", self.pki.signed_configuration(xml, mgr_cert, mgr_key))
        return a, (mgr_cert, mgr_key)


class Sessions(AgentCase):
    """Anonymous sessions on an agent that is not activated."""

    def test_refusals_and_replies(self):
        a = self.agent()
        a.write(".log", "install result")  # a notification for trusted sessions only
        a.start()
        cases = [
            # (what, method, target, headers, body, status, reason, session goes on)
            ("unknown command", "GET", "/Cmd", {}, None, 404, "Not Found", True),
            ("other method", "PUT", "/cmd", {}, None, 405, "Method Not Allowed", True),
            ("GET-only command by POST", "POST", "/GetHostInfo", {}, b"x", 403, "Forbidden", True),
            ("query after the name", "GET", "/GetHostInfo?x=1", {}, None, 200, "OK", True),
            ("debug-only command in test mode", "POST", "/ExecuteScript", {}, b"", 404, "Not implemented", True),
            ("local-only command", "GET", "/AssignQvmProxy", {}, None, 403, "Forbidden", True),
            ("trusted-only command", "POST", "/cmd", {}, b"<x/>", 403, "Forbidden", True),
            ("needs activation", "GET", "/HeartbeatNow", {}, None, 403, "Forbidden - activate agent first.", True),
            # ExecuteScript's handler answers 404 once the body was taken.
            ("body at the limit", "POST", "/ExecuteScript", {}, b"<" * MIB, 404, "Not implemented", True),
            ("body over the limit", "POST", "/ExecuteScript", {}, b"<" * (MIB + 1), 405,
             "Content-Length out of range", False),
        ]
        for what, method, target, headers, body, status, reason, goes_on in cases:
            with self.subTest(what):
                s = mp.Session(a.port)
                r = s.request(method, target, headers, body)
                self.assertIsNotNone(r)
                self.assertEqual((status, reason), (r.status, r.reason))
                for name in FIXED[:4]:
                    self.assertIn(name, r.headers)
                self.assertEqual("32893", r.headers["x-qva-capabilities"])
                self.assertEqual(str(a.port), r.headers["x-qva-listenport"])
                self.assertNotIn("x-qvm-notifications", r.headers)
                self.assertNotIn("x-qvm-agent-status", r.headers)
                # The row's content type on success (SetQVMCert has none).
                if status == 200 and target.startswith("/Get"):
                    self.assertEqual('text/plain; charset="UTF-8"', r.headers.get("content-type"))
                else:
                    self.assertNotIn("content-type", r.headers)
                if goes_on:
                    again = s.request("GET", "/GetHostInfo")
                    self.assertIsNotNone(again, "the session goes on")
                    self.assertEqual(200, again.status)
                else:
                    self.assertTrue(s.closed())
                s.close()
        self.assertTrue(a.wait_for("4000|"))
        self.assertGreaterEqual(a.stderr().count("4003|::ffff:127.0.0.1|||"), len(cases))

    def test_sessions_ended_without_a_reply(self):
        a = self.agent()
        a.start()
        cases = [
            ("POST without Content-Length", b"POST /cmd HTTP/1.1\r\nHost: a\r\n\r\n", "4001|"),
            ("Content-Length not digits", b"POST /cmd HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcde", "4001|"),
            ("Transfer-Encoding", b"POST /cmd HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", None),
            ("malformed request line", b"GET cmd HTTP/1.1\r\n\r\n", None),
        ]
        for what, raw, event in cases:
            with self.subTest(what):
                s = mp.Session(a.port)
                s.send_raw(raw)
                self.assertIsNone(s.read_reply(), "no reply")
                s.close()
                if event:
                    self.assertTrue(a.wait_for(event))

    def test_peers_that_vanish_do_not_end_the_agent(self):
        # Reset while the agent answers, or closed without TLS close: the
        # agent's writes fail (EPIPE), the sessions end, the agent runs on.
        a = self.agent()
        a.start()
        for i in range(10):
            s = mp.Session(a.port)
            s.send_raw(b"GET /GetHostInfo HTTP/1.1\r\n\r\n")
            s.tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            # One at a time: the connection limit is not what is tested.
            self.assertTrue(a.wait_for("[Conn] ~CConnectionThread", count=i + 1), a.stderr())
        self.assertIsNone(a.proc.poll(), a.stderr())
        s = mp.Session(a.port)
        self.assertEqual(200, s.request("GET", "/GetHostInfo").status)
        s.close()

    def test_large_update_body_is_judged_by_its_header(self):
        # 200 MiB is within UpdateAgentSoftware's own limit: the activation
        # check answers, the body is never read, and the session closes.
        a = self.agent()
        a.start()
        for length, status, reason in [(209715200, 403, "Forbidden - activate agent first."),
                                       (209715201, 405, "Content-Length out of range")]:
            s = mp.Session(a.port)
            s.send_raw(b"POST /UpdateAgentSoftware HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % length)
            r = s.read_reply()
            self.assertEqual((status, reason), (r.status, r.reason))
            self.assertTrue(s.closed())
            s.close()

    def test_real_clients_tls12_and_tls13(self):
        a = self.agent()
        a.start()
        for version, ciphers, expect in [("1.2", "AES128-SHA", "AES128-SHA"), ("1.2", "AES256-SHA", "AES256-SHA"),
                                         ("1.3", None, "TLS_")]:
            s = mp.Session(a.port, version=version, ciphers=ciphers)
            self.assertTrue(s.cipher().startswith(expect), s.cipher())
            self.assertEqual(200, s.request("GET", "/GetHostInfo").status)
            s.close()
        out = subprocess.run(["curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}",
                              "https://127.0.0.1:%d/GetHostInfo" % a.port], capture_output=True, text=True)
        self.assertEqual("200", out.stdout)
        for flag in ("-tls1_2", "-tls1_3"):
            out = subprocess.run(["openssl", "s_client", flag, "-quiet", "-connect", "127.0.0.1:%d" % a.port],
                                 input="GET /GetHostInfo HTTP/1.0\r\n\r\n", capture_output=True, text=True,
                                 timeout=20)
            self.assertIn("HTTP/1.1 200 OK", out.stdout, out.stderr)
            self.assertIn("Hostname: ", out.stdout)

    def test_idle_peer_is_dropped_after_the_socket_timeout(self):
        a, _ = self.activated_agent('socketTimeout="1"')
        a.start()
        raw = socket.create_connection(("127.0.0.1", a.port))
        raw.settimeout(10)
        start = time.monotonic()
        self.assertEqual(b"", raw.recv(1), "no TLS hello: the agent gives up")
        self.assertLess(time.monotonic() - start, 5)
        raw.close()


    def test_only_the_session_that_activated_the_agent_becomes_trusted(self):
        manager = self.pki.make("manager")
        a = self.agent()
        a.start()
        bystander = mp.Session(a.port)
        self.assertEqual(403, bystander.request("GET", "/ResetAgent").status)
        activator = mp.Session(a.port)
        self.assertEqual(200, activator.request("POST", "/SetQVMCert", body=read(manager[0]).encode()).status)
        self.assertEqual(200, activator.request("GET", "/GetConfiguration").status, "trusted from its next request")
        for target in ("/ResetAgent", "/GetConfiguration"):
            r = bystander.request("GET", target)
            self.assertEqual((403, "Forbidden"), (r.status, r.reason), "open before, but did not activate it")
        activator.close()
        bystander.close()
        # Activated: a new session must present a certificate.
        try:
            s = mp.Session(a.port)
            r = s.request("GET", "/GetHostInfo")
            s.close()
        except (ssl.SSLError, OSError):
            r = None
        self.assertIsNone(r, "no reply without a certificate")


class Connections(AgentCase):
    def test_sixth_connection_is_closed_at_once_and_stop_is_prompt(self):
        a = self.agent()
        a.start()
        idle = [socket.create_connection(("127.0.0.1", a.port)) for _ in range(5)]
        self.assertTrue(a.wait_for("Connection from", count=5))
        sixth = socket.create_connection(("127.0.0.1", a.port))
        sixth.settimeout(5)
        self.assertEqual(b"", sixth.recv(1), "closed at once")
        self.assertTrue(a.wait_for("We're busy. Closing connection since the connection limit is 5"))
        # The agent stops promptly with five sessions blocked in their
        # handshake reads.
        self.assertLess(a.stop(), 5.0)
        for s in idle + [sixth]:
            s.close()

    def test_without_direct_communication_only_loopback_listens(self):
        a, _ = self.activated_agent('allowDirectCommunication="false"')
        a.start()
        self.assertTrue(a.wait_for("SetupListenSocket()"))
        s = socket.create_connection(("::1", a.port), 5)
        s.close()
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.2", a.port), 2)
        b = self.agent()
        b.start()
        socket.create_connection(("127.0.0.2", b.port), 5).close()


class PeerClasses(AgentCase):
    def test_own_certificate_local_and_from_elsewhere(self):
        own = self.pki.make("agent", "Agent own")
        a = self.agent()
        a.write(".crt", read(own[0]) + read(own[1]))
        a.start()
        # Local: the agent's own certificate from loopback runs local-only
        # commands and is refused those for other peers with 403.
        s = mp.Session(a.port, cert=own[0], key=own[1])
        self.assertEqual(200, s.request("GET", "/AssignQvmProxy").status)
        self.assertEqual(403, s.request("POST", "/SetQVMCert", body=b"x").status)
        self.assertIsNone(s.request("GET", "/cmd"), "cmd without a body: no request document, the session ends")
        s.close()
        out = subprocess.run(["curl", "-sk", "--cert", own[0], "--key", own[1], "-o", "/dev/null", "-w", "%{http_code}",
                              "https://127.0.0.1:%d/AssignQvmProxy" % a.port], capture_output=True, text=True)
        self.assertEqual("200", out.stdout, "curl with the agent's own certificate: a local session")
        # ::1 is loopback too.
        s = mp.Session(a.port, host="::1", cert=own[0], key=own[1])
        self.assertEqual(200, s.request("GET", "/AssignQvmProxy").status)
        s.close()
        # From 127.0.0.2 (not a loopback text): with debug, trusted at once
        # but not local.
        s = mp.Session(a.port, cert=own[0], key=own[1], source="127.0.0.2")
        self.assertEqual(404, s.request("GET", "/AssignQvmProxy").status, "trusted remote: 404")
        self.assertEqual(200, s.request("GET", "/GetConfiguration").status)
        s.close()
        self.assertEqual(0, a.stderr().count("4003|::ffff:127.0.0.2"))
        # Last, as the reset gives the agent fresh bootstrap credentials.
        s = mp.Session(a.port, cert=own[0], key=own[1])
        self.assertEqual(200, s.request("GET", "/ResetAgent").status, "hardening off: authorized")
        s.close()

    def test_own_certificate_from_elsewhere_is_untrusted_without_debug(self):
        own = self.pki.make("agent", "Agent own")
        for activated in (False, True):
            with self.subTest(activated=activated):
                if activated:
                    a, _ = self.activated_agent(own=own)
                else:
                    a = self.agent()
                    a.write(".crt", read(own[0]) + read(own[1]))
                a.start(debug=False)
                s = mp.Session(a.port, cert=own[0], key=own[1], source="127.0.0.2")
                # Untrusted, and an activated agent does not make it trusted.
                self.assertEqual((403, "Forbidden"), (lambda r: (r.status, r.reason))(s.request("GET", "/ResetAgent")))
                self.assertEqual(403, s.request("GET", "/ResetAgent").status)
                s.close()
                local = mp.Session(a.port, cert=own[0], key=own[1])
                self.assertEqual(200, local.request("GET", "/ResetAgent").status)
                local.close()
                a.stop()


class Heartbeats(AgentCase):
    def test_heartbeat_reaches_the_live_url_as_a_manager_session(self):
        dead = mp.free_port()
        manager = self.pki.make("manager")
        # A manager session does not learn that a refused command exists.
        peer = mp.ManagerPeer(*manager, script=[("GET", "/GetHostInfo", {}, None),
                                                ("POST", "/GetHostInfo", {}, b"x"),
                                                ("GET", "/AssignQvmProxy", {}, None)])
        self.addCleanup(peer.close)
        urls = "qvm://127.0.0.1:%d/,%s" % (dead, peer.url())
        a, _ = self.activated_agent('heartbeatSeconds="3" managerUrl="%s"' % urls, manager=manager)
        a.write(".log", "install result")
        a.start()
        sessions = peer.wait_sessions(4, 30)
        self.assertGreaterEqual(len(sessions), 4, a.stderr())
        for _, replies in sessions:
            r = replies[0]
            self.assertIsInstance(r, mp.Reply, a.stderr())
            self.assertEqual(200, r.status)
            for name in FIXED:
                self.assertIn(name, r.headers)
            # The interface watcher also asks for the interfaces: the test's
            # configuration lists none, so the host's differ from it.
            notes = r.headers.get("x-qvm-notifications", "").split(",")
            self.assertIn("GetInstallResult", notes)
            self.assertLessEqual(set(notes), {"GetInterfaces", "GetInstallResult"}, notes)
            self.assertEqual([(404, "Not Found")] * 2, [(x.status, x.reason) for x in replies[1:]])
        # Heartbeats come one period after the last one ended, less up to a
        # tenth of it (3 s: 2.7 to 3 s, and the session's own time).
        gaps = [b[0] - s[0] for s, b in zip(sessions, sessions[1:])]
        for gap in gaps:
            self.assertGreater(gap, 2.4, gaps)
            self.assertLess(gap, 5.0, gaps)
        # Each heartbeat shuffles the two URLs, so the dead one comes first
        # in half of them (four in a row without it happen one run in 16:
        # wait for more). The live one is reached within the same heartbeat
        # either way, so no 4012.
        self.assertTrue(a.wait_for("Connecting to 127.0.0.1 (127.0.0.1) on port %d" % dead, 90), a.stderr())
        self.assertEqual(0, a.stderr().count("4012|"))

    def test_failures_are_reported_once_then_4012(self):
        # 4011 once over many failed heartbeats, then again after a success.
        manager = self.pki.make("manager")
        port = mp.free_port()
        event = "4011|qvm://127.0.0.1:%d/|127.0.0.1|" % port
        a, _ = self.activated_agent('heartbeatSeconds="1" managerUrl="qvm://127.0.0.1:%d/"' % port, manager=manager)
        a.start()
        self.assertTrue(a.wait_for("4012|", 30, count=3), a.stderr())
        self.assertEqual(1, a.stderr().count(event))
        peer = mp.ManagerPeer(*manager, port=port)
        sessions = peer.wait_sessions(1, 20)
        peer.close()
        self.assertEqual(1, len(sessions), a.stderr())
        # The errors logged so far reach the manager as the agent status.
        self.assertEqual("3", sessions[0][1][0].headers.get("x-qvm-agent-status"))
        self.assertTrue(a.wait_for(event, 30, count=2), a.stderr())

    def test_unparsable_url_gives_4010_once(self):
        a, _ = self.activated_agent('heartbeatSeconds="1" managerUrl="qvm://[127.0.0.1/"')
        a.start()
        self.assertTrue(a.wait_for("4012|", 30, count=3), a.stderr())
        self.assertEqual(1, a.stderr().count("4010|qvm://[127.0.0.1/"))

    def test_unresolvable_host_gives_3006_once(self):
        # In a namespace with loopback only, the resolver fails at once and
        # no query leaves the machine.
        if not mp.can_make_network_namespace():
            self.skipTest("needs network namespaces")
        a, _ = self.activated_agent('heartbeatSeconds="1" managerUrl="qvm://nohost.invalid:4120/"')
        a.start(own_network=True)
        self.assertTrue(a.wait_for("4012|", 30, count=3), a.stderr())
        self.assertEqual(1, a.stderr().count("3006|getaddrinfo|nohost.invalid|"))

    def test_connect_to_a_silent_address_gives_up_after_the_socket_timeout(self):
        # A listener that never accepts and whose queue is full drops new
        # SYNs: the agent's connect hears nothing.
        silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        silent.bind(("127.0.0.1", 0))
        silent.listen(0)
        self.addCleanup(silent.close)
        port = silent.getsockname()[1]
        fillers = []
        for _ in range(4):
            f = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            f.setblocking(False)
            f.connect_ex(("127.0.0.1", port))
            fillers.append(f)
        self.addCleanup(lambda: [f.close() for f in fillers])
        a, _ = self.activated_agent('heartbeatSeconds="1" socketTimeout="1" managerUrl="qvm://127.0.0.1:%d/"' % port)
        a.start()
        self.assertTrue(a.wait_for("4012|", 20, count=3), a.stderr())
        self.assertEqual(1, a.stderr().count("4011|qvm://127.0.0.1:%d/|127.0.0.1|Connection timed out" % port))

    def test_url_without_host_never_dials(self):
        a, _ = self.activated_agent('heartbeatSeconds="1" managerUrl="qvm://:4120/"')
        a.start()
        time.sleep(2.5)
        self.assertEqual(0, a.stderr().count("starting heartbeat thread"))

    def test_through_the_connect_proxy(self):
        for status in (200, 407):
            with self.subTest(status=status):
                manager = self.pki.make("manager")
                peer = mp.ManagerPeer(*manager)
                self.addCleanup(peer.close)
                proxy = mp.ConnectProxy(status)
                self.addCleanup(proxy.close)
                dead = mp.free_port()
                xml = 'heartbeatSeconds="1" managerUrl="%s,qvm://127.0.0.1:%d/"' % (peer.url(), dead)
                a, _ = self.activated_agent(xml, manager=manager)
                a.store_setting("qvm_proxy", proxy.url())
                a.store_setting("qvm_proxy_account", "user:pw")
                a.start()
                if status == 200:
                    self.assertGreaterEqual(len(peer.wait_sessions(2, 20)), 2, a.stderr())
                    self.assertEqual("Basic dXNlcjpwdw==", proxy.requests[0][1])
                    # A credential an older agent stored in clear is stored
                    # protected once read, and still works.
                    clear, wrapped = a.setting("qvm_proxy_account")
                    self.assertIsNone(clear)
                    self.assertNotIn(b"user:pw", wrapped)
                    self.assertEqual("Basic dXNlcjpwdw==", proxy.requests[-1][1])
                else:
                    self.assertTrue(a.wait_for("4012|", 20, count=2), a.stderr())
                    self.assertEqual([], peer.sessions)
                    # A refusing proxy ends the heartbeat after its first URL.
                    beats = a.stderr().count("4012|")
                    self.assertLessEqual(len(proxy.requests), beats + 1)
                for line, _ in proxy.requests:
                    self.assertTrue(line.startswith("CONNECT 127.0.0.1:"), line)
                a.stop()


class Activation(AgentCase):
    """Agent-initiated activation through ActivateAgent from a local session
    (the agent's own certificate), against the manager peer."""

    def bootstrapped_agent(self, ini):
        # The test's own credentials count as the install's bootstrap ones,
        # so that the test can open local sessions with them.
        own = self.pki.make("agent", "Agent bootstrap")
        a = self.agent(ini_extra=ini)
        a.write(".crt", read(own[0]) + read(own[1]))
        a.start()
        a.stop()
        a.store_setting("SslBootstrapFingerprint", mp.Agent.fingerprint(own[0]))
        a.start()
        return a, own

    def activate(self, a, own, peer_port):
        s = mp.Session(a.port, cert=own[0], key=own[1], timeout=30)
        r = s.request("GET", "/ActivateAgent?host=127.0.0.1&port=%d" % peer_port, {"X-QVA-UserData-Site": "lab"})
        s.close()
        return r

    def test_reply_lines_and_retries_while_bootstrapped(self):
        for retries in (2, 0):
            with self.subTest(retries=retries):
                peer = mp.ManagerPeer()  # no client certificate before activation
                self.addCleanup(peer.close)
                a, own = self.bootstrapped_agent(
                    "MaxActivationRetryCount=%d\nMaxActivationRetryInterval=1000\n" % retries)
                r = self.activate(a, own, peer.port)
                self.assertEqual(200, r.status, a.stderr())
                lines = r.body.decode().split("\n")
                self.assertEqual("Attempting to connect to https://127.0.0.1:%d/" % peer.port, lines[0])
                self.assertEqual("Connected successfully - attempting SSL handshake.", lines[1])
                self.assertEqual("SSL handshake completed successfully - initiating command session.", lines[2])
                self.assertRegex(lines[3], r"^Connected with \S+ to peer at 127\.0\.0\.1$")
                self.assertEqual("Received a 'GetHostInfo' command from the manager.", lines[4])
                self.assertTrue(lines[-1].startswith("Error: activation was not successful."), lines)
                first = peer.wait_sessions(1)[0][1][0]
                self.assertEqual("lab", first.headers.get("x-qva-userdata-site"))
                self.assertNotIn("x-qvm-notifications", first.headers, "an anonymous session")
                # Still bootstrapped: one attempt per interval until the
                # retries are used up.
                time.sleep(1.5 + retries * 1.2)
                self.assertEqual(1 + retries, len(peer.wait_sessions(1 + retries, 5)), a.stderr())
                time.sleep(2)
                self.assertEqual(1 + retries, len(peer.sessions))
                a.stop()

    def test_second_activation_while_one_runs(self):
        # The peer holds the first activation's session until the second
        # request has had its answer, however slow the machine.
        release = threading.Event()
        peer = mp.ManagerPeer(hold=release)
        self.addCleanup(peer.close)
        self.addCleanup(release.set)
        a, own = self.bootstrapped_agent("MaxActivationRetryCount=0\n")
        first = {}
        t = threading.Thread(target=lambda: first.update(r=self.activate(a, own, peer.port)))
        t.start()
        self.assertTrue(a.wait_for("CActivateThread()"))
        second = self.activate(a, own, peer.port)
        release.set()
        t.join()
        self.assertEqual((500, "Unable to initiate activation."), (second.status, second.reason))
        self.assertEqual(b"An activation request is already being processed.", second.body)
        self.assertEqual(200, first["r"].status)


class HeartbeatNow(AgentCase):
    def test_user_parameters_go_out_with_the_next_heartbeat_soon(self):
        manager = self.pki.make("manager")
        own = self.pki.make("agent", "Agent own")
        peer = mp.ManagerPeer(*manager)
        self.addCleanup(peer.close)
        a, _ = self.activated_agent('heartbeatSeconds="600" managerUrl="%s"' % peer.url(), own=own,
                                    manager=manager)
        a.start()
        s = mp.Session(a.port, cert=own[0], key=own[1])
        asked = time.monotonic()
        r = s.request("GET", "/HeartbeatNow", {"X-QVA-UserData-Reason": "check"})
        self.assertEqual((200, b"Manager contact has been scheduled to occur in the next few seconds."),
                         (r.status, r.body))
        s.close()
        end = asked + 6
        while time.monotonic() < end:
            tagged = [t for t, replies in peer.sessions
                      if isinstance(replies[0], mp.Reply) and replies[0].headers.get("x-qva-userdata-reason")]
            if tagged:
                break
            time.sleep(0.05)
        self.assertTrue(tagged, a.stderr())
        self.assertGreater(tagged[0] - asked, 1.0, "due in about 2 s")
        self.assertLess(tagged[0] - asked, 5.5)


if __name__ == "__main__":
    BINARY = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
