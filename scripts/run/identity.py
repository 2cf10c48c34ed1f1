"""The demo manager identity of `make run`: a self-signed RSA certificate
and its key in <run folder>/identity/, made on the first run. It is for
`make run` and the tests only; no key is shipped in the tree.
"""

import os
import subprocess
import sys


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


if __name__ == "__main__":
    ensure(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "run"))
