"""The real qv_agent outside test mode over a tree the test makes: a
baseline of a stored configuration's file rule, the changes an operator
makes, a scan for changes requested with `cmd` type 11, and the
IntegrityEvents rows and CEF lines (received by a loopback syslog
receiver) that name them.

Run: integrity_agent_test.py <qv_agent binary> <si.db event reader> <TestCase>
"""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "listen"))

import channel_test as ct  # noqa: E402
import manager_peer as mp  # noqa: E402


def rule(tree):
    return ('<IntegrityRule id="1" name="tree" identifier="7" hash="h1" severity="3">'
            '<FileSet baseDirectory="%s"><Attributes><permissions/><owner/><size/><lastModified/><sha256/>'
            '<symLinkPath/></Attributes></FileSet></IntegrityRule>' % tree)


def configuration(tree, port):
    return ('<SecurityConfiguration><AgentConfiguration/>'
            '<SyslogSettings><SyslogSetting name="integrity" syslogEnabled="true" syslogHost="127.0.0.1" '
            'syslogPort="%d" syslogFacility="16" syslogFormat="2"/></SyslogSettings>'
            '<SecurityProfile><IntegrityRuleAssignment ruleId="1"/></SecurityProfile>'
            '<IntegrityRules>%s</IntegrityRules></SecurityConfiguration>' % (port, rule(tree)))


class ScanForChanges(ct.AgentCase):
    def test_changes_of_a_tree_are_reported_as_rows_and_cef_lines(self):
        tree = tempfile.mkdtemp(prefix="qvtree")
        self.addCleanup(lambda: os.system("rm -rf '%s'" % tree))

        def write(name, text):
            with open(os.path.join(tree, name), "w") as f:
                f.write(text)

        os.mkdir(os.path.join(tree, "sub"))
        write("edited", "before")
        write("chmodded", "mode")
        write("gone", "x")
        write("sub/moved-17-bytes", "seventeen bytes!!")
        os.symlink("edited", os.path.join(tree, "link"))

        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind(("127.0.0.1", 0))
        self.addCleanup(receiver.close)
        mgr_cert, mgr_key = self.pki.make("manager")
        a = self.agent(trace="Appl SysI")
        a.start()  # first start: credentials and databases
        a.stop()
        a.write("_qvm.crt", ct.read(mgr_cert))
        a.write(".config", self.pki.signed_configuration(configuration(tree, receiver.getsockname()[1]),
                                                         mgr_cert, mgr_key))
        a.start(testmode=False)
        self.assertTrue(a.wait_for("8000|", seconds=60), a.stderr()[-3000:])

        write("edited", "after, longer")
        os.chmod(os.path.join(tree, "chmodded"), 0o600)
        os.remove(os.path.join(tree, "gone"))
        os.rename(os.path.join(tree, "sub/moved-17-bytes"), os.path.join(tree, "moved"))
        write("new", "n")
        os.remove(os.path.join(tree, "link"))
        os.symlink("new", os.path.join(tree, "link"))

        s = mp.Session(a.port, cert=mgr_cert, key=mgr_key)
        body = b'<MessageRequest><Request type="11" reference="s"><ScanForChanges/></Request></MessageRequest>'
        r = s.request("POST", "/cmd", body=body)
        self.assertEqual(200, r.status)
        self.assertIn(b'status="0"', r.body)
        s.close()
        self.assertTrue(a.wait_for("8002|", seconds=60), a.stderr()[-3000:])

        lines = set()
        receiver.settimeout(1.0)
        try:
            while True:
                d = receiver.recv(70000).decode()
                lines.add(d[d.index("act="):])
        except socket.timeout:
            pass
        p = lambda name: os.path.join(tree, name)  # noqa: E731
        self.assertEqual({
            "act=updated filePath=%s msg=lastModified,sha256,size" % p("edited"),
            "act=updated filePath=%s msg=permissions" % p("chmodded"),
            "act=deleted filePath=%s" % p("gone"),
            "act=renamed oldfilePath=%s filePath=%s" % (p("sub/moved-17-bytes"), p("moved")),
            "act=created filePath=%s" % p("new"),
            "act=updated filePath=%s msg=lastModified,size,symLinkPath" % p("link"),
        }, lines)
        # The same changes as rows: (change, key, the names the update's
        # description lines give).
        a.stop()
        env = dict(os.environ, QVA_FINGERPRINT_FILE=os.path.join(a.tmp, "fingerprint.key"))
        out = subprocess.run([READER, a.name, a.work], env=env, check=True, capture_output=True, text=True).stdout
        rows = set()
        for line in out.splitlines():
            change, key, description = line.split("\t")
            names = ",".join(d.split(":")[0] for d in description.split(";") if d)
            rows.add((int(change), key, names))
        self.assertEqual({
            (2, p("edited"), "lastModified,sha256,size"),
            (2, p("chmodded"), "permissions"),
            (3, p("gone"), ""),
            (4, p("sub/moved-17-bytes") + " -> " + p("moved"), ""),
            (1, p("new"), ""),
            (2, p("link"), "lastModified,size,symLinkPath"),
        }, rows)


class ManagerQueries(ct.AgentCase):
    """The manager reads the scan status, entities and events, requests a
    rebuild, and a reset empties si.db of rules, entities, scans and
    events."""

    def cmd(self, s, request):
        """One `cmd` request; the Response element, retried while the agent
        answers that a scan runs."""
        for _ in range(100):
            r = s.request("POST", "/cmd", body=b"<MessageRequest>" + request + b"</MessageRequest>")
            self.assertEqual(200, r.status)
            response = ET.fromstring(r.body).find("Response")
            if response.get("statusText") != "Integrity scan in progress":
                return response
            time.sleep(0.2)
        self.fail("the scan never ended")

    def test_status_entities_events_and_reset(self):
        tree = tempfile.mkdtemp(prefix="qvtree")
        self.addCleanup(lambda: os.system("rm -rf '%s'" % tree))
        for name in ("a", "b"):
            with open(os.path.join(tree, name), "w") as f:
                f.write(name)
        mgr_cert, mgr_key = self.pki.make("manager")
        a = self.agent(trace="Appl SysI")
        a.start()
        a.stop()
        a.write("_qvm.crt", ct.read(mgr_cert))
        a.write(".config", self.pki.signed_configuration(configuration(tree, 9), mgr_cert, mgr_key))
        a.start(testmode=False)
        self.assertTrue(a.wait_for("8000|", seconds=60), a.stderr()[-3000:])
        s = mp.Session(a.port, cert=mgr_cert, key=mgr_key)
        self.addCleanup(s.close)

        status = self.cmd(s, b'<Request type="2" reference="st"/>').find("AgentStatus/ImScanStatus")
        self.assertIsNotNone(status)
        self.assertEqual(("4", "1", "0", "0"), (status.get("scanState"), status.get("fullScan"),
                                                status.get("scanKind"), status.get("pendingRequests")))
        self.assertGreater(int(status.get("highestHashedEntityId")), 0)

        entities = self.cmd(s, b'<Request type="13" reference="en"><EntityState lastEntityId="0" maxCount="100"/>'
                               b'</Request>').findall("Entitys/Entity")
        by_key = {e.get("key"): e for e in entities}
        self.assertEqual({os.path.join(tree, n) for n in ("a", "b")}, set(by_key) - {tree})
        a_file = by_key[os.path.join(tree, "a")]
        self.assertEqual("1", a_file.get("integrityRuleId"))
        self.assertRegex(a_file.get("attributeHash"), "^[0-9A-F]{40}$")
        values = {x.get("name"): x.get("value") for x in a_file.findall("EntityAttribute")}
        self.assertEqual(str(os.stat(os.path.join(tree, "a")).st_mtime_ns // 1000000), values["lastModified"])
        self.assertEqual("1", values["size"])

        with open(os.path.join(tree, "a"), "w") as f:
            f.write("changed")
        self.assertEqual("0", self.cmd(s, b'<Request type="11" reference="s"><ScanForChanges ruleIds="1"/>'
                                          b'</Request>').get("status"))
        self.assertTrue(a.wait_for("8002|", seconds=60), a.stderr()[-3000:])
        events = self.cmd(s, b'<Request type="14" reference="ev"><EventState type="integrity" lastEventId="0" '
                             b'maxCount="100"/></Request>').findall("Events/IntegrityEvents/IntegrityEvent")
        changes = [(e.get("change"), e.get("key")) for e in events]
        self.assertIn(("2", os.path.join(tree, "a")), changes)
        last = events[-1].get("integrityEventId")
        later = self.cmd(s, b'<Request type="14" reference="ev"><EventState type="integrity" lastEventId="%s" '
                            b'maxCount="100"/></Request>' % last.encode()).findall("Events/IntegrityEvents/*")
        self.assertEqual([], later)
        window = self.cmd(s, b'<Request type="14" reference="w"><EventState type="integrity" fromTime="1" '
                             b'maxCount="1"/></Request>').findall("Events/IntegrityEvents/IntegrityEvent")
        self.assertEqual([last], [e.get("integrityEventId") for e in window], "the newest of the window")

        self.assertEqual("0", self.cmd(s, b'<Request type="12" reference="rb"/>').get("status"))
        self.assertTrue(a.wait_for("8000|", seconds=60, count=2), a.stderr()[-3000:])
        s.close()
        r = mp.Session(a.port, cert=mgr_cert, key=mgr_key).request("GET", "/ResetAgent")
        # 202: reset, with no packet driver to reset on this host.
        self.assertIn(r.status, (200, 202))
        a.stop()
        env = dict(os.environ, QVA_FINGERPRINT_FILE=os.path.join(a.tmp, "fingerprint.key"))
        out = subprocess.run([READER, a.name, a.work, "counts"], env=env, check=True, capture_output=True,
                             text=True).stdout
        counts = dict((t, int(n)) for t, n in (line.split("\t") for line in out.splitlines()))
        self.assertEqual({"IntegrityRules": 0, "Entitys": 0, "Scans": 0, "IntegrityEvents": 0},
                         {k: v for k, v in counts.items() if k != "RealtimeChanges"})


class OnChangeProcesses(ct.AgentCase):
    """The on-change thread of the real agent polls the processes every
    second ("OnChange/ProcessCheckFrequency"): a process started under an
    on-change rule and ended later is recorded as change records, which the
    realtime-change scan turns into created and deleted events, while the
    processes no rule includes are not."""

    def test_a_started_and_ended_process_is_recorded(self):
        probe_dir = tempfile.mkdtemp(prefix="qvprobe")
        self.addCleanup(lambda: os.system("rm -rf '%s'" % probe_dir))
        probe = os.path.join(probe_dir, "qvaocprobe")
        with open("/bin/sleep", "rb") as src, open(probe, "wb") as dst:
            dst.write(src.read())
        os.chmod(probe, 0o755)
        rules = ('<IntegrityRule id="1" name="probes" identifier="9" hash="h1" severity="2" allowOnChange="true">'
                 '<ProcessSet onChange="true"><Attributes><user/></Attributes><Include key="qvaocprobe*"/>'
                 '</ProcessSet></IntegrityRule>')
        config = ('<SecurityConfiguration><AgentConfiguration/><SecurityProfile>'
                  '<IntegrityRuleAssignment ruleId="1"/></SecurityProfile>'
                  '<IntegrityRules>%s</IntegrityRules></SecurityConfiguration>' % rules)
        mgr_cert, mgr_key = self.pki.make("manager")
        a = self.agent(trace="Appl SysI SysI-OnChange", ini_extra="[OnChange]\nProcessCheckFrequency=1\n")
        a.start()
        a.stop()
        a.write("_qvm.crt", ct.read(mgr_cert))
        a.write(".config", self.pki.signed_configuration(config, mgr_cert, mgr_key))
        a.start(testmode=False)
        self.assertTrue(a.wait_for("8000|", seconds=60), a.stderr()[-3000:])
        # The first snapshot, then one poll more: the probe is new to it.
        self.assertTrue(a.wait_for("pidsRunningNow", seconds=60), a.stderr()[-3000:])
        p = subprocess.Popen([probe, "300"])
        self.addCleanup(lambda: (p.kill(), p.wait()))
        key = "qvaocprobe/%d" % p.pid
        self.assertTrue(a.wait_for("Process %s created" % key, seconds=30), a.stderr()[-3000:])
        self.assertTrue(a.wait_for("Moved ", seconds=30), a.stderr()[-3000:])
        p.kill()
        p.wait()
        self.assertTrue(a.wait_for("Process %s deleted" % key, seconds=30), a.stderr()[-3000:])
        self.assertTrue(a.wait_for("Moved ", seconds=30, count=2), a.stderr()[-3000:])
        # The realtime-change scan folds the moved records into the baseline
        # as events: created, then deleted.
        env = dict(os.environ, QVA_FINGERPRINT_FILE=os.path.join(a.tmp, "fingerprint.key"))

        def recorded(mode):
            out = subprocess.run([READER, a.name, a.work] + mode, env=env, check=True, capture_output=True,
                                 text=True).stdout
            return {tuple(line.split("\t")[:2]) for line in out.splitlines()}

        deadline = time.time() + 60
        while recorded([]) != {("1", key), ("3", key)} and time.time() < deadline:
            time.sleep(0.5)
        a.stop()
        self.assertNotIn("not included by any rules", "\n".join(
            line for line in a.stderr().splitlines() if "qvaocprobe" in line))
        self.assertEqual({("1", key), ("3", key)}, recorded([]), a.stderr()[-3000:])
        self.assertEqual(set(), recorded(["changes"]), "change records left after the realtime scan")


READER = None

if __name__ == "__main__":
    ct.BINARY = sys.argv[1]
    READER = sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
