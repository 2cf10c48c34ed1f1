"""The real qv_agent's URL commands over loopback: activation by an anonymous
session, the credential installs and their failures, deactivation, the
heartbeat and activation triggers, the manager proxy, and the host and
configuration queries.

Run: url_test.py <qv_agent binary> <qv_agent_testseams binary> <TestCase>
"""

import base64
import os
import re
import socket
import ssl
import sys
import time
import unittest

import channel_test as ct
import manager_peer as mp
from cmd_test import envelope, responses

SEAMS_BINARY = None


def pem(*paths):
    return "".join(ct.read(p) for p in paths).encode()


def basic(user, password):
    return {"Authorization": "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()}


class UrlCase(ct.AgentCase):
    def local_agent(self, ini="", config=None, faults=""):
        """An agent with credentials of the test's own (for local
        sessions), activated with a signed configuration when `config` is
        given (AgentConfiguration attributes, or a whole document)."""
        own = self.pki.make("agent", "Agent own")
        if config is None:
            a = self.agent(ini_extra=ini)
            a.write(".crt", ct.read(own[0]) + ct.read(own[1]))
            manager = None
        else:
            a, manager = self.activated_agent(config, own=own)
        a.start(faults=faults)
        return a, own, manager

    def handshake_refused(self, port, cert=None, key=None):
        try:
            s = mp.Session(port, cert=cert, key=key)
            r = s.request("GET", "/GetHostInfo")
            s.close()
        except (ssl.SSLError, OSError):
            return True
        return r is None


class Activation(UrlCase):
    def test_anonymous_session_activates_installs_credentials_and_goes_on(self):
        manager = self.pki.make("manager")
        issued = self.pki.make("issued", "Agent issued")
        a = self.agent()
        a.start()
        s = mp.Session(a.port)
        r = s.request("POST", "/SetQVMCert", body=pem(manager[0]))
        self.assertEqual((200, "OK", b""), (r.status, r.reason, r.body))
        self.assertEqual(ct.read(manager[0]), ct.read(a.path("_qvm.crt")))
        r = s.request("POST", "/SetAgentCredentials", body=pem(*issued))
        self.assertEqual((200, "OK"), (r.status, r.reason), a.stderr()[-2000:])
        got = responses(s.request("POST", "/cmd", body=envelope((2, "s", ""), (12, "b", ""))))
        self.assertEqual(["0", "0"], [g.get("status") for g in got])
        s.close()
        for suffix in ("_qvm.crt.tmp", ".crt.tmp"):
            self.assertFalse(os.path.exists(a.path(suffix)), suffix)
        self.assertTrue(self.handshake_refused(a.port), "activated: a certificate is required")
        # Stored, not only in force: after a restart the agent presents the
        # issued certificate and knows its manager.
        for restarted in (False, True):
            with self.subTest(restarted=restarted):
                if restarted:
                    a.stop()
                    a.start()
                m = mp.Session(a.port, cert=manager[0], key=manager[1])
                self.assertEqual(mp.Agent.fingerprint(issued[0]), m.server_fingerprint())
                status = responses(m.request("POST", "/cmd", body=envelope((2, "s", ""))))[0]
                self.assertEqual("0", status.get("status"))
                m.close()
                # The issued certificate is in the verify store too: from
                # loopback it opens a local session.
                local = mp.Session(a.port, cert=issued[0], key=issued[1])
                self.assertEqual(200, local.request("GET", "/AssignQvmProxy").status)
                local.close()

    def test_agent_initiated_activation_completes(self):
        manager = self.pki.make("manager")
        issued = self.pki.make("issued", "Agent issued")
        peer = mp.ManagerPeer(script=[("GET", "/GetHostInfo", {}, None),
                                      ("POST", "/SetQVMCert", {}, pem(manager[0])),
                                      ("POST", "/SetAgentCredentials", {}, pem(*issued))])
        self.addCleanup(peer.close)
        a, own = ct.Activation.bootstrapped_agent(self, "MaxActivationRetryCount=0\n")
        s = mp.Session(a.port, cert=own[0], key=own[1], timeout=30)
        r = s.request("GET", "/ActivateAgent?host=127.0.0.1&port=%d" % peer.port)
        s.close()
        self.assertEqual(200, r.status)
        self.assertEqual("Command session completed.", r.body.decode().split("\n")[-1], r.body)
        replies = peer.wait_sessions(1)[0][1]
        self.assertEqual([200, 200, 200], [x.status for x in replies])
        m = mp.Session(a.port, cert=manager[0], key=manager[1])
        self.assertEqual(mp.Agent.fingerprint(issued[0]), m.server_fingerprint())
        m.close()

    def test_untrusted_session_cannot_replace_the_credentials_of_an_activated_agent(self):
        own = self.pki.make("agent", "Agent own")
        other = self.pki.make("other", "Other manager")
        a, manager = self.activated_agent(own=own)
        a.start(debug=False)  # the agent's own certificate from elsewhere stays untrusted
        before = (ct.read(a.path("_qvm.crt")), ct.read(a.path(".crt")))
        s = mp.Session(a.port, cert=own[0], key=own[1], source="127.0.0.2")
        for target, body in (("/SetQVMCert", pem(other[0])), ("/SetAgentCredentials", pem(*other))):
            with self.subTest(target):
                r = s.request("POST", target, body=body)
                self.assertEqual((403, "Forbidden"), (r.status, r.reason))
        s.close()
        self.assertEqual(before, (ct.read(a.path("_qvm.crt")), ct.read(a.path(".crt"))))
        self.assertTrue(self.handshake_refused(a.port, *other), "the other certificate is not trusted")


class InstallFailures(UrlCase):
    """Each failing step leaves the old certificate, its file and the trust
    state in force (the test-seam build makes steps fail)."""

    def agent(self, **kw):
        a = mp.Agent(SEAMS_BINARY, **kw)
        self.agents.append(a)
        return a

    def setUp(self):
        super().setUp()
        self.other = self.pki.make("other", "Other manager")
        self.issued = self.pki.make("issued", "Agent issued")

    def assert_unchanged(self, a, own, manager, files):
        self.assertEqual(files, (ct.read(a.path("_qvm.crt")), ct.read(a.path(".crt"))))
        for suffix in ("_qvm.crt.tmp", ".crt.tmp"):
            self.assertFalse(os.path.exists(a.path(suffix)), suffix)
        m = mp.Session(a.port, cert=manager[0], key=manager[1])
        self.assertEqual(mp.Agent.fingerprint(own[0]), m.server_fingerprint())
        self.assertEqual(200, m.request("GET", "/GetHostInfo").status)
        m.close()
        self.assertTrue(self.handshake_refused(a.port, *self.other), "the other manager is not trusted")

    def test_failing_steps(self):
        junk = b"-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"
        cases = [
            # (fault, handler, body, status, status text pattern)
            ("", "SetQVMCert", b"not a certificate", 400, r".+"),
            ("", "SetQVMCert", junk, 400, r".+"),
            ("", "SetAgentCredentials", b"not a certificate", 400, r".+"),
            ("", "SetAgentCredentials", pem(self.issued[0]), 551, r".*"),  # no key
            ("", "SetAgentCredentials", pem(self.issued[0], self.other[1]), 551, r".*"),  # not its key
            ("cert-tmp-create", "SetQVMCert", pem(self.other[0]), 550, r"^Permission denied$"),
            ("cert-tmp-create", "SetAgentCredentials", pem(*self.issued), 550, r"^Permission denied$"),
            ("cert-old-undeletable", "SetQVMCert", pem(self.other[0]), 560,
             r"^Deleting '.*_qvm\.crt': Permission denied$"),
            ("cert-old-undeletable", "SetAgentCredentials", pem(*self.issued), 560,
             r"^Deleting '.*[^m]\.crt': Permission denied$"),
            ("cert-rename", "SetQVMCert", pem(self.other[0]), 561,
             r"^Renaming '.*_qvm\.crt\.tmp' to '.*_qvm\.crt': Permission denied$"),
            ("cert-rename", "SetAgentCredentials", pem(*self.issued), 561,
             r"^Renaming '.*[^m]\.crt\.tmp' to '.*[^m]\.crt': Permission denied$"),
        ]
        agents = {}
        for fault, handler, body, status, pattern in cases:
            with self.subTest(fault=fault, handler=handler, status=status):
                if fault not in agents:
                    if agents:
                        list(agents.values())[-1][0].stop()
                    agents[fault] = self.local_agent(config="", faults=fault)
                a, own, manager = agents[fault]
                files = (ct.read(a.path("_qvm.crt")), ct.read(a.path(".crt")))
                m = mp.Session(a.port, cert=manager[0], key=manager[1])
                r = m.request("POST", "/" + handler, body=body)
                m.close()
                self.assertEqual(status, r.status, a.stderr()[-2000:])
                self.assertRegex(r.reason, pattern)
                self.assert_unchanged(a, own, manager, files)
        self.assertIn("SetQVMCert - bad certificate: ", agents[""][0].stderr())

    def test_credentials_file_removed_behind_the_agents_back(self):
        a, own, manager = self.local_agent(config="")
        os.remove(a.path(".crt"))
        m = mp.Session(a.port, cert=manager[0], key=manager[1])
        r = m.request("POST", "/SetAgentCredentials", body=pem(*self.issued))
        m.close()
        self.assertEqual(560, r.status)
        self.assertRegex(r.reason, r"^Deleting '.*\.crt': No such file or directory$")
        self.assertFalse(os.path.exists(a.path(".crt.tmp")))
        m = mp.Session(a.port, cert=manager[0], key=manager[1])
        self.assertEqual(mp.Agent.fingerprint(own[0]), m.server_fingerprint(), "nothing installed")
        m.close()

    def test_bad_certificate_while_bootstrapped_returns_to_a_clean_bootstrap(self):
        manager = self.pki.make("manager")
        a = self.agent()
        a.start()
        bootstrap = ct.read(a.path(".crt"))
        s = mp.Session(a.port)
        self.assertEqual(200, s.request("POST", "/SetQVMCert", body=pem(manager[0])).status)
        r = s.request("POST", "/SetAgentCredentials", body=b"not a certificate")
        self.assertEqual(400, r.status)
        s.close()
        self.assertFalse(os.path.exists(a.path("_qvm.crt")))
        self.assertNotEqual(bootstrap, ct.read(a.path(".crt")), "fresh bootstrap credentials")
        s = mp.Session(a.port)
        self.assertEqual(200, s.request("GET", "/GetHostInfo").status, "not activated: anonymous sessions again")
        s.close()

    def test_bad_certificate_keeps_an_own_certificate(self):
        # Not bootstrapped: the agent keeps what it has.
        a, own, manager = self.local_agent(config="")
        files = (ct.read(a.path("_qvm.crt")), ct.read(a.path(".crt")))
        m = mp.Session(a.port, cert=manager[0], key=manager[1])
        self.assertEqual(400, m.request("POST", "/SetAgentCredentials", body=b"x").status)
        m.close()
        self.assert_unchanged(a, own, manager, files)


class Commands(UrlCase):
    def test_activate_agent_host_and_port(self):
        a, own, _ = self.local_agent(ini="MaxActivationRetryCount=0\n")
        cases = [
            # (query, first line of the reply body; None: the session ends)
            ("host=127.0.0.1", "Attempting to connect to https://127.0.0.1:4119/"),
            ("host=127.0.0.1&port=x", "Attempting to connect to https://127.0.0.1:0/"),
            ("", ""),
            ("a=b=c", None),
        ]
        for query, first in cases:
            with self.subTest(query=query):
                s = mp.Session(a.port, cert=own[0], key=own[1], timeout=30)
                r = s.request("GET", "/ActivateAgent" + ("?" + query if query else ""))
                s.close()
                if first is None:
                    self.assertIsNone(r)
                    continue
                self.assertEqual(200, r.status)
                self.assertEqual(first, r.body.decode().split("\n")[0])

    def test_assign_proxy_stores_the_account_protected_and_heartbeats_use_it(self):
        manager = self.pki.make("manager")
        peer = mp.ManagerPeer(*manager)
        self.addCleanup(peer.close)
        proxy = mp.ConnectProxy()
        self.addCleanup(proxy.close)
        own = self.pki.make("agent", "Agent own")
        a, _ = self.activated_agent('heartbeatSeconds="2" managerUrl="%s"' % peer.url(), own=own, manager=manager)
        a.start()
        cases = [
            # (query, reply body; None: the session ends)
            ("qvm_proxy=", "Add proxy-address:[qvm_proxy] with value:[]\r\n"),
            ("", ""),
            ("a=b=c", None),
            ("qvm_proxy=%s&qvm_proxy_account=user%%3Apw" % proxy.url(),
             "Add proxy-address:[qvm_proxy] with value:[%s]\r\nAdd proxy-account:[qvm_proxy_account]\r\n"
             % proxy.url()),
        ]
        for query, body in cases:
            with self.subTest(query=query):
                s = mp.Session(a.port, cert=own[0], key=own[1])
                r = s.request("GET", "/AssignQvmProxy" + ("?" + query if query else ""))
                s.close()
                if body is None:
                    self.assertIsNone(r)
                    continue
                self.assertEqual((200, body), (r.status, r.body.decode()))
        clear, wrapped = a.setting("qvm_proxy_account")
        self.assertIsNone(clear)
        self.assertNotIn(b"user:pw", wrapped)
        # The address and the account are two settings: a heartbeat between
        # the two stores goes through the proxy without the account, the
        # next one with it.
        end = time.monotonic() + 20
        while not any(auth for _, auth in proxy.requests) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertTrue(proxy.requests, a.stderr()[-2000:])
        self.assertEqual(["Basic dXNlcjpwdw=="], sorted({auth for _, auth in proxy.requests if auth}),
                         "read back for the proxy")
        self.assertNotIn("user:pw", a.stderr())

    def test_heartbeat_now_when_heartbeats_are_off(self):
        a, own, _ = self.local_agent(config='heartbeatSeconds="0"')
        s = mp.Session(a.port, cert=own[0], key=own[1])
        r = s.request("GET", "/HeartbeatNow")
        self.assertEqual((409, "Agent to manager communication is disabled.", b""), (r.status, r.reason, r.body))
        s.close()

    def test_reset_agent_deactivates(self):
        a, own, _ = self.local_agent(config="")
        s = mp.Session(a.port, cert=own[0], key=own[1])
        r = s.request("GET", "/ResetAgent")
        s.close()
        self.assertEqual((200, "OK", b""), (r.status, r.reason, r.body))
        self.assertFalse(os.path.exists(a.path("_qvm.crt")))
        self.assertNotEqual(mp.Agent.fingerprint(own[0]), mp.Agent.fingerprint(a.path(".crt")), "bootstrap again")
        s = mp.Session(a.port)
        self.assertEqual(200, s.request("GET", "/GetHostInfo").status, "anonymous sessions again")
        s.close()

    def test_execute_script_is_never_run(self):
        a = self.agent()
        a.start()
        s = mp.Session(a.port)
        r = s.request("POST", "/ExecuteScript?x=1", body=b"os.exit(3)")
        self.assertEqual((404, "Not implemented"), (r.status, r.reason))
        self.assertIsNone(s.request("POST", "/ExecuteScript?a=b=c", body=b""))
        s.close()


SECRETS = ('<Proxies><Proxy id="7" server="proxy" user="u" password="proxy-secret"/></Proxies>'
           '<SslCredentials><SslCredential id="70" name="web" type="PEM" data="ZGF0YS1zZWNyZXQ="'
           ' passPhrase="phrase-secret" privateKey="key-secret" password="pem-secret"/></SslCredentials>'
           '<PayloadFilters><PayloadFilter id="60" name="pf" ruleText="cnVsZS10ZXh0"/></PayloadFilters>')


class Queries(UrlCase):
    def test_host_info(self):
        a = self.agent()
        a.start()
        s = mp.Session(a.port)
        r = s.request("GET", "/GetHostInfo")
        s.close()
        self.assertEqual((200, 'text/plain; charset="UTF-8"'), (r.status, r.headers.get("content-type")))
        lines = r.body.decode().splitlines()
        fields = dict(l.split(": ", 1) for l in lines)
        self.assertEqual(socket.gethostname(), fields["Hostname"])
        self.assertEqual(" ".join(os.uname()[i] for i in (0, 2, 4)), fields["Platform"])
        self.assertEqual(str(os.cpu_count()), fields["Processors"])
        self.assertGreater(int(fields["MemoryKiB"]), 0)
        self.assertIn("Interface: lo 00:00:00:00:00:00 127.0.0.1", "\n".join(lines))

    def test_configuration_without_rule_texts_and_secrets_only_for_authorized_sessions(self):
        own = self.pki.make("agent", "Agent own")
        a, manager = self.activated_agent('agentHardening="true" agentHardenPassword="harden-secret"', own=own,
                                          sections=SECRETS)
        a.start()
        cases = [
            # (session, headers, secrets handed out)
            ("manager", manager, {}, True),
            ("local with the hardening password", own, basic("x", "harden-secret"), True),
            ("local without it", own, {}, False),
        ]
        for what, cert, headers, secrets in cases:
            with self.subTest(what):
                s = mp.Session(a.port, cert=cert[0], key=cert[1])
                r = s.request("GET", "/GetConfiguration", headers)
                s.close()
                self.assertEqual((200, 'text/xml; charset="UTF-8"'), (r.status, r.headers.get("content-type")))
                text = r.body.decode()
                self.assertNotIn("ruleText", text)
                for kept in ('name="pf"', 'name="web"', 'user="u"', 'agentHardening="true"'):
                    self.assertIn(kept, text)
                for secret in ("harden-secret", "proxy-secret", "ZGF0YS1zZWNyZXQ=", "phrase-secret", "key-secret",
                               "pem-secret"):
                    self.assertEqual(secrets, secret in text, secret)


if __name__ == "__main__":
    ct.BINARY = sys.argv[1]
    SEAMS_BINARY = sys.argv[2]
    unittest.main(argv=[sys.argv[0], sys.argv[3]], verbosity=2)
