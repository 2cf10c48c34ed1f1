"""Handshakes per second on the agent's listen port against openssl s_server
with the same key and certificate, and requests per second on one session.

Run: listen_bench.py <qv_agent binary> [seconds per measure]
"""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "agent",
                                "listen"))
import manager_peer as mp  # noqa: E402


def s_time(port, seconds, proto, cipher, cert=None, key=None):
    args = ["openssl", "s_time", "-connect", "127.0.0.1:%d" % port, "-new", "-time", str(seconds), proto]
    if cert:
        args += ["-cert", cert, "-key", key]
    if cipher:
        args += ["-cipher", cipher]
    out = subprocess.run(args, capture_output=True, text=True).stdout
    # Wall time: "<n> connections in <t> real seconds".
    m = re.search(r"(\d+) connections in (\d+) real seconds", out)
    return int(m.group(1)) / float(m.group(2)) if m and int(m.group(2)) > 0 else 0.0


def requests_per_second(port, seconds):
    s = mp.Session(port)
    count = 0
    end = time.monotonic() + seconds
    start = time.monotonic()
    while time.monotonic() < end:
        r = s.request("GET", "/GetHostInfo")
        assert r is not None and r.status == 200
        count += 1
    s.close()
    return count / (time.monotonic() - start)


def main():
    binary = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as tmp:
        cert, key = mp.Pki(tmp).make("agent", "Agent bench")
        agent = mp.Agent(binary, trace="Appl")
        agent.write(".crt", open(cert).read() + open(key).read())
        agent.start()
        port = mp.free_port()
        # The agent asks for a client certificate (optional before
        # activation); so does the peer server.
        server = subprocess.Popen(["openssl", "s_server", "-quiet", "-accept", str(port), "-cert", cert, "-key", key,
                                   "-cipher", "AES256-SHA:AES128-SHA", "-verify", "1", "-www"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        try:
            print("%-28s %12s %12s %8s" % ("new handshakes per second", "qv_agent", "s_server", "ratio"))
            # Local sessions (the agent's own certificate): an anonymous one
            # also writes event 4003 to the event log, whose cost is the
            # database's, not the handshake's.
            for name, proto, cipher in [("TLS 1.2 AES128-SHA", "-tls1_2", "AES128-SHA"), ("TLS 1.3", "-tls1_3", None)]:
                ours = s_time(agent.port, seconds, proto, cipher, cert, key)
                peer = s_time(port, seconds, proto, cipher, cert, key)
                print("%-28s %12.1f %12.1f %8.2f" % (name, ours, peer, ours / peer if peer else 0.0))
            print("%-28s %12.1f" % ("GetHostInfo per second", requests_per_second(agent.port, seconds)))
        finally:
            server.terminate()
            server.wait()
            agent.cleanup()


if __name__ == "__main__":
    main()
