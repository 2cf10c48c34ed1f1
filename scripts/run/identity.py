"""The demo manager identity of `make run`: a self-signed RSA certificate
and its key in <run folder>/identity/, made on the first run. It is for
`make run` and the tests only; no key is shipped in the tree.
"""

import os
import subprocess
import sys
import tempfile


def paths(run_dir):
    folder = os.path.join(run_dir, "identity")
    return os.path.join(folder, "manager.crt"), os.path.join(folder, "manager.key")


def ensure(run_dir, say=print):
    """(certificate, key) paths; made owner-only when missing."""
    cert, key = paths(run_dir)
    if os.path.exists(cert) and os.path.exists(key):
        return cert, key
    folder = os.path.dirname(cert)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    old = os.umask(0o077)
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=qva demo manager", "-days", "3650", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
    finally:
        os.umask(old)
    say("made the demo manager identity in %s (owner-only; demo identity for `make run` and the tests only)"
        % folder)
    return cert, key


def issue_agent_credentials(cert, key):
    """A new agent certificate issued by the identity, and its key: the PEM
    text the manager installs with SetAgentCredentials. The key exists on
    disk only in an owner-only folder while it is made."""
    with tempfile.TemporaryDirectory() as folder:
        agent_key, request, agent_cert = (os.path.join(folder, n) for n in ("agent.key", "agent.csr", "agent.crt"))
        subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=qva demo agent",
                        "-keyout", agent_key, "-out", request], check=True, capture_output=True)
        subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", cert, "-CAkey", key, "-CAcreateserial",
                        "-days", "3650", "-out", agent_cert], check=True, capture_output=True)
        with open(agent_cert) as c, open(agent_key) as k:
            return c.read() + k.read()


if __name__ == "__main__":
    ensure(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "run"))
