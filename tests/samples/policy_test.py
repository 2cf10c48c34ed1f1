"""The shipped sample policy (samples/policy/) against a fresh identity: the
signed document verifies and carries exactly the expanded policy, and the
real qv_agent (test mode) takes it as `cmd` type 5, writes its rule
document and compiles it with qvc without errors.

Run: policy_test.py <qv_agent> <qvc>
"""

import os
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "scripts", "run"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "agent", "listen"))
import identity  # noqa: E402
import manager_peer as mp  # noqa: E402
import policy  # noqa: E402

AGENT = QVC = None


class SamplePolicy(unittest.TestCase):
    def setUp(self):
        self.run_dir = tempfile.mkdtemp(prefix="qvsample")
        self.addCleanup(shutil.rmtree, self.run_dir, True)
        said = []
        self.cert, self.key = identity.ensure(self.run_dir, said.append)
        self.assertEqual(1, len(said), "a new identity is announced")
        folder = os.path.dirname(self.cert)
        for path, mode in ((folder, 0o700), (self.cert, 0o600), (self.key, 0o600)):
            self.assertEqual(mode, os.stat(path).st_mode & 0o777, path)
        self.xml = policy.expand(self.run_dir)
        self.signed = policy.sign(self.xml, self.cert, self.key)

    def test_signed_document_carries_exactly_the_policy(self):
        self.assertNotIn("@", self.xml, "every place holder is replaced")
        root = ET.fromstring(self.xml)
        self.assertEqual("SecurityConfiguration", root.tag)
        self.assertEqual(self.xml, policy.signed_content(self.signed, self.cert))
        other, _ = identity.ensure(tempfile.mkdtemp(dir=self.run_dir), lambda _: None)
        self.assertIsNone(policy.signed_content(self.signed, other), "another identity does not verify it")

    def test_agent_compiles_it_without_errors(self):
        a = mp.Agent(AGENT, trace="Appl Cmd")
        self.addCleanup(a.cleanup)
        shutil.copy(QVC, os.path.join(a.tmp, "bin", "qvc"))  # beside the agent
        a.start()  # first start: credentials and databases
        a.stop()
        with open(self.cert) as f:
            a.write("_qvm.crt", f.read())
        a.start()
        s = mp.Session(a.port, cert=self.cert, key=self.key, timeout=60)
        body = '<MessageRequest><Request type="5" reference="p">%s</Request></MessageRequest>' % self.signed
        reply = s.request("POST", "/cmd", body=body.encode())
        s.close()
        self.assertEqual(200, reply.status)
        response = ET.fromstring(reply.body)[0]
        self.assertEqual(("0", ""), (response.get("status"), response.get("statusText")), a.stderr()[-3000:])
        self.assertTrue(os.path.exists(os.path.join(a.work, "config.bin")), "the compiled image")
        self.assertNotIn("2085|", a.stderr(), "the compiler's errors")


if __name__ == "__main__":
    AGENT, QVC = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
