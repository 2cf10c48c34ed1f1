"""The sample policy of samples/policy/ as the manager sends it.

policy.xml is the SecurityConfiguration with two kinds of place holders:
@RUN_DIR@ (the run folder, an absolute path) and @BASE64:<file>@ (the
Base64 text of that file of the same folder, after its own @RUN_DIR@ is
replaced), so that the rule texts stay readable beside it.

    policy.py RUN_DIR [SAMPLE_DIR]   signs the policy with the demo identity
                                     into RUN_DIR/policy.signed
"""

import base64
import os
import re
import subprocess
import sys
import tempfile

import identity

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "samples", "policy")


def expand(run_dir, sample_dir=SAMPLE):
    """The policy XML for a run folder."""
    def read(name):
        with open(os.path.join(sample_dir, name)) as f:
            return f.read().replace("@RUN_DIR@", run_dir)

    def encoded(match):
        return base64.b64encode(read(match.group(1)).encode()).decode()

    return re.sub(r"@BASE64:([A-Za-z0-9._-]+)@", encoded, read("policy.xml"))


def sign(xml, cert, key):
    """<SignedSecurityConfiguration> holding PKCS#7 SignedData over `xml`."""
    with tempfile.NamedTemporaryFile("w", suffix=".xml") as src:
        src.write(xml)
        src.flush()
        der = subprocess.run(["openssl", "cms", "-sign", "-binary", "-nodetach", "-md", "sha256", "-in", src.name,
                              "-signer", cert, "-inkey", key, "-outform", "DER"],
                             check=True, capture_output=True).stdout
    return "<SignedSecurityConfiguration>\n%s</SignedSecurityConfiguration>\n" % base64.encodebytes(der).decode()


def signed_content(signed, cert):
    """The content of a signed document when its signature verifies
    against `cert`, else None."""
    body = re.search(r"<SignedSecurityConfiguration>(.*)</SignedSecurityConfiguration>", signed, re.S)
    if not body:
        return None
    der = base64.b64decode(body.group(1))
    proc = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-CAfile", cert,
                           "-purpose", "any"], input=der, capture_output=True)
    return proc.stdout.decode() if proc.returncode == 0 else None


def sign_into_run_dir(run_dir, sample_dir=SAMPLE, say=print):
    """Signs the policy with the demo identity (made when missing) into
    RUN_DIR/policy.signed; its path."""
    cert, key = identity.ensure(run_dir, say)
    out = os.path.join(run_dir, "policy.signed")
    with open(out, "w") as f:
        f.write(sign(expand(run_dir, sample_dir), cert, key))
    return out


if __name__ == "__main__":
    run = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    print("signed %s" % sign_into_run_dir(run, sys.argv[2] if len(sys.argv) > 2 else SAMPLE))
