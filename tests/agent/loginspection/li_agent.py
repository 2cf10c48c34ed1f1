"""The real qv_agent, outside test mode, on a stored signed configuration
with the sshd, su and sudo policy of policy/ and one watched file, and a
manager session that reads the stored rows back with `cmd` type 14
("loginspection"). Shared by the tests of this folder that run qv_agent
with the manager peer of tests/agent/listen.
"""

import base64
import os
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "listen"))

import channel_test as ct  # noqa: E402
import manager_peer as mp  # noqa: E402

POLICY = os.path.join(HERE, "policy")
TRACE = "Appl Lstn Conn Cmd LCA"


def policy(name):
    with open(os.path.join(POLICY, name)) as f:
        return f.read()


def b64(text):
    return base64.b64encode(text.encode()).decode()


def rule(mid, identifier, text, collector, ids):
    return ('<LogInspectionRule id="%d" name="rule %d" identifier="%s" ruleText="%s" collectorText="%s" '
            'engineRuleIds="%s"/>' % (mid, mid, identifier, b64(text), b64(collector), ids))


def configuration(log_file):
    """The policy's three rule items (the first names the watched file) and
    its decoders."""
    collector = "<localfile><log_format>syslog</log_format><location>%s</location></localfile>" % log_file
    return ("<SecurityConfiguration><LogInspectionRules>" +
            rule(100, "5001", policy("rules-sshd.xml"), collector,
                 "210001,210002,210003,210004,210005,210006,210101,210102") +
            rule(101, "5002", policy("rules-su.xml"), "", "210201,210202") +
            rule(102, "1000123", policy("rules-sudo.xml"), "", "210301,210302,210303") +
            '</LogInspectionRules><LogInspectionDecoders><LogInspectionDecoder id="110" decoderText="%s"/>'
            "</LogInspectionDecoders><AgentConfiguration/></SecurityConfiguration>" % b64(policy("decoders.xml")))


def rows_ids(rows):
    return [int(r["logInspectionEventId"]) for r in rows]


def fetch_request(last=None, count=None, since=None, until=None):
    attrs = [("lastEventId", last), ("maxCount", count), ("fromTime", since), ("toTime", until)]
    return '<EventState type="loginspection"%s/>' % "".join(
        ' %s="%d"' % (n, v) for n, v in attrs if v is not None)


class LogInspectionAgent(ct.AgentCase):
    """An agent on the policy whose collector watches `log_file` (auth.log
    in the agent's folder when not given)."""

    def start_agent(self, log_file=None):
        manager = self.pki.make("manager")
        a = self.agent(trace=TRACE)
        a.start()  # first start: credentials and databases
        a.stop()
        self.log_file = log_file or os.path.join(a.tmp, "auth.log")
        open(self.log_file, "a").close()
        a.write("_qvm.crt", ct.read(manager[0]))
        a.write(".config", self.pki.signed_configuration(configuration(self.log_file), *manager))
        a.start(testmode=False)
        self.assertTrue(a.wait_for("8102|", 20), a.stderr()[-3000:])
        # The collector opens the file at its end and reads what is appended
        # after that: its trace of the file comes once the file is open.
        self.assertTrue(a.wait_for("Analyzing file: '%s'." % self.log_file, 10), a.stderr()[-3000:])
        self.session = mp.Session(a.port, cert=manager[0], key=manager[1])
        self.addCleanup(self.session.close)
        return a

    def append(self, lines):
        with open(self.log_file, "a") as f:
            f.write("".join(l + "\n" for l in lines))

    def fetch(self, **kw):
        """(status, rows as attribute dicts) of one type-14 request."""
        body = "<MessageRequest>%s</MessageRequest>" % (
            '<Request type="14" reference="li">%s</Request>' % fetch_request(**kw))
        reply = self.session.request("POST", "/cmd", body=body.encode())
        self.assertEqual(200, reply.status)
        response = ET.fromstring(reply.body)[0]
        events = response.find("Events")
        rows = [] if events is None else [dict(r.attrib) for r in events.iter("LogInspectionEvent")]
        return response.get("status"), rows

    def wait_rows(self, count, seconds=20.0):
        """The rows once `count` are stored (committed at a collector cycle's end)."""
        end = time.monotonic() + seconds
        rows = []
        while time.monotonic() < end:
            _, rows = self.fetch(last=0, count=1000)
            if len(rows) >= count:
                return rows
            time.sleep(0.2)
        self.fail("%d of %d rows stored\n%s" % (len(rows), count, self.agents[0].stderr()[-3000:]))
