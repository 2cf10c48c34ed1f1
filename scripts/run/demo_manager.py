"""The manager side of `make run`, on the manager peer of the agent tests
(tests/agent/listen/manager_peer.py): it listens where the policy's
managerUrl points (in the protected namespace) and drives each session the
agent opens.

- Sessions before the activation is asked for (heartbeats of an agent that
  an earlier run activated, until it is reset) are closed unanswered.
- The activation session (no client certificate yet): SetQVMCert with the
  demo identity's certificate, SetAgentCredentials with an agent certificate
  it issues, then `cmd` type 5 with the signed policy.
- Every later session (a heartbeat, with the demo identity as client
  certificate): `cmd` type 1 (agent events), type 14 for integrity and
  log-inspection events, and GetLogData for both drivers (traffic events); what they return
  is kept for the summary.
"""

import os
import ssl
import sys
import threading
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "agent", "listen"))
import manager_peer as mp  # noqa: E402

import identity  # noqa: E402

PORT = 4120  # the policy's managerUrl

FETCH = ('<MessageRequest><Request type="1" reference="agent"/>'
         '<Request type="14" reference="integrity"><EventState type="integrity" lastEventId="0" maxCount="1000"/>'
         '</Request><Request type="14" reference="li"><EventState type="loginspection" lastEventId="0" '
         'maxCount="1000"/></Request></MessageRequest>')


class Seen:
    """What the sessions brought back."""

    def __init__(self):
        self.lock = threading.Lock()
        self.policy_status = None  # (status, statusText) of type 5
        self.policy_sent = None  # monotonic time of its answer
        self.agent_events = []  # (code, data), in the order fetched
        self.integrity = []  # attribute dicts
        self.log_inspection = []
        self.traffic = []  # GetLogData lines
        self.fetches = 0  # completed heartbeat fetches
        self.verdicts = 0  # the generator's verdicts as expected
        self.syslog_lines = 0
        self.errors = []


class DemoManager(mp.ManagerPeer):
    def __init__(self, cert, key, signed_policy, say=print):
        self.signed_policy = signed_policy
        self.activating = threading.Event()  # the next session is the activation
        self.activated = threading.Event()
        self.seen = Seen()
        self.say = say
        self.cert_text = open(cert).read()
        super().__init__(cert, key, script=[], port=PORT)

    def expect_activation(self):
        self.activating.set()

    def _drive(self, raw):
        raw.settimeout(30)
        if not self.activating.is_set():
            raw.close()
            return
        activating = not self.activated.is_set()
        try:
            context = mp.client_context() if activating else mp.client_context(self.cert, self.key)
            http = mp.HttpOverTls(context.wrap_socket(raw))
            if activating:
                self._activate(http)
            else:
                self._fetch(http)
            http.close()
        except (ssl.SSLError, OSError, ET.ParseError) as e:
            with self.seen.lock:
                self.seen.errors.append("%s session: %s" % ("activation" if activating else "heartbeat", e))

    def _activate(self, http):
        for command, body in (("SetQVMCert", self.cert_text),
                              ("SetAgentCredentials", identity.issue_agent_credentials(self.cert, self.key))):
            r = http.request("POST", "/" + command, body=body.encode())
            if r is None or r.status != 200:
                raise OSError("%s answered %s" % (command, r and (r.status, r.reason)))
        self.activated.set()
        self.say("manager: the agent trusts the demo identity; sending the signed policy (cmd type 5)")
        body = '<MessageRequest><Request type="5" reference="policy">%s</Request></MessageRequest>' % \
            self.signed_policy
        r = http.request("POST", "/cmd", body=body.encode())
        if r is None:
            raise OSError("no answer to cmd type 5")
        response = ET.fromstring(r.body)[0]
        with self.seen.lock:
            self.seen.policy_status = (response.get("status"), response.get("statusText") or "")
            self.seen.policy_sent = time.monotonic()

    def _fetch(self, http):
        r = http.request("POST", "/cmd", body=FETCH.encode())
        if r is None or r.status != 200:
            raise OSError("cmd answered %s" % (r and r.status))
        by_ref = {resp.get("reference"): resp for resp in ET.fromstring(r.body)}
        events = [(e.get("code"), e.get("data") or "") for e in by_ref["agent"].iter("AgentEvent")]
        integrity = [dict(e.attrib) for e in by_ref["integrity"].iter("IntegrityEvent")]
        li = [dict(e.attrib) for e in by_ref["li"].iter("LogInspectionEvent")]
        traffic = []
        for driver in ("0", "1"):  # the packet filter's events, then the payload filter's
            logs = http.request("GET", "/GetLogData?driver=" + driver)
            if logs is None or logs.status >= 300:
                raise OSError("GetLogData answered %s" % (logs and (logs.status, logs.reason)))
            traffic += logs.body.decode("utf-8", "replace").splitlines()
        with self.seen.lock:
            self.seen.agent_events += events
            self.seen.integrity = integrity
            self.seen.log_inspection = li
            self.seen.traffic = traffic
            self.seen.fetches += 1
        for code, data in events:
            lines = data.splitlines() or [""]
            self.say("agent event %s %s" % (code, lines[0]))
            if code == "2085":  # the compiler's whole output
                for line in lines[1:]:
                    self.say("    " + line)

    def codes(self):
        with self.seen.lock:
            return [c for c, _ in self.seen.agent_events]

    def wait(self, condition, seconds, step=0.1):
        """True once condition() holds within `seconds`."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return True
            time.sleep(step)
        return condition()

    def wait_fetch_after(self, seconds):
        """True once a heartbeat fetch began and ended after this call."""
        with self.seen.lock:
            first = self.seen.fetches
        return self.wait(lambda: self.seen.fetches >= first + 2, seconds)
