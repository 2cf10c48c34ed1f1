"""Real sshd, su and sudo through Debian's rsyslogd into the file the real
qv_agent watches: auth_sandbox.py runs them in mount and network namespaces
of their own, and the alerts the agent stores for the failed and accepted
logins, su and sudo are read back by a manager session.

Needs root and the packages openssh-server, sudo and rsyslog
(scripts/install-deps.sh); skips, saying what is missing, without them.

Run: programs_test.py <qv_agent binary> <TestCase>
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import li_agent as li
from li_agent import ct

SANDBOX = os.path.join(li.HERE, "auth_sandbox.py")
PROGRAMS = ("/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen", "/usr/bin/su", "/usr/bin/sudo",
            "/usr/sbin/rsyslogd", "/usr/bin/setpriv", "/usr/bin/unshare")


def missing_need():
    """Why the test cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root (namespaces, sshd, private account files)"
    absent = [p for p in PROGRAMS if not os.access(p, os.X_OK)]
    if absent:
        return "not installed: %s (packages openssh-server, sudo, rsyslog: scripts/install-deps.sh)" % ", ".join(absent)
    if subprocess.run(["unshare", "-m", "-n", "true"], capture_output=True).returncode != 0:
        return "cannot make mount and network namespaces here"
    return None


A, B = "qvlia", "qvlib"
PTS = r"pts/\d+"
# (engine rule, manager rule, level, log pattern, source address, source user, destination user);
# each is the alert of one line the programs logged.
ALERTS = [
    (210003, 100, 4, r"Invalid user qvli_nobody from 127\.0\.0\.1 port \d+$", "127.0.0.1", "", "qvli_nobody"),
    (210001, 100, 5, r"Failed password for invalid user qvli_nobody from 127\.0\.0\.1 port \d+ ssh2$",
     "127.0.0.1", "", "qvli_nobody"),
    (210101, 100, 5, r"pam_unix\(sshd:auth\): authentication failure; .* rhost=127\.0\.0\.1  user=%s$" % A,
     "127.0.0.1", "", A),
    (210001, 100, 5, r"Failed password for %s from 127\.0\.0\.1 port \d+ ssh2$" % A, "127.0.0.1", "", A),
    (210004, 100, 2, r"Connection closed by authenticating user %s 127\.0\.0\.1 port \d+ \[preauth\]$" % A,
     "127.0.0.1", "", A),
    # The third failure from one address is the correlated alert.
    (210005, 100, 10, r"Failed password for %s from 127\.0\.0\.1 port \d+ ssh2$" % A, "127.0.0.1", "", A),
    # The first login of the user from the address.
    (210006, 100, 8, r"Accepted password for %s from 127\.0\.0\.1 port \d+ ssh2$" % A, "127.0.0.1", "", A),
    (210102, 100, 3, r"pam_unix\(sshd:session\): session opened for user %s\(uid=\d+\) by \(uid=0\)$" % A,
     "", "", A),
    (210201, 101, 5, r"FAILED SU \(to %s\) %s on %s$" % (B, A, PTS), "", A, B),
    (210202, 101, 3, r"\(to %s\) %s on %s$" % (B, A, PTS), "", A, B),
    (210303, 102, 8, r" %s : user NOT in sudoers ; TTY=%s ; PWD=\S+ ; USER=root ; COMMAND=/usr/bin/id$" % (A, PTS),
     "", A, "root"),
    (210301, 102, 3, r" %s : TTY=%s ; PWD=\S+ ; USER=root ; COMMAND=/usr/bin/id$" % (B, PTS), "", B, "root"),
]


class Programs(li.LogInspectionAgent):
    def setUp(self):
        reason = missing_need()
        if reason:
            self.skipTest(reason)
        super().setUp()
        # The test users' homes are in here: it must be searchable.
        self.folder = tempfile.mkdtemp(prefix="qvliauth")
        os.chmod(self.folder, 0o755)
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_logins_su_and_sudo_become_alerts(self):
        a = self.start_agent(os.path.join(self.folder, "auth.log"))
        done = subprocess.run(["unshare", "-m", "-n", sys.executable, SANDBOX, self.folder, self.log_file],
                              capture_output=True, text=True, timeout=240)
        with open(self.log_file, errors="replace") as f:
            logged = f.read()
        self.assertEqual(0, done.returncode, done.stdout + done.stderr + logged)
        # The alerts in id order, each the first row not taken yet that
        # matches; rows of other lines (sessions closed, limits) may come
        # between them.
        end = time.monotonic() + 30
        rows, found = [], None
        while found is None and time.monotonic() < end:
            time.sleep(0.5)
            rows = self.fetch(last=0, count=1000)[1]
            found = self.match(rows)
        # The agent's events say why rows are missing (a full disk: 6012).
        events = [l for l in a.stderr().splitlines() if re.search(r"\b(6011|6012|8100|8101)\||!3010!", l)]
        self.assertIsNotNone(found, "alerts missing\nrows:\n%s\nlog:\n%s\nagent events:\n%s" % (
            "\n".join("%s %s" % (r["ruleId"], r["log"]) for r in rows), logged, "\n".join(events)))
        host = socket.gethostname().split(".")[0]
        for (rule, manager, level, _, src, srcuser, dstuser), r in zip(ALERTS, found):
            with self.subTest(rule=rule, log=r["log"]):
                self.assertEqual((str(manager), str(level)), (r["logInspectionRuleId"], r["level"]))
                self.assertEqual((src, srcuser, dstuser), (r["sourceIP"], r["sourceUser"], r["destinationUser"]))
                self.assertEqual((host, self.log_file), (r["hostname"], r["location"]))
                self.assertIn(r["log"], r["fullLog"].split("\n")[0], "rsyslogd's line")
        err = a.stderr()
        for text in ("8100|", "8101|", "Lequar id does not map", "!3010!"):
            self.assertNotIn(text, err)

    @staticmethod
    def match(rows):
        """The rows of ALERTS in order, or None while one is missing."""
        found, at = [], 0
        for rule, _, _, pattern, _, _, _ in ALERTS:
            while at < len(rows) and not (rows[at]["ruleId"] == str(rule) and re.search(pattern, rows[at]["log"])):
                at += 1
            if at == len(rows):
                return None
            found.append(rows[at])
            at += 1
        return found


if __name__ == "__main__":
    ct.BINARY = sys.argv[1]
    unittest.main(argv=[sys.argv[0], sys.argv[2]], verbosity=2)
