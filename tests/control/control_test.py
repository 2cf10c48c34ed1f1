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

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))  # the source tree
sys.path.insert(0, os.path.join(SOURCE, "tests", "agent", "listen"))
import channel_test as ct  # noqa: E402
import manager_peer as mp  # noqa: E402

TOOL = None

SENDING = "Sending the command to the agent on the local machine...\n"
NO_AGENT = "Unable to connect to the agent on the local machine.\n"


def standin(handler):
    """Whether the agent of this source tree answers `handler` with a
    stand-in (its tests switch on once the handler is built)."""
    pattern = re.compile(r"QVA_STANDIN_HANDLER\(%s\)|CCommandHandler::%s\(" % (handler, handler))
    folder = os.path.join(SOURCE, "agent", "stubs", "commands")
    for name in ("CommandHandlersStandin.h", "RequestHandlersStandin.h"):
        path = os.path.join(folder, name)
        if os.path.exists(path) and pattern.search(ct.read(path)):
            return True
    return False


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


class Commands(ToolCase):
    def test_each_command_on_a_plain_agent(self):
        a = self.agent()
        a.start()
        diag = (["-d"], 0, "\n", "Error 501: Not Implemented\n") if standin("CreateDiagnostic") else \
            (["-d"], 0, ".zip\nYou should delete the zip file once you're done with it.\n", None)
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
        reason = "Not Found" if standin("ExecuteScript") else "Not implemented"
        run = self.tool(["-e", "script.lua", "first", "k:v"], a)
        self.check(run, 148, "\n%s\n" % reason, sending=False)

    @unittest.skipIf(standin("ResetAgent"), "the agent's ResetAgent is a stand-in")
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
        # A TLS server with the tool's own certificate (trusted, as the
        # credentials file is a trust anchor) that reads and closes.
        creds = self.own_credentials()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(creds)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        self.addCleanup(listener.close)
        sessions = []

        def serve():
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                try:
                    tls = context.wrap_socket(conn, server_side=True)
                    sessions.append(tls.recv(4096))
                    tls.close()
                except (ssl.SSLError, OSError) as e:
                    sessions.append(e)
                    conn.close()

        threading.Thread(target=serve, daemon=True).start()
        run = self.tool(["-t", "3", "-r"], creds=creds, url="https://127.0.0.1:%d/" % listener.getsockname()[1],
                        secret=os.path.join(self.tmp.name, "secret.key"))
        self.check(run, 1, SENDING)
        self.assertEqual(1, len(sessions), sessions)
        self.assertTrue(sessions[0].startswith(b"GET /ResetAgent HTTP/1.1\r\n"), sessions)
        self.assertIn(b"\r\nUser-Agent: qva_control (9.0.0.3500)\r\n", sessions[0])
        self.assertNotIn(b"Authorization", sessions[0], "no password, no header")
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


if __name__ == "__main__":
    TOOL, ct.BINARY = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
