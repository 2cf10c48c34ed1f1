"""The real qv_agent's stored log-inspection rows read back by a manager
session (`cmd` type 14): the rows of each line form, then the fetch's
paging, its count limits, its time window and its purge.

Run: fetch_test.py <qv_agent binary> <TestCase>
"""

import sys
import time
import unittest

import li_agent as li
from li_agent import ct, rows_ids

# (line, engine rule, manager rule, level, source address, source user, destination user)
STORY = [
    ("Dec 27 10:00:01 deb12 sshd[7]: Failed password for invalid user admin from 192.0.2.7 port 50001 ssh2",
     210001, 100, 5, "192.0.2.7", "", "admin"),
    ("Dec 27 10:00:02 deb12 sshd[7]: Failed password for root from 192.0.2.7 port 50002 ssh2",
     210001, 100, 5, "192.0.2.7", "", "root"),
    ("Dec 27 10:00:03 deb12 sshd[7]: Failed password for root from 192.0.2.7 port 50003 ssh2",
     210005, 100, 10, "192.0.2.7", "", "root"),
    ("2026-12-27T10:00:04.000001+00:00 deb12 sshd[8]: Accepted password for alice from 192.0.2.9 port 50030 ssh2",
     210006, 100, 8, "192.0.2.9", "", "alice"),
    ("Dec 27 10:00:05 deb12 su[9]: FAILED SU (to root) alice on pts/1", 210201, 101, 5, "", "alice", "root"),
    ("Dec 27 10:00:06 deb12 sudo[10]:    bob : user NOT in sudoers ; TTY=pts/2 ; PWD=/home/bob ; USER=root ; "
     "COMMAND=/usr/bin/id", 210303, 102, 8, "", "bob", "root"),
]


class Fetch(li.LogInspectionAgent):
    def test_stored_alerts_are_read_back_by_the_manager(self):
        a = self.start_agent()
        self.assertEqual(("0", []), self.fetch(last=0, count=100), "nothing stored yet")
        before_ms = int(time.time() * 1000) - 1000
        self.append(l[0] for l in STORY)
        rows = self.wait_rows(len(STORY))
        self.assertEqual(len(STORY), len(rows))
        ids = rows_ids(rows)
        self.assertEqual(sorted(ids), ids, "in id order")
        for (line, rid, mid, level, src, srcuser, dstuser), r in zip(STORY, rows):
            with self.subTest(line=line):
                self.assertEqual((str(rid), str(mid), str(level)),
                                 (r["ruleId"], r["logInspectionRuleId"], r["level"]))
                self.assertEqual((src, srcuser, dstuser), (r["sourceIP"], r["sourceUser"], r["destinationUser"]))
                self.assertEqual(("deb12", self.log_file), (r["hostname"], r["location"]))
                self.assertEqual(line.split(": ", 1)[1], r["log"])
                self.assertTrue(r["fullLog"].startswith(line), r["fullLog"])
                self.assertGreaterEqual(int(r["recorded"]), before_ms, "milliseconds of the event's time")
        # The correlated alert carries the failures it counted, newest first.
        self.assertEqual("\n".join([STORY[2][0], STORY[1][0]]), rows[2]["fullLog"])
        self.assertEqual("sshd: repeated authentication failures from one address", rows[2]["description"])

        now_ms = int(time.time() * 1000) + 60000
        cases = [
            # (what, request, indexes of the rows answered)
            ("after a last id", dict(last=ids[3], count=100), [4, 5]),
            ("at most maxCount, the oldest first", dict(last=ids[0], count=2), [1, 2]),
            ("maxCount 0 gives one row", dict(last=0, count=0), [0]),
            ("no maxCount gives one row", dict(last=ids[1]), [2]),
            ("a time window gives its newest rows", dict(count=2, since=before_ms, until=now_ms), [4, 5]),
            ("a window and a last id", dict(last=ids[4], count=100, since=before_ms), [5]),
            ("a window before the rows", dict(count=100, since=1000, until=before_ms - 60000), []),
        ]
        for what, request, expected in cases:
            with self.subTest(what):
                status, got = self.fetch(**request)
                self.assertEqual("0", status)
                self.assertEqual([ids[i] for i in expected], rows_ids(got))
        # Fetching hands rows out without removing them; a last id more than
        # 2000 ahead purges the rows 2000 and more behind it.
        self.assertEqual(ids, rows_ids(self.fetch(last=0, count=100)[1]))
        status, got = self.fetch(last=ids[2] + 2000, count=100)
        self.assertEqual(("0", []), (status, got))
        self.assertEqual(ids[3:], rows_ids(self.fetch(last=0, count=100)[1]))
        # New alerts go on from the last id.
        self.append([STORY[4][0]])
        rows = self.wait_rows(len(ids) - 2)
        self.assertEqual(("210201", True), (rows[-1]["ruleId"], int(rows[-1]["logInspectionEventId"]) > ids[-1]))
        err = a.stderr()
        for text in ("8100|", "8101|", "Lequar id does not map", "!3010!"):
            self.assertNotIn(text, err)


if __name__ == "__main__":
    ct.BINARY = sys.argv[1]
    unittest.main(argv=[sys.argv[0], sys.argv[2]], verbosity=2)
