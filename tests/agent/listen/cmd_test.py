"""The real qv_agent's `cmd` command over loopback: the request envelope,
dispatch by type with its authorization, and the answers of the request
types without their modules.

Run: cmd_test.py <qv_agent binary> <TestCase>
"""

import base64
import os
import shutil
import sys
import threading
import time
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


def query(qid, name, *args):
    attrs = "".join(' arg%d="%s"' % (i, v) for i, v in enumerate(args) if v is not None)
    return '<HostMetaDataQuery id="%d" name="%s"%s/>' % (qid, name, attrs)


def host_results(response):
    """{query id: {(type, key): {attribute: [values]}}} of a type-8 answer."""
    out = {}
    for item in response.find("HostMetaDataQueryResults"):
        records = {}
        for md in item:
            records[(md.get("type"), md.get("key"))] = {a.get("name"): [v.text or "" for v in a] for a in md}
        out[int(item.get("id"))] = records
    return out


# The status fields only a local session sees (with a manager certificate).
LOCAL_ONLY = ("agentFingerprint", "managerFingerprint", "managerSubject", "managerUrl", "managerVersion")


class Requests(ct.AgentCase):
    def manager_session(self, **kw):
        a, self.manager = self.activated_agent(**kw)
        a.start()
        return a, mp.Session(a.port, cert=self.manager[0], key=self.manager[1])

    def one(self, session, rtype, inner=""):
        """The single response of a one-request `cmd`."""
        got = responses(session.request("POST", "/cmd", body=envelope((rtype, "r", inner))))
        self.assertEqual(1, len(got))
        return got[0]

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
            (3, "", 2, "No such file or directory", "InstallResult"),
            (4, "", 0, "", "Interfaces"),
            (5, "", 0, "", None),
            (5, "<SignedSecurityConfiguration/>", 0, "", None),
            (6, "", 501, "Not Implemented", "SSLCredentials"),
            (7, "", 0, "", None),
            (7, '<SSLCredential id="1" type="CAPI" passPhrase="p"/>', 588, "UnsupportedCredentialType", None),
            (7, '<SSLCredential id="1" type="PEM" data="bm90IGEga2V5"/>', 585, "UnableToLoadCredentials", None),
            (7, '<SSLCredential id="1" type="P12" filePath="/nonexistent.p12"/>', 587, "UnableToOpenFile", None),
            (8, "", 0, "", None),
            (8, "<HostMetaDataQuerys/>", 0, "", "HostMetaDataQueryResults"),
            (9, "", 0, "", "HostMetaDataQueryCapabilitys"),
            (13, "", 400, "Command requires additional data", None),
            (14, "", 400, "Command requires additional data", None),
            (14, '<EventState type="Integrity"/>', 400, "Type value not recognized", None),
            (14, '<EventState type="siterating" maxCount="10"/>', 0, "", "Events"),
            (12, "", 0, "", None),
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
        for field in LOCAL_ONLY:
            self.assertIsNone(status.get(field), "local-only %s stays out of a manager's status" % field)
        for field in ("configurationDigest", "driverState", "lastDriverError", "lastAgentToManagerSession",
                      "lastManagerToAgentSession", "updateActivity"):
            self.assertIsNotNone(status.get(field), field)
        self.assertEqual("2", status.get("updateActivity"), "no update running")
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
        self.assertEqual("/CN=manager", status.get("managerSubject"))
        for field in LOCAL_ONLY:
            self.assertIsNotNone(status.get(field), field)
        s.close()

    def test_local_status_has_manager_fields_only_with_a_manager_certificate(self):
        own = self.pki.make("agent", "Agent own")
        a = self.agent()
        a.write(".crt", ct.read(own[0]) + ct.read(own[1]))
        a.start()
        s = mp.Session(a.port, cert=own[0], key=own[1])
        status = self.one(s, 2).find("AgentStatus")
        self.assertEqual(mp.Agent.fingerprint(own[0]), status.get("agentFingerprint"))
        self.assertIsNotNone(status.get("managerUrl"))
        for field in ("managerFingerprint", "managerSubject", "managerVersion"):
            self.assertIsNone(status.get(field), field)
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

    def test_install_result_reads_and_removes_the_install_files(self):
        a, s = self.manager_session()
        cases = [
            # (version file or None, state, text, files removed)
            ("9.0.0.3500\n", "1", "done\nok\n", True),
            ("8.5.0.100", "0", "done\nok\n", True),
            ("abc", "2", "done\nok\n\n\nWarning: old version file contained invalid data.", True),
            (None, "2", "done\nok\n\n\nError reading " + a.path(".version"), True),
        ]
        for version, state, text, removed in cases:
            with self.subTest(version=version):
                a.write(".log", "done\r\nok\n")
                if version is not None:
                    a.write(".version", version)
                resp = self.one(s, 3)
                result = resp.find("InstallResult")
                self.assertEqual(("0", state, text), (resp.get("status"), result.get("state"), result.text))
                self.assertEqual(removed, not os.path.exists(a.path(".log")))
                self.assertFalse(os.path.exists(a.path(".version")), "removed with the log")
        s.close()

    def test_host_metadata_queries(self):
        a, s = self.manager_session()
        outside = os.path.join(a.tmp, "hosts.txt")
        with open(outside, "w") as f:
            f.write("127.0.0.1 here\n")
        os.makedirs(os.path.join(a.tmp, "listing", "sub"))
        with open(os.path.join(a.tmp, "listing", "f"), "w") as f:
            f.write("x")
        queries = "".join([
            query(1, "GETENVIRONMENT", "PATH"),
            query(2, "getFileContents", outside),
            query(3, "getFileInfo", os.path.join(a.tmp, "listing", "..", "hosts.txt")),
            query(4, "getDirectoryListing", os.path.join(a.tmp, "listing")),
            query(5, "GETUSERS"),           # the host platform's
            query(6, "getRegistryValue", "HKLM"),
            query(7, "noSuchQuery"),
            query(8, "getListenPorts"),
            query(9, "getFileContents", a.path(".crt")),     # the agent's own credentials
            query(10, "getFileContents", "/etc/shadow"),
            query(11, "getFileContents", "relative/path"),
            query(12, "getDirectoryListing", a.work),
            query(13, "getEnvironment", "NO_SUCH_VARIABLE_X"),
        ])
        resp = self.one(s, 8, "<HostMetaDataQuerys>%s</HostMetaDataQuerys>" % queries)
        self.assertEqual("0", resp.get("status"))
        got = host_results(resp)
        self.assertEqual([1, 2, 3, 4, 5, 8, 13], sorted(got), "unanswered and refused queries have no result")
        self.assertEqual({("environmentVariable", "PATH")}, set(got[1]))
        contents = got[2][("fileContents", outside)]
        self.assertEqual(b"127.0.0.1 here\n", base64.b64decode(contents["data"][0]))
        self.assertEqual(["false"], contents["truncated"])
        self.assertEqual(["file"], got[3][("fileInfo", outside)]["type"], "the path is resolved")
        self.assertEqual({"f": "file", "sub": "directory"},
                         {r["name"][0]: r["type"][0] for r in got[4].values()})
        self.assertEqual({}, got[13], "answered, with no record")
        self.assertEqual(["0"], got[5][("user", "root")]["user"])
        # The agent's own manager port, held by the agent itself.
        ports = {k: v for k, v in got[8].items() if k[1].endswith(":%d" % a.port)}
        self.assertTrue(ports, "the agent's listening port")
        self.assertTrue(all(r["processId"] == [str(a.proc.pid)] for r in ports.values()), ports)
        items = resp.find("HostMetaDataQueryResults")
        self.assertTrue(all(len(i.get("hash")) == 64 for i in items))
        self.assertTrue(a.wait_for("GetHostMetaData() - unrecognized query 'noSuchQuery' will be ignored"))
        caps = self.one(s, 9).find("HostMetaDataQueryCapabilitys")
        self.assertIn("getFileContents", [c.get("name") for c in caps])
        s.close()

    def test_security_configuration_is_applied_or_refused_with_its_reason(self):
        a, manager = self.activated_agent()
        shutil.copy(os.environ["QVA_QVC"], os.path.join(a.tmp, "bin", "qvc"))  # beside the agent
        a.start()
        s = mp.Session(a.port, cert=manager[0], key=manager[1])
        other = self.pki.make("other")  # not the agent's manager
        xml = '<SecurityConfiguration><AgentConfiguration heartbeatSeconds="77"/></SecurityConfiguration>'
        bad = self.pki.signed_configuration(xml, *other)
        resp = self.one(s, 5, bad)
        self.assertEqual("400", resp.get("status"))
        self.assertNotEqual("", resp.get("statusText"), "the configuration thread's reason")
        before = self.one(s, 2).find("AgentStatus").get("configurationDigest")
        if os.path.exists(os.path.join(a.work, "config.bin")):
            os.remove(os.path.join(a.work, "config.bin"))
        good = self.pki.signed_configuration(xml, *manager)
        resp = self.one(s, 5, good)
        self.assertEqual(("0", ""), (resp.get("status"), resp.get("statusText")), a.stderr()[-3000:])
        after = self.one(s, 2).find("AgentStatus").get("configurationDigest")
        self.assertNotEqual(before, after)
        self.assertRegex(after, "^[0-9a-fA-F]{40,}$")
        self.assertTrue(os.path.exists(os.path.join(a.work, "config.bin")), "the compiled image")
        self.assertFalse(os.path.exists(os.path.join(a.work, "config.zqc")), "the rule document is not kept")
        s.close()

    def test_ssl_credential_is_tested_and_its_copy_returned(self):
        a, s = self.manager_session()
        cert, key = self.pki.make("server")
        data = base64.b64encode(ct.read(key).encode()).decode()
        resp = self.one(s, 7, '<SSLCredential id="9" name="web" type="PEM" data="%s" passPhrase=""/>' % data)
        self.assertEqual("0", resp.get("status"))
        copy = resp.find("SSLCredential")
        self.assertEqual(("9", "web", "PEM", data), (copy.get("id"), copy.get("name"), copy.get("type"),
                                                     copy.get("data")))
        s.close()
        self.assertNotIn(data[:40], a.stderr(), "the key data is not traced")


class Stop(ct.AgentCase):
    """A SIGTERM while a configuration waits in the update queue."""

    def agent_with_compiler(self, ini_extra=""):
        a, manager = self.activated_agent()
        shutil.copy(os.environ["QVA_QVC"], os.path.join(a.tmp, "bin", "qvc"))
        with open(a.path(".ini")) as f:
            ini = f.read()
        a.write(".ini", ini.replace("Trace=", "Trace=Cfg ", 1) + ini_extra)  # the submitters' waits are traced
        return a, manager

    def stop_while_a_configuration_waits(self, a, manager):
        """A second configuration within the pause between kernel updates
        waits in the queue; the SIGTERM then ends the agent within seconds."""
        s = mp.Session(a.port, cert=manager[0], key=manager[1])
        xml = '<SecurityConfiguration><AgentConfiguration heartbeatSeconds="%d"/></SecurityConfiguration>'
        first = responses(s.request("POST", "/cmd", body=envelope((5, "r", self.pki.signed_configuration(xml % 77, *manager)))))
        self.assertEqual("0", first[0].get("status"), a.stderr()[-3000:])
        waiting = mp.Session(a.port, cert=manager[0], key=manager[1], timeout=30.0)
        second = self.pki.signed_configuration(xml % 78, *manager)
        answers = []

        def submit():
            try:
                answers.append(waiting.request("POST", "/cmd", body=envelope((5, "r", second))))
            except Exception as e:  # the agent may close the session as it stops
                answers.append(e)

        submitter = threading.Thread(target=submit)
        submitter.start()
        self.assertTrue(a.wait_for("waiting up to", count=2), a.stderr()[-3000:])
        seconds = a.stop()
        submitter.join()
        self.assertLess(seconds, 15.0, a.stderr()[-3000:])
        self.assertEqual([0, 0], a.exit_statuses)
        self.assertNotIn("5002|", a.stderr(), "no submitter waited out the update wait")
        s.close()
        waiting.close()

    def test_the_agent_stops_with_a_configuration_waiting(self):
        a, manager = self.agent_with_compiler()
        a.start()
        self.stop_while_a_configuration_waits(a, manager)

    @unittest.skipUnless(ct.can_mount(), "needs a mount namespace of its own")
    def test_the_agent_on_the_driver_host_stops_with_a_configuration_waiting(self):
        """Also with the log reader and the SSL thread blocked reading the
        driver host's devices."""
        device = ct.start_driver_host(self, self.tmp.name)
        a, manager = self.agent_with_compiler("DriverDevice=%s\n" % device)
        a.start(testmode=False, mounts="mount -t tmpfs tmpfs /var/log")
        self.stop_while_a_configuration_waits(a, manager)


class Hooks(ct.AgentCase):
    """The command hook around each request (run with qv_agent_testseams)."""

    def test_a_false_hook_ends_the_session_without_a_reply(self):
        for fault, answered in (("", True), ("cmd-hook-before", False), ("cmd-hook-after", False)):
            with self.subTest(fault=fault):
                a, manager = self.activated_agent()
                a.start(faults=fault)
                s = mp.Session(a.port, cert=manager[0], key=manager[1])
                r = s.request("POST", "/cmd", body=envelope((2, "a", ""), (23, "b", "")))
                self.assertEqual(answered, r is not None)
                if not answered:
                    self.assertTrue(s.closed(), "the session ends")
                s.close()
                a.stop()


class StartUp(ct.AgentCase):
    """Commands that arrive while the agent still starts its module threads
    (run with qv_agent_testseams: start-slow holds them back 3 s)."""

    def test_a_command_during_start_up_waits_for_the_module_threads(self):
        a, manager = self.activated_agent()
        runs = a.stderr().count("MainLoop() running")
        a.start(faults="start-slow", ready="start-slow: the module threads start in 3 s")
        self.assertEqual(runs, a.stderr().count("MainLoop() running"), "the module threads are not started yet")
        s = mp.Session(a.port, cert=manager[0], key=manager[1])
        status = responses(s.request("POST", "/cmd", body=envelope((2, "s", ""))))[0]
        s.close()
        self.assertEqual("0", status.get("status"))
        # Answered once the integrity monitor exists: its scan status is there.
        self.assertIsNotNone(status[0].find("ImScanStatus"), a.stderr()[-3000:])
        self.assertTrue(a.wait_for("MainLoop() running", count=runs + 1))


if __name__ == "__main__":
    ct.BINARY = sys.argv[1]
    unittest.main(argv=[sys.argv[0], sys.argv[2]], verbosity=2)
