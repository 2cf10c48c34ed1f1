"""The real qv_agent outside test mode over a tree the test makes: a
baseline of a stored configuration's file rule, the changes an operator
makes, a scan for changes requested with `cmd` type 11, and the
IntegrityEvents rows and CEF lines (received by a loopback syslog
receiver) that name them; the same over a copy of system headers beside
aide, which must name the same changes; and users and groups added to
private copies of the account files that only the agent sees.

Run: integrity_agent_test.py <qv_agent binary> <si.db event reader> <TestCase>
"""

import json
import os
import shutil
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


TREE_ATTRIBUTES = ("permissions", "owner", "size", "lastModified", "sha256", "symLinkPath")


def rule(tree, attributes=TREE_ATTRIBUTES):
    return ('<IntegrityRule id="1" name="tree" identifier="7" hash="h1" severity="3">'
            '<FileSet baseDirectory="%s"><Attributes>%s</Attributes></FileSet></IntegrityRule>'
            % (tree, "".join("<%s/>" % a for a in attributes)))


def configuration_of(rules, port):
    """A configuration assigning rule 1 of `rules`, its events sent to a
    syslog receiver on loopback `port`."""
    return ('<SecurityConfiguration><AgentConfiguration/>'
            '<SyslogSettings><SyslogSetting name="integrity" syslogEnabled="true" syslogHost="127.0.0.1" '
            'syslogPort="%d" syslogFacility="16" syslogFormat="2"/></SyslogSettings>'
            '<SecurityProfile><IntegrityRuleAssignment ruleId="1"/></SecurityProfile>'
            '<IntegrityRules>%s</IntegrityRules></SecurityConfiguration>' % (port, rules))


def configuration(tree, port, attributes=TREE_ATTRIBUTES):
    return configuration_of(rule(tree, attributes), port)


def received_lines(receiver):
    """The CEF lines the receiver holds, from " act=" on."""
    lines = set()
    receiver.settimeout(1.0)
    try:
        while True:
            d = receiver.recv(70000).decode()
            lines.add(d[d.index("act="):])
    except socket.timeout:
        pass
    return lines


def event_rows(agent):
    """The stopped agent's IntegrityEvents as (change, key, the attribute
    names the update's description lines give)."""
    env = dict(os.environ, QVA_FINGERPRINT_FILE=os.path.join(agent.tmp, "fingerprint.key"))
    out = subprocess.run([READER, agent.name, agent.work], env=env, check=True, capture_output=True,
                         text=True).stdout
    rows = set()
    for line in out.splitlines():
        change, key, description = line.split("\t")
        names = ",".join(d.split(":")[0] for d in description.split(";") if d)
        rows.add((int(change), key, names))
    return rows


class TreeAgentCase(ct.AgentCase):
    def start_scanning(self, tree, attributes=TREE_ATTRIBUTES):
        """A receiver and the agent outside test mode with one file rule
        over `tree`, its baseline done (8000); the manager's credentials."""
        return self.start_with_rules(rule(tree, attributes))

    def start_with_rules(self, rules, mounts=""):
        """The same with the rules `rules`, the agent started in a mount
        namespace of its own after the shell commands `mounts` when given."""
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind(("127.0.0.1", 0))
        self.addCleanup(receiver.close)
        mgr_cert, mgr_key = self.pki.make("manager")
        a = self.agent(trace="Appl SysI")
        a.start()  # first start: credentials and databases
        a.stop()
        a.write("_qvm.crt", ct.read(mgr_cert))
        a.write(".config", self.pki.signed_configuration(
            configuration_of(rules, receiver.getsockname()[1]), mgr_cert, mgr_key))
        a.start(testmode=False, mounts=mounts)
        self.assertTrue(a.wait_for("8000|", seconds=120), a.stderr()[-3000:])
        return a, receiver, (mgr_cert, mgr_key)

    def scan_for_changes(self, a, credentials):
        """`cmd` type 11 from the manager, then the end of the scan (8002)."""
        s = mp.Session(a.port, cert=credentials[0], key=credentials[1])
        body = b'<MessageRequest><Request type="11" reference="s"><ScanForChanges/></Request></MessageRequest>'
        r = s.request("POST", "/cmd", body=body)
        self.assertEqual(200, r.status)
        self.assertIn(b'status="0"', r.body)
        s.close()
        self.assertTrue(a.wait_for("8002|", seconds=120), a.stderr()[-3000:])


class ScanForChanges(TreeAgentCase):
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
        a, receiver, credentials = self.start_scanning(tree)

        write("edited", "after, longer")
        os.chmod(os.path.join(tree, "chmodded"), 0o600)
        os.remove(os.path.join(tree, "gone"))
        os.rename(os.path.join(tree, "sub/moved-17-bytes"), os.path.join(tree, "moved"))
        write("new", "n")
        os.remove(os.path.join(tree, "link"))
        os.symlink("new", os.path.join(tree, "link"))
        self.scan_for_changes(a, credentials)

        p = lambda name: os.path.join(tree, name)  # noqa: E731
        self.assertEqual({
            "act=updated filePath=%s msg=lastModified,sha256,size" % p("edited"),
            "act=updated filePath=%s msg=permissions" % p("chmodded"),
            "act=deleted filePath=%s" % p("gone"),
            "act=renamed oldfilePath=%s filePath=%s" % (p("sub/moved-17-bytes"), p("moved")),
            "act=created filePath=%s" % p("new"),
            "act=updated filePath=%s msg=lastModified,size,symLinkPath" % p("link"),
        }, received_lines(receiver))
        # The same changes as rows: (change, key, the names the update's
        # description lines give).
        a.stop()
        self.assertEqual({
            (2, p("edited"), "lastModified,sha256,size"),
            (2, p("chmodded"), "permissions"),
            (3, p("gone"), ""),
            (4, p("sub/moved-17-bytes") + " -> " + p("moved"), ""),
            (1, p("new"), ""),
            (2, p("link"), "lastModified,size,symLinkPath"),
        }, event_rows(a))


ACCOUNT_RULES = ('<IntegrityRule id="1" name="accounts" identifier="8" hash="h1" severity="3">'
                 '<UserSet><Attributes><logonShell/><group/></Attributes></UserSet>'
                 '<GroupSet><Attributes><members/></Attributes></GroupSet></IntegrityRule>')


def can_make_mount_namespace():
    return os.geteuid() == 0 and subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


@unittest.skipUnless(can_make_mount_namespace(), "needs root and mount namespaces (unshare -m)")
class AccountAdditions(TreeAgentCase):
    """The agent in a mount namespace of its own, where /etc/passwd and
    /etc/group are private copies (the host's files never change): a user
    and a group added to them after the baseline are reported created by
    the scan for changes."""

    def test_an_added_user_and_group_are_reported_created(self):
        etc = tempfile.mkdtemp(prefix="qvetc")
        self.addCleanup(lambda: shutil.rmtree(etc, ignore_errors=True))
        for name in ("passwd", "group"):
            shutil.copyfile("/etc/" + name, os.path.join(etc, name))
        host = {name: ct.read("/etc/" + name) for name in ("passwd", "group")}
        mounts = " && ".join("mount --bind '%s/%s' /etc/%s" % (etc, name, name) for name in ("passwd", "group"))
        a, receiver, credentials = self.start_with_rules(ACCOUNT_RULES, mounts)
        # Appended in place: the agent's bind mounts hold these inodes.
        with open(os.path.join(etc, "passwd"), "a") as f:
            f.write("qvaadded:x:64999:64999:added by the test:/nonexistent:/usr/sbin/nologin\n")
        with open(os.path.join(etc, "group"), "a") as f:
            f.write("qvaaddedgroup:x:64999:\n")
        self.scan_for_changes(a, credentials)
        lines = received_lines(receiver)
        a.stop()
        self.assertEqual({(1, "qvaadded", ""), (1, "qvaaddedgroup", "")}, event_rows(a), a.stderr()[-3000:])
        self.assertEqual({"act=created filePath=qvaadded", "act=created filePath=qvaaddedgroup"}, lines)
        self.assertEqual(host, {name: ct.read("/etc/" + name) for name in ("passwd", "group")},
                         "the host's own files changed")


# aide's p+i+n+u+g+s+m+c+ftype+sha256 as the rule's attributes, and the
# letter aide's change summary ("YlZbpugamcinH...") gives each of them.
AIDE_ATTRIBUTES = ("permissions", "inodeNumber", "owner", "group", "size", "lastModified", "created", "sha256")
AIDE_LETTER = {"permissions": 4, "owner": 5, "group": 6, "lastModified": 8, "created": 9, "inodeNumber": 10,
               "sha256": 12}


def aide_configuration(folder, tree):
    return ("database_in=file:%s/aide.db\n"
            "database_out=file:%s/aide.db.new\n"
            "report_format=json\n"
            "report_url=stdout\n"
            "Watched = p+i+n+u+g+s+m+c+ftype+sha256\n"
            "%s Watched\n" % (folder, folder, tree))


def aide_changes(report):
    """aide's JSON report as {(added|removed|changed, path): the attribute
    names of a change} for everything but directories."""
    out = {}
    for kind in ("added", "removed", "changed"):
        for path, summary in report.get(kind, {}).items():
            if summary.startswith("d"):
                continue
            names = set()
            if kind == "changed":
                names = {n for n, at in AIDE_LETTER.items() if summary[at] not in ". "}
                if summary[2] in "<>":
                    names.add("size")
                # The agent's permissions are the ACL text, whose owner and
                # owning-group entries name them: a chown changes it too.
                if names & {"owner", "group"}:
                    names.add("permissions")
            out[(kind, path)] = names
    return out


def agent_changes(rows):
    """The event rows in the same form: a rename is aide's removal of the
    old path and addition of the new one."""
    out = {}
    for change, key, names in rows:
        if change == 1:
            out[("added", key)] = set()
        elif change == 2:
            out[("changed", key)] = set(names.split(","))
        elif change == 3:
            out[("removed", key)] = set()
        elif change == 4:
            old, new = key.split(" -> ")
            out[("removed", old)] = set()
            out[("added", new)] = set()
    return out


def cef_changes(lines):
    """The CEF lines in the same form (the names of an update from msg=)."""
    out = {}
    for line in lines:
        fields = dict(f.split("=", 1) for f in line.split(" ") if "=" in f)
        act = fields["act"]
        if act == "renamed":
            out[("removed", fields["oldfilePath"])] = set()
            out[("added", fields["filePath"])] = set()
        else:
            kind = {"created": "added", "updated": "changed", "deleted": "removed"}[act]
            out[(kind, fields["filePath"])] = set(fields["msg"].split(",")) if act == "updated" else set()
    return out


@unittest.skipUnless(shutil.which("aide"), "aide is not installed (scripts/install-deps.sh installs it)")
class AideComparison(TreeAgentCase):
    """A copy of system headers and one large file, baselined by the agent
    and by aide with the same attributes, changed as an operator would:
    both name the same changes of the same files."""

    maxDiff = None

    def test_the_agent_and_aide_name_the_same_changes(self):
        work = tempfile.mkdtemp(prefix="qvaide")
        self.addCleanup(lambda: shutil.rmtree(work, ignore_errors=True))
        tree = os.path.join(work, "tree")
        shutil.copytree("/usr/include/linux", os.path.join(tree, "include"), symlinks=True)
        p = lambda name: os.path.join(tree, name)  # noqa: E731
        with open(p("large.bin"), "wb") as f:
            f.write(os.urandom(8 << 20))
        with open(p("target-one"), "w") as f:
            f.write("1")
        os.symlink("target-one", p("current"))
        with open(os.path.join(work, "aide.conf"), "w") as f:
            f.write(aide_configuration(work, tree))
        aide = ["aide", "--config=" + os.path.join(work, "aide.conf")]
        subprocess.run(aide + ["--init"], check=True, capture_output=True)
        os.rename(os.path.join(work, "aide.db.new"), os.path.join(work, "aide.db"))
        a, receiver, credentials = self.start_scanning(tree, AIDE_ATTRIBUTES)
        time.sleep(1.1)  # aide keeps times in seconds: every change below lands in a later one

        headers = sorted(n for n in os.listdir(p("include")) if n.endswith(".h"))
        with open(p("include/added.h"), "w") as f:
            f.write("#define ADDED 1\n")
        os.remove(p("include/" + headers[0]))
        with open(p("include/" + headers[1]), "a") as f:
            f.write("/* edited */\n")
        os.chmod(p("include/" + headers[2]), 0o600)
        os.chown(p("include/" + headers[3]), 1, 1)
        later = time.time() + 3600
        os.utime(p("include/" + headers[4]), (later, later))
        os.rename(p("large.bin"), p("include/large-renamed.bin"))
        os.symlink("include/added.h", p("current.new"))
        os.replace(p("current.new"), p("current"))
        self.scan_for_changes(a, credentials)
        lines = received_lines(receiver)
        a.stop()

        check = subprocess.run(aide + ["--check"], capture_output=True, text=True)
        self.assertNotEqual(0, check.returncode, "aide found no changes")
        expected = aide_changes(json.loads(check.stdout))
        ours = agent_changes(event_rows(a))
        self.assertEqual(expected, ours)
        self.assertEqual(expected, cef_changes(lines))
        # One event per change: the rename is one renamed event.
        self.assertEqual(8, len(event_rows(a)))
        self.assertIn(("removed", p("large.bin")), ours)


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
