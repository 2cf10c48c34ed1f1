"""qva_control against a running qv_agent on loopback (the agent test tools
of tests/agent/listen): every command with its printed outcome and exit
status, hardening and the password, activation and heartbeat with the
manager peer, and the failures (no agent, refused certificates, a broken
session, credentials that do not load) with the retry rule.

Run: control_test.py <qva_control> <qv_agent> <TestCase>
"""

import os
import re
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))  # the source tree
sys.path.insert(0, os.path.join(SOURCE, "tests", "agent", "listen"))
import channel_test as ct  # noqa: E402
import manager_peer as mp  # noqa: E402

TOOL = None

SENDING = "Sending the command to the agent on the local machine...\n"
NO_AGENT = "Unable to connect to the agent on the local machine.\n"


class Run:
    def __init__(self, proc, seconds):
        self.code = proc.returncode
        self.out = proc.stdout.decode("utf-8", "replace")
        self.err = proc.stderr.decode("utf-8", "replace")
        self.seconds = seconds

    def __repr__(self):
        return "exit %d after %.1f s\nstdout: %r\nstderr: %r" % (self.code, self.seconds, self.out, self.err)


class ToolCase(ct.AgentCase):
    def tool(self, args, agent=None, creds=None, url=None, secret=None, cwd=None):
        """Runs qva_control with the agent's credentials and URL (or the
        ones given) and the agent's key secret."""
        env = dict(os.environ)
        if secret or agent:
            env["QVA_FINGERPRINT_FILE"] = secret or os.path.join(agent.tmp, "fingerprint.key")
        command = [TOOL, "-c", creds or agent.path(".crt"), "-g", url or "https://127.0.0.1:%d/" % agent.port]
        start = time.monotonic()
        proc = subprocess.run(command + list(args), cwd=cwd or self.tmp.name, env=env, capture_output=True,
                              timeout=60)
        run = Run(proc, time.monotonic() - start)
        self.assertNotIn("Sanitizer", run.err)
        self.assertNotIn("runtime error:", run.err)
        return run

    def check(self, run, code, out_end=None, err_has=None, sending=True):
        self.assertEqual(code, run.code, run)
        self.assertEqual(sending, run.out.startswith(SENDING), run)
        if out_end is not None:
            self.assertTrue(run.out.endswith(out_end), run)
        if err_has is not None:
            self.assertIn(err_has, run.err, run)
        else:
            self.assertEqual("", run.err, run)

    def own_credentials(self, name="tool"):
        """A certificate and its plain key in one file, as a credentials file."""
        cert, key = self.pki.make(name)
        path = os.path.join(self.tmp.name, name + "-credentials.crt")
        with open(path, "w") as f:
            f.write(ct.read(cert) + ct.read(key))
        return path


def answer_xml(out):
    """The MessageResponse the tool copied to standard output."""
    match = re.search(r"<MessageResponse>.*</MessageResponse>", out, re.S)
    return match.group(0) if match else ""


def envelope(*responses):
    """A MessageResponse of (type, status, text, inner XML) items."""
    items = "".join('<Response type="%d" status="%d" statusText="%s">%s</Response>' % r for r in responses)
    return ("<MessageResponse>%s</MessageResponse>" % items).encode()


class FakeAgent:
    """A TLS server on loopback with the given credentials (so the tool,
    run with the same file, trusts it) that records each request and gives
    the scripted answer: (status, reason, body), or None to close unanswered."""

    def __init__(self, creds, answer):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(creds)
        self.answer = answer
        self.requests = []  # (head text, body bytes)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.url = "https://127.0.0.1:%d/" % self.listener.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            try:
                tls = self.context.wrap_socket(conn, server_side=True)
                http = mp.HttpOverTls(tls)
                while b"\r\n\r\n" not in http.buffer and http._fill():
                    pass
                head, _, rest = http.buffer.partition(b"\r\n\r\n")
                length = re.search(rb"\r\nContent-Length: (\d+)", head)
                http.buffer = rest
                while length and len(http.buffer) < int(length.group(1)) and http._fill():
                    pass
                self.requests.append((head.decode(), http.buffer))
                if self.answer is not None:
                    status, reason, body = self.answer
                    tls.sendall(b"HTTP/1.1 %d %s\r\nContent-Length: %d\r\n\r\n" % (status, reason.encode(), len(body))
                                + body)
                tls.close()
            except (ssl.SSLError, OSError) as e:
                self.requests.append((repr(e), b""))
                conn.close()

    def close(self):
        self.listener.close()


class Commands(ToolCase):
    def test_each_command_on_a_plain_agent(self):
        a = self.agent()
        a.start()
        diag = (["-d"], 0, ".zip\nYou should delete the zip file once you're done with it.\n\n", None)
        cases = [
            # (arguments, exit status, end of standard output, text on standard error)
            (["-m"], 147, "\nForbidden - activate agent first.\n", None),
            (["-m", "site:lab"], 147, "\nForbidden - activate agent first.\n", None),
            (["--buildBaseline"], 0, "</MessageResponse>\n'Build Baseline' process started.\n", None),
            (["--scanForChanges"], 0, "</MessageResponse>\n'Scan for changes' process started.\n", None),
            (["-b"], 0, SENDING + "\n", "Error 500: Only Qorvane Relays can create update bundles\n"),
            (["-H", "1"], 0, "\nConfig harden agent option successfully.\n", None),
            (["-H", "0"], 0, "\nConfig harden agent option successfully.\n", None),
            (["-R", "/var/quarantine/file.bin"], 0, "\nRestore quarantined file successfully.\n",
             "Error 404: Unrecognized command\n"),
            (["-x", ""], 0, "\n", None),
            (["-x", "qvm_proxy://proxy.example:3128/"], 0, "\n", None),
            (["-u", "user:s3cret"], 0, "\n", None),
            diag,
            (["-r"], 0, "\nAgent reset successfully.\n", None),
        ]
        for args, code, out_end, err_has in cases:
            with self.subTest(args=args):
                run = self.tool(args, a)
                self.check(run, code, out_end, err_has)
                self.assertNotIn("s3cret", run.out + run.err)
        # The copied answers of the two integrity commands: one item of the
        # type sent, status 0.
        for args, kind in (["--buildBaseline"], "12"), (["--scanForChanges"], "11"):
            xml = answer_xml(self.tool(args, a).out)
            self.assertRegex(xml, r'<Response [^>]*type="%s"' % kind)
            self.assertRegex(xml, r'<Response [^>]*status="0"')
        # The agent URL by name.
        run = self.tool(["-H", "0"], a, url="https://localhost:%d/" % a.port)
        self.check(run, 0, "\nConfig harden agent option successfully.\n")

    def test_exec_is_not_found_on_an_agent_in_test_mode(self):
        a = self.agent()
        a.start()
        library = os.path.join(self.tmp.name, "libLuaScript.so")
        with open(library, "w"):
            pass
        os.chmod(library, 0o755)
        with open(os.path.join(self.tmp.name, "script.lua"), "w") as f:
            f.write("return 1\n")
        run = self.tool(["-e", "script.lua", "first", "k:v"], a)
        self.check(run, 148, "\nNot implemented\n", sending=False)

    def test_reset_deactivates_an_activated_agent(self):
        a, _ = self.activated_agent()
        a.start()
        self.check(self.tool(["-r"], a), 0, "\nAgent reset successfully.\n")
        self.assertFalse(os.path.exists(a.path("_qvm.crt")))


class Hardened(ToolCase):
    def test_password_decides_what_a_local_session_may_do(self):
        # Activated: the manager certificate beside the credentials is
        # trusted as well.
        a, _ = self.activated_agent('agentHardening="true" agentHardenPassword="pw"')
        a.start()
        cases = [
            (["-r"], 147, "\nForbidden\n", None),
            (["-r", "-p", "wrong"], 147, "\nForbidden\n", None),
            (["-r", "-p", ""], 147, "\nForbidden\n", None),
            (["-H", "0"], 0, "\nConfig harden agent option successfully.\n", "Error 403: Forbidden\n"),
            (["--buildBaseline"], 0, "\n'Build Baseline' process started.\n", None),
            (["-x", ""], 0, "\n", None),
            (["-H", "0", "-p", "pw"], 0, "\nConfig harden agent option successfully.\n", None),
            (["-r", "-p", "pw"], 0, "\nAgent reset successfully.\n", None),
        ]
        for args, code, out_end, err_has in cases:
            with self.subTest(args=args):
                run = self.tool(args, a)
                self.check(run, code, out_end, err_has)
                if args == ["--buildBaseline"]:
                    # Copied as received: the item refused inside a 2xx answer.
                    self.assertIn('status="403"', answer_xml(run.out))
                    self.assertIn('statusText="Forbidden"', answer_xml(run.out))


class Manager(ToolCase):
    def test_activate_sends_the_user_data_to_the_manager_peer(self):
        peer = mp.ManagerPeer()  # no client certificate: the activation fails after the first session
        self.addCleanup(peer.close)
        a = self.agent(ini_extra="MaxActivationRetryCount=0\n")
        a.start()
        run = self.tool(["-a", "qvm://127.0.0.1:%d/" % peer.port, "site:lab", "Room:12"], a)
        self.check(run, 0)
        self.assertIn("127.0.0.1:%d" % peer.port, run.out)
        first = peer.wait_sessions(1)[0][1][0]
        self.assertIsInstance(first, mp.Reply, a.stderr())
        self.assertEqual("lab", first.headers.get("x-qva-userdata-site"))
        self.assertEqual("12", first.headers.get("x-qva-userdata-room"))

    def test_heartbeat_now_carries_the_user_data(self):
        manager = self.pki.make("manager")
        peer = mp.ManagerPeer(*manager)
        self.addCleanup(peer.close)
        a, _ = self.activated_agent('heartbeatSeconds="600" managerUrl="%s"' % peer.url(), manager=manager)
        a.start()
        self.check(self.tool(["-m", "reason:check"], a), 0)
        end = time.monotonic() + 8
        tagged = []
        while not tagged and time.monotonic() < end:
            tagged = [r for _, replies in list(peer.sessions) for r in replies[:1]
                      if isinstance(r, mp.Reply) and r.headers.get("x-qva-userdata-reason") == "check"]
            time.sleep(0.05)
        self.assertTrue(tagged, a.stderr())

    def test_proxy_settings_reach_the_next_heartbeat(self):
        manager = self.pki.make("manager")
        peer = mp.ManagerPeer(*manager)
        self.addCleanup(peer.close)
        proxy = mp.ConnectProxy(200)
        self.addCleanup(proxy.close)
        a, _ = self.activated_agent('heartbeatSeconds="600" managerUrl="%s"' % peer.url(), manager=manager)
        a.start()
        address = "qvm_proxy://127.0.0.1:%d/" % proxy.port
        run = self.tool(["-x", address], a)
        self.check(run, 0)
        self.assertIn("Add proxy-address:[qvm_proxy] with value:[%s]" % address, run.out)
        run = self.tool(["-u", "user:pw"], a)
        self.check(run, 0)
        self.assertIn("Add proxy-account:[qvm_proxy_account]", run.out)
        self.assertNotIn("user:pw", run.out)
        self.check(self.tool(["-m"], a), 0)
        end = time.monotonic() + 8
        while not proxy.requests and time.monotonic() < end:
            time.sleep(0.05)
        self.assertTrue(proxy.requests, a.stderr())
        self.assertEqual("Basic dXNlcjpwdw==", proxy.requests[0][1])
        self.assertNotIn("user:pw", a.stderr())


class Failures(ToolCase):
    def counting_listener(self):
        """Accepts and closes at once (no TLS): each accept is one attempt."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        accepted = []

        def serve():
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                accepted.append(time.monotonic())
                conn.close()

        threading.Thread(target=serve, daemon=True).start()
        self.addCleanup(listener.close)
        return listener.getsockname()[1], accepted

    def test_retries_one_second_apart_for_the_commands_that_retry(self):
        creds = self.own_credentials()
        secret = os.path.join(self.tmp.name, "secret.key")
        cases = [
            # (arguments, attempts)
            (["-t", "3", "-r"], 4),
            (["-t", "2", "-H", "1"], 3),
            (["-t", "1", "-d"], 2),
            (["-t", "1", "-b"], 2),
            (["-t", "1", "-m", "site:lab"], 2),
            (["-t", "1", "-x", ""], 2),
            (["-t", "3", "--buildBaseline"], 1),
            (["-t", "3", "--scanForChanges"], 1),
        ]
        for args, attempts in cases:
            with self.subTest(args=args):
                port, accepted = self.counting_listener()
                run = self.tool(args, creds=creds, url="https://127.0.0.1:%d/" % port, secret=secret)
                self.check(run, 1, None, NO_AGENT)
                self.assertEqual(1, run.err.count(NO_AGENT), run)
                self.assertEqual(attempts, len(accepted), run)
                gaps = [b - a for a, b in zip(accepted, accepted[1:])]
                for gap in gaps:
                    self.assertGreater(gap, 0.9, gaps)
                    self.assertLess(gap, 2.5, gaps)
        # Nothing listens: the same rule.
        run = self.tool(["-t", "3", "-r"], creds=creds, url="https://127.0.0.1:%d/" % mp.free_port(), secret=secret)
        self.check(run, 1, None, NO_AGENT)
        self.assertEqual(1, run.err.count(NO_AGENT), run)
        self.assertGreater(run.seconds, 2.8, run)

    def test_a_session_that_breaks_after_the_handshake_is_not_retried(self):
        creds = self.own_credentials()
        fake = FakeAgent(creds, None)
        self.addCleanup(fake.close)
        run = self.tool(["-t", "3", "-r"], creds=creds, url=fake.url, secret=os.path.join(self.tmp.name, "s.key"))
        self.check(run, 1, SENDING)
        self.assertEqual(1, len(fake.requests), fake.requests)
        self.assertLess(run.seconds, 2.0, run)


    def test_credentials_and_certificates_that_fail(self):
        a = self.agent()
        a.start()
        copy = os.path.join(self.tmp.name, "copy.crt")
        with open(copy, "w") as f:
            f.write(ct.read(a.path(".crt")))
        with open(os.path.join(self.tmp.name, "copy_qvm.crt"), "w") as f:
            f.write("no certificate\n")
        secret = os.path.join(a.tmp, "fingerprint.key")
        url = "https://127.0.0.1:%d/" % a.port
        cases = [
            # (what, credentials, key secret, text on standard error, sending)
            ("the agent's certificate is not the one the tool trusts", self.own_credentials(), secret, NO_AGENT, True),
            ("manager certificate beside the credentials fails the check", copy, secret,
             "Unable to load manager certificate for verification: Path is: %s" %
             os.path.join(self.tmp.name, "copy_qvm.crt"), False),
            ("key secret of another install", a.path(".crt"), os.path.join(self.tmp.name, "other.key"),
             "Unable to load agent private key.", False),
            ("no certificate in the credentials", os.path.join(self.tmp.name, "copy_qvm.crt"), secret,
             "Unable to load agent certificate for verification.", False),
        ]
        for what, creds, key_secret, text, sending in cases:
            with self.subTest(what):
                run = self.tool(["-H", "0"], creds=creds, url=url, secret=key_secret)
                self.check(run, 1, None, text, sending=sending)
                self.assertTrue(run.err.endswith(NO_AGENT), run)
        # The agent is fine and still answers the tool with its own files.
        self.check(self.tool(["-H", "0"], a), 0, "\nConfig harden agent option successfully.\n")


class FakeAgentCase(ToolCase):
    def send(self, args, answer=(200, "OK", b"")):
        creds = self.own_credentials()
        fake = FakeAgent(creds, answer)
        self.addCleanup(fake.close)
        run = self.tool(args, creds=creds, url=fake.url, secret=os.path.join(self.tmp.name, "s.key"))
        self.assertEqual(1, len(fake.requests), fake.requests)
        return run, fake.requests[0]


class Requests(FakeAgentCase):
    def test_requests_as_sent(self):
        with open(os.path.join(self.tmp.name, "libLuaScript.so"), "w"):
            pass
        os.chmod(os.path.join(self.tmp.name, "libLuaScript.so"), 0o755)
        with open(os.path.join(self.tmp.name, "script.lua"), "wb") as f:
            f.write(b"return 'x'\n")
        cases = [
            # (arguments, request line, headers that must be there, body)
            (["-r"], "GET /ResetAgent HTTP/1.1", [], b""),
            (["-r", "-p", "pw"], "GET /ResetAgent HTTP/1.1", ["Authorization: Basic cXZhX2NvbnRyb2w6cHc="], b""),
            (["-m", "site:lab", "Room:1 2"], "GET /HeartbeatNow HTTP/1.1",
             ["X-QVA-UserData-Room: 1 2", "X-QVA-UserData-site: lab"], b""),
            (["-a", "qvm://[::1]/", "site:lab"], "GET /ActivateAgent?host=%3A%3A1&port=4120 HTTP/1.1",
             ["X-QVA-UserData-site: lab"], b""),
            (["-a", "qvm://manager.example:4999/"], "GET /ActivateAgent?host=manager.example&port=4999 HTTP/1.1",
             [], b""),
            (["-x", "qvm_proxy://proxy:3128/"], "GET /AssignQvmProxy?qvm_proxy=qvm_proxy%3A%2F%2Fproxy%3A3128%2F HTTP/1.1",
             [], b""),
            (["-x", ""], "GET /AssignQvmProxy?qvm_proxy= HTTP/1.1", [], b""),
            (["-u", "user:p&w"], "GET /AssignQvmProxy?qvm_proxy_account=user%3Ap%26w HTTP/1.1", [], b""),
            (["-b"], "POST /cmd HTTP/1.1", [], b'<MessageRequest><Request type="26"/></MessageRequest>'),
            (["--buildBaseline"], "POST /cmd HTTP/1.1", [], b'<MessageRequest><Request type="12"/></MessageRequest>'),
            (["--scanForChanges"], "POST /cmd HTTP/1.1", [],
             b'<MessageRequest><Request type="11"><ScanForChanges ruleIds=""/></Request></MessageRequest>'),
            (["-d"], "POST /cmd HTTP/1.1", [],
             b'<MessageRequest><Request type="10"><CreateDiagnostic sizeLimit="268435456" '
             b'items="DUMP,IDFL,PROC,SAPI,SYSI,DRVR"/></Request></MessageRequest>'),
            (["-H", "1"], "POST /cmd HTTP/1.1", [],
             b'<MessageRequest><Request type="25"><HardenAgent harden="true"/></Request></MessageRequest>'),
            (["-H", "0"], "POST /cmd HTTP/1.1", [],
             b'<MessageRequest><Request type="25"><HardenAgent harden="false"/></Request></MessageRequest>'),
            (["-R", "/q/a&b.bin"], "POST /cmd HTTP/1.1", [],
             b'<MessageRequest><Request type="21"><AmQuarantinedFileRestoreRequest file="/q/a&amp;b.bin"/>'
             b'</Request></MessageRequest>'),
            (["-e", "script.lua", "first", "k:v w"], "POST /ExecuteScript?0=script.lua&1=first&k=v%20w HTTP/1.1",
             [], b"return 'x'\n"),
        ]
        for args, line, headers, body in cases:
            with self.subTest(args=args):
                run, (head, sent) = self.send(args)
                lines = head.split("\r\n")
                self.assertEqual(line, lines[0], run)
                for header in headers + ["User-Agent: qva_control (9.0.0.3500)", "Connection: close"]:
                    self.assertIn(header, lines[1:])
                if "-p" not in args:
                    self.assertFalse([h for h in lines if h.startswith("Authorization")], "no password, no header")
                self.assertEqual(body, sent)
                if line.startswith("POST"):
                    self.assertIn("Content-Length: %d" % len(body), lines)
                if line == "POST /cmd HTTP/1.1":
                    self.assertDocumented(sent)

    def test_script_that_cannot_be_read_when_sent(self):
        # /proc/self/mem passes the command line's check (a readable file)
        # and fails the read at offset 0.
        with open(os.path.join(self.tmp.name, "libLuaScript.so"), "w"):
            pass
        os.chmod(os.path.join(self.tmp.name, "libLuaScript.so"), 0o755)
        creds = self.own_credentials()
        fake = FakeAgent(creds, (200, "OK", b""))
        self.addCleanup(fake.close)
        run = self.tool(["-e", "/proc/self/mem"], creds=creds, url=fake.url, secret=os.path.join(self.tmp.name, "s.key"))
        self.check(run, 1, "", "Unable to open or read from the specified script file.\n", sending=False)
        self.assertEqual([], fake.requests)

    def assertDocumented(self, body):
        """Every element and attribute of a `cmd` body is in the records'
        documentation (docs/security-configuration.md, the `cmd` envelopes)."""
        text = ct.read(os.path.join(SOURCE, "docs", "security-configuration.md"))
        section = text[text.index("### The `cmd` envelopes"):]
        for element in ET.fromstring(body).iter():
            self.assertIn("| `%s` |" % element.tag, section)
            row = re.search(r"\| `%s` \|[^\n]*" % element.tag, section).group(0)
            for attribute in element.attrib:
                self.assertIn("`%s`" % attribute, row, row)


class Answers(FakeAgentCase):
    def test_answers_decoded_and_copied(self):
        folder = self.tmp.name + "/"
        bundle = ("An update bundle was generated. Check\n%srelay for a file named:\n\tbundle-7.zip\nMove the bundle to "
                  "the installation directory of another Qorvane Relay and it will update from it.\n" % folder)
        diag = ("A diagnostic package is being generated. Wait a few minutes and then check\n%sdiag for a file "
                "named:\n\t1766840000.zip\nYou should delete the zip file once you're done with it.\n" % folder)
        decode = "Error decoding the response from agent.\n"
        unexpected = "Unexpected response type received from agent.\n"
        cases = [
            # (arguments, answer, exit status, standard output after the sending line, standard error)
            (["-b"], (200, "OK", envelope((26, 0, "bundle-7", ""))), 0, bundle + "\n", ""),
            (["-d"], (200, "OK", envelope((10, 0, "", '<Diagnostic token="1766840000"/>'))), 0, diag + "\n", ""),
            (["-d"], (200, "OK", envelope((10, 0, "", ""))), 0, "\n", unexpected),
            (["-b"], (200, "OK", envelope((2, 0, "", ""))), 0, "\n", unexpected),
            (["-b"], (200, "OK", b"<MessageRes"), 0, "\n", decode),
            (["-b"], (200, "OK", envelope((26, 503, "Busy with update", ""), (26, 1, "x", ""))), 0, "\n",
             decode + "Error 503: Busy with update\nError 1: x\n"),
            (["-b"], (500, "Internal Server Error", b"<MessageRes"), 244, "\nInternal Server Error\n", ""),
            (["-H", "1"], (200, "OK", envelope((25, 0, "", ""))), 0, "\nConfig harden agent option successfully.\n", ""),
            (["-H", "1"], (200, "OK", envelope((25, 500, "", ""))), 0, "\nConfig harden agent option successfully.\n",
             "Error 500: \n"),
            (["-H", "1"], (403, "Forbidden", b""), 147, "\nForbidden\n", ""),
            (["-R", "f"], (200, "OK", b"not xml"), 0, "\nRestore quarantined file successfully.\n", decode),
            (["--scanForChanges"], (200, "OK", b"<raw/>"), 0, "<raw/>\n'Scan for changes' process started.\n", ""),
            (["-m"], (409, "Agent to manager communication is disabled.", b""), 153,
             "\nAgent to manager communication is disabled.\n", ""),
            (["-r"], (202, "Configuration reset but the firewall/DPI driver could not be reset", b""), 0,
             "\nAgent reset successfully.\n", ""),
            (["-x", ""], (404, "Not Found", b"body"), 148, "body\nNot Found\n", ""),
        ]
        for args, answer, code, out, err in cases:
            with self.subTest(args=args, answer=answer[:2]):
                run, _ = self.send(args, answer)
                self.assertEqual(code, run.code, run)
                self.assertEqual(SENDING + out, run.out)
                self.assertEqual(err, run.err)


if __name__ == "__main__":
    TOOL, ct.BINARY = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
