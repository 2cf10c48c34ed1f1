"""The traffic of `make run`: a small server in the protected namespace and a
generator in the client namespace that prints one line per attempt.

    traffic.py serve                 TCP 7001 and 7002 answer "ok\\n" to a line,
                                     8080 answers any HTTP request with 200
    traffic.py generate HOST         the attempts below, one verdict line each;
                                     the exit status is the number of attempts
                                     whose verdict is not the expected one
"""

import socket
import sys
import threading

LITERAL = "qvsecret7716"  # the payload rule's literal (samples/policy/payload-rules.txt)

# (what, port, bytes sent, expected verdicts)
ATTEMPTS = [
    ("TCP to the denied port (firewall rule 5001)", 7001, b"hello\n", ("dropped",)),
    ("TCP to the other port", 7002, b"hello\n", ("passed",)),
    ("HTTP request, clean", 8080, b"GET /index.html HTTP/1.1\r\nHost: demo\r\nX-Token: public\r\n\r\n",
     ("passed",)),
    # The payload engine drops the request; the driver may reset the connection as well.
    ("HTTP request holding the literal (payload rule 6001)", 8080,
     ("GET /index.html HTTP/1.1\r\nHost: demo\r\nX-Token: %s\r\n\r\n" % LITERAL).encode(), ("dropped", "reset")),
]
# Below the first SYN retransmission (1 s), so a dropped connection sends one SYN.
CONNECT_SECONDS = 0.8
ANSWER_SECONDS = 2.0


def answer(conn, http):
    conn.settimeout(5)
    data = b""
    end = b"\r\n\r\n" if http else b"\n"
    try:
        while end not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n" if http else b"ok\n")
    except OSError:
        pass
    finally:
        conn.close()


def listen(port, http):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.listen(16)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=answer, args=(conn, http), daemon=True).start()


def serve():
    threads = [threading.Thread(target=listen, args=(p, p == 8080), daemon=True) for p in (7001, 7002, 8080)]
    for t in threads:
        t.start()
    print("ready", flush=True)
    for t in threads:
        t.join()


def attempt(host, port, data):
    """"passed" when the server's answer came back, "reset" when the
    connection was reset, else "dropped"."""
    try:
        s = socket.create_connection((host, port), CONNECT_SECONDS)
    except ConnectionResetError:
        return "reset"
    except OSError:
        return "dropped"
    try:
        s.settimeout(ANSWER_SECONDS)
        s.sendall(data)
        return "passed" if s.recv(4096) else "dropped"
    except ConnectionResetError:
        return "reset"
    except OSError:
        return "dropped"
    finally:
        s.close()


def generate(host):
    wrong = 0
    for what, port, data, expected in ATTEMPTS:
        verdict = attempt(host, port, data)
        wrong += verdict not in expected
        print("traffic: %-52s %-7s (expected %s)" % (what, verdict, " or ".join(expected)), flush=True)
    return wrong


if __name__ == "__main__":
    if sys.argv[1:2] == ["serve"]:
        serve()
    elif sys.argv[1:2] == ["generate"] and len(sys.argv) == 3:
        sys.exit(generate(sys.argv[2]))
    else:
        sys.exit(__doc__)
