"""The syslog receiver of `make run`: takes UDP datagrams on 127.0.0.1:PORT
(in the protected namespace, where the policy's syslog setting points) and
appends each as one line to FILE.

    syslog_receiver.py PORT FILE
"""

import socket
import sys


def main(port, path):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    print("ready", flush=True)
    with open(path, "ab") as out:
        while True:
            data, _ = s.recvfrom(65535)
            out.write(data.rstrip(b"\n").replace(b"\n", b" ") + b"\n")
            out.flush()


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2])
