"""The network of `make run`: three namespaces of its own, nothing in the
host's namespace but the moment a veth pair is made and moved.

    client (c0 10.240.0.1) == c1  wire  p1 == (p0 10.240.0.2) protected

qva_filter runs in `wire` as the bump between c1 (network side) and p1
(host side); p0 carries c1's link address, as the host interface of a
driver that sits on it.
"""

import ctypes
import os
import subprocess
import threading

CLIENT, WIRE, PROTECTED = "qvrun-client", "qvrun-wire", "qvrun-protected"
NAMES = (CLIENT, WIRE, PROTECTED)
# Temporary names in the host's namespace until each end is moved.
LINKS = ("qvrunc0", "qvrunc1", "qvrunp0", "qvrunp1")
CLIENT_IP, PROTECTED_IP = "10.240.0.1", "10.240.0.2"
NET_IF, HOST_IF = "c1", "p1"  # the wire's interfaces
CLONE_NEWNET = 0x40000000


def use_prefix(prefix):
    """Names of their own (the CI test's run beside a user's), from a prefix
    of at most 12 characters."""
    global CLIENT, WIRE, PROTECTED, NAMES, LINKS
    CLIENT, WIRE, PROTECTED = prefix + "-client", prefix + "-wire", prefix + "-protected"
    NAMES = (CLIENT, WIRE, PROTECTED)
    LINKS = tuple(prefix + end for end in ("c0", "c1", "p0", "p1"))


def ip(*args, check=True):
    return subprocess.run(["ip"] + list(args), check=check, capture_output=True, text=True)


def existing():
    out = ip("netns", "list", check=False).stdout
    names = {line.split()[0] for line in out.splitlines() if line.strip()}
    return [n for n in NAMES if n in names]


def pids(name):
    out = ip("netns", "pids", name, check=False).stdout
    return [int(p) for p in out.split() if p.isdigit()]


def supported():
    """None when namespaces and veth pairs can be made, else the reason."""
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        return "network namespaces cannot be created here"
    probe = "qvrun-probe"
    ip("netns", "del", probe, check=False)
    try:
        if ip("netns", "add", probe, check=False).returncode != 0:
            return "named network namespaces cannot be created here (ip netns add)"
        if ip("-n", probe, "link", "add", "v0", "type", "veth", "peer", "name", "v1", check=False).returncode:
            return "veth pairs cannot be created here"
    finally:
        ip("netns", "del", probe, check=False)
    return None


def remove():
    for name in existing():
        ip("netns", "del", name, check=False)
    for link in LINKS:
        ip("link", "del", link, check=False)


def create():
    cmds = [["netns", "add", n] for n in NAMES] + [
        ["link", "add", LINKS[0], "type", "veth", "peer", "name", LINKS[1]],
        ["link", "add", LINKS[2], "type", "veth", "peer", "name", LINKS[3]],
        ["link", "set", LINKS[0], "netns", CLIENT, "name", "c0"],
        ["link", "set", LINKS[1], "netns", WIRE, "name", NET_IF],
        ["link", "set", LINKS[2], "netns", PROTECTED, "name", "p0"],
        ["link", "set", LINKS[3], "netns", WIRE, "name", HOST_IF],
        ["-n", CLIENT, "addr", "add", CLIENT_IP + "/24", "dev", "c0"],
        ["-n", PROTECTED, "addr", "add", PROTECTED_IP + "/24", "dev", "p0"],
    ]
    for args in cmds:
        ip(*args)
    mac = ip("-n", WIRE, "-o", "link", "show", NET_IF).stdout.split("link/ether ")[1].split()[0]
    ip("-n", PROTECTED, "link", "set", "dev", "p0", "address", mac)
    for ns, dev in ((CLIENT, "c0"), (CLIENT, "lo"), (WIRE, NET_IF), (WIRE, HOST_IF), (PROTECTED, "p0"),
                    (PROTECTED, "lo")):
        ip("-n", ns, "link", "set", dev, "up")


def command(name, args):
    """`args` run inside namespace `name`."""
    return ["ip", "netns", "exec", name] + list(args)


def call_in(name, fn):
    """fn() on a thread that entered namespace `name`; sockets it makes stay
    in that namespace. Its result, or the exception it raised."""
    result = {}

    def enter():
        try:
            fd = os.open("/run/netns/" + name, os.O_RDONLY)
            try:
                if ctypes.CDLL(None, use_errno=True).setns(fd, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns " + name)
            finally:
                os.close(fd)
            result["value"] = fn()
        except Exception as e:  # handed to the caller
            result["error"] = e

    t = threading.Thread(target=enter)
    t.start()
    t.join()
    if "error" in result:
        raise result["error"]
    return result["value"]
