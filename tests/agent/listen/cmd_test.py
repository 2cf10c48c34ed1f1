"""The real qv_agent's `cmd` command over loopback: the request envelope,
dispatch by type with its authorization, and the answers of the request
types without their modules.

Run: cmd_test.py <qv_agent binary> <TestCase>
"""

import sys
import unittest
import xml.etree.ElementTree as ET

import channel_test as ct
import manager_peer as mp


def envelope(*requests):
    """<MessageRequest> of (type, reference, inner XML) requests."""
    items = "".join('<Request type="%d" reference="%s">%s</Request>' % r for r in requests)
    return ("<MessageRequest>%s</MessageRequest>" % items).encode()


def responses(reply):
    root = ET.fromstring(reply.body)
    assert root.tag == "MessageResponse", root.tag
    return list(root)


class Requests(ct.AgentCase):
    def manager_session(self, **kw):
        a, manager = self.activated_agent(**kw)
        a.start()
        return a, mp.Session(a.port, cert=manager[0], key=manager[1])

    def test_types_answered_in_order_with_their_references(self):
        a, s = self.manager_session()
        cases = [
            # (type, inner XML, status, status text, result element or None)
            (2, "", 0, "", "AgentStatus"),
            (21, "", 404, "Unrecognized command", None),
            (0, "", 404, "Unrecognized command", None),
            (27, "", 404, "Unrecognized command", None),
            (11, "", 400, "Command requires additional data", None),
            (25, "", 400, "Command requires additional data", None),
            (25, '<HardenAgent harden="true"/>', 0, "", None),
            (26, "", 500, "Only Qorvane Relays can create update bundles", None),
            (24, '<RelayServerSettings enable="true"/>', 1, "Not a Relay Server", None),
            (22, "<UpdateComponents/>", 1, "Nothing to update", None),
            (1, "", 0, "", "AgentEvents"),
            (15, "", 0, "", "DatabaseInfos"),
        ]
        reqs = [(t, "r%d" % i, inner) for i, (t, inner, _, _, _) in enumerate(cases)]
        r = s.request("POST", "/cmd", body=envelope(*reqs))
        self.assertEqual((200, "OK"), (r.status, r.reason))
        self.assertEqual('text/xml; charset="UTF-8"', r.headers.get("content-type"))
        got = responses(r)
        self.assertEqual(len(cases), len(got))
        for i, ((t, _, status, text, result), resp) in enumerate(zip(cases, got)):
            with self.subTest(type=t, i=i):
                self.assertEqual("r%d" % i, resp.get("reference"))
                self.assertEqual((str(status), text), (resp.get("status"), resp.get("statusText")))
                self.assertEqual(result, resp[0].tag if len(resp) else None)
        status = got[0][0]
        self.assertIsNone(status.get("agentFingerprint"), "local-only fields stay out of a manager's status")
        self.assertIsNone(status.get("managerFingerprint"))
        # An empty list, then a malformed body: the session ends unanswered.
        r = s.request("POST", "/cmd", body=b"<MessageRequest/>")
        self.assertEqual(200, r.status)
        self.assertEqual([], responses(r))
        self.assertIsNone(s.request("POST", "/cmd", body=b"<MessageRequest><Request"))
        s.close()
        self.assertTrue(a.wait_for("Error decoding received XML"))

    def test_status_resets_the_severity_it_reports(self):
        a, s = self.manager_session()
        first = responses(s.request("POST", "/cmd", body=envelope((2, "a", ""))))[0][0]
        r = s.request("POST", "/cmd", body=envelope((2, "b", "")))
        second = responses(r)[0][0]
        self.assertEqual("0", second.get("severity"), "reset by the first report (was %s)" % first.get("severity"))
        self.assertNotIn("x-qvm-agent-status", r.headers)
        s.close()

    def test_unauthorized_local_session_gets_only_status_and_component_info(self):
        own = self.pki.make("agent", "Agent own")
        a, manager = self.activated_agent('agentHardening="true" agentHardenPassword="pw"', own=own)
        a.start()
        s = mp.Session(a.port, cert=own[0], key=own[1])
        types = [1, 2, 4, 5, 11, 12, 15, 22, 23, 24, 25, 26]
        r = s.request("POST", "/cmd", body=envelope(*[(t, str(t), "") for t in types]))
        self.assertEqual(200, r.status)
        for t, resp in zip(types, responses(r)):
            with self.subTest(type=t):
                if t in (2, 23):
                    self.assertEqual("0", resp.get("status"))
                else:
                    self.assertEqual(("403", "Forbidden", 0), (resp.get("status"), resp.get("statusText"), len(resp)))
        status = responses(r)[1][0]
        self.assertEqual(mp.Agent.fingerprint(own[0]), status.get("agentFingerprint"), "local: fingerprints")
        self.assertEqual(mp.Agent.fingerprint(manager[0]), status.get("managerFingerprint"))
        s.close()

    def test_activating_session_goes_on_with_requests(self):
        manager = self.pki.make("manager")
        a = self.agent()
        a.start()
        s = mp.Session(a.port)
        self.assertEqual(403, s.request("POST", "/cmd", body=envelope((2, "x", ""))).status, "not trusted yet")
        self.assertEqual(200, s.request("POST", "/SetQVMCert", body=ct.read(manager[0]).encode()).status)
        got = responses(s.request("POST", "/cmd", body=envelope((12, "x", ""), (15, "y", ""))))
        self.assertEqual(["0", "0"], [g.get("status") for g in got])
        s.close()


if __name__ == "__main__":
    ct.BINARY = sys.argv[1]
    unittest.main(argv=[sys.argv[0], sys.argv[2]], verbosity=2)
