"""Round trips of `cmd` type 5 on the agent, against openssl cms -verify of
the same signed documents (the signature check alone).

Run: config_update_bench.py <qv_agent binary> <qvc binary> [rounds]
"""

import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "agent",
                                "listen"))
import manager_peer as mp  # noqa: E402


def policy(rules, heartbeat):
    """A configuration with `rules` packet filters assigned to every interface."""
    filters = "".join('<PacketFilter id="%d" name="r%d" filterAction="2" packetDirection="1" protocol="6">'
                      '<DestInfo ports="%d"/></PacketFilter>' % (1000 + k, k, 1024 + k) for k in range(rules))
    assign = "".join('<PacketFilterAssignment filterId="%d" allInterfaces="true"/>' % (1000 + k)
                     for k in range(rules))
    return ('<SecurityConfiguration><PacketFilters>%s</PacketFilters><SecurityProfile>%s</SecurityProfile>'
            '<AgentConfiguration heartbeatSeconds="%d"/></SecurityConfiguration>' % (filters, assign, heartbeat))


# The configuration thread keeps 2 s between two kernel updates; rounds
# start after that pause so that it is not measured.
THROTTLE_SECONDS = 2.2


def cmd_round_trip(session, signed):
    body = ('<MessageRequest><Request type="5" reference="b">%s</Request></MessageRequest>' % signed).encode()
    start = time.monotonic()
    r = session.request("POST", "/cmd", body=body)
    elapsed = time.monotonic() - start
    assert r is not None and r.status == 200 and b'status="0"' in r.body, r
    return elapsed


def verify_seconds(tmp, signed, cert):
    der = os.path.join(tmp, "signed.der")
    text = signed.split(">", 1)[1].rsplit("<", 1)[0]
    with open(der, "wb") as f:
        f.write(base64.b64decode(text))
    start = time.monotonic()
    subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", der, "-noverify",
                    "-certfile", cert, "-out", os.devnull], check=True, capture_output=True)
    return time.monotonic() - start


def main():
    binary, qvc = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with tempfile.TemporaryDirectory() as tmp:
        pki = mp.Pki(tmp)
        cert, key = pki.make("manager")
        agent = mp.Agent(binary, trace="Appl")
        shutil.copy(qvc, os.path.join(agent.tmp, "bin", "qvc"))  # the agent runs the compiler beside it
        agent.start()
        agent.stop()
        agent.write("_qvm.crt", open(cert).read())
        agent.write(".config", pki.signed_configuration(policy(0, 600), cert, key))
        agent.start()
        session = mp.Session(agent.port, cert=cert, key=key)
        session.tls.settimeout(150)  # type 5 waits up to 120 s for the configuration thread
        print("%-26s %12s %12s %8s" % ("cmd type 5, best of %d" % rounds, "qv_agent ms", "cms -verify", "ratio"))
        try:
            for rules in (0, 100, 1000):
                agent_best = verify_best = float("inf")
                for k in range(rounds):
                    # A new heartbeat each round, so every document differs.
                    signed = pki.signed_configuration(policy(rules, 601 + k), cert, key)
                    time.sleep(THROTTLE_SECONDS)
                    agent_best = min(agent_best, cmd_round_trip(session, signed))
                    verify_best = min(verify_best, verify_seconds(tmp, signed, cert))
                print("%-26s %12.1f %12.1f %8.1f" % ("%d rules" % rules, agent_best * 1000, verify_best * 1000,
                                                     agent_best / verify_best))
        except AssertionError:
            print(agent.stderr()[-4000:])
            raise
        finally:
            session.close()
            agent.stop()
            agent.cleanup()


if __name__ == "__main__":
    main()
