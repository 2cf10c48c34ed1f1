"""GetLogData lines per second over 8 x 1 MiB rotated traffic event files,
with the time the read-back holds the log reader (the whole call: the read
holds the logger's processing lock), and the build time of a diagnostic
package with LOGS, PCAP and DRVR.

Run: diagnostic_bench.py <qv_agent binary>
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "agent", "listen"))
import manager_peer as mp  # noqa: E402

MIB = 1048576


def event_line(n, seconds):
    date = time.strftime("%Y/%m/%d, %H:%M:%S, ", time.gmtime(seconds))
    us = str(seconds * 1000000)
    return "%sf, 10.0.%d.%d, 192.168.1.%d, %d, 443, TCP, rule %d, 1, %s, %s\n" % (
        date, n % 250, n % 200, n % 100, 1024 + n % 60000, n % 97, us, us)


def write_traffic(path, size, start, step=0):
    """Event lines up to `size` bytes; returns the number of lines."""
    lines = 0
    with open(path, "w") as f:
        written = 0
        while written < size:
            line = event_line(lines, start + (lines * step if step else 0))
            f.write(line)
            written += len(line)
            lines += 1
    return lines


def activated(pki, tmp, ini_extra=""):
    mgr = pki.make("manager")
    a = mp.Agent(sys.argv[1], trace="Appl", ini_extra=ini_extra)
    try:
        a.start()
    finally:
        a.stop()
    with open(mgr[0]) as f:
        a.write("_qvm.crt", f.read())
    xml = "<SecurityConfiguration><AgentConfiguration/></SecurityConfiguration>"
    a.write(".config", pki.signed_configuration(xml, mgr[0], mgr[1]))
    return a, mgr


def log_data(pki, tmp):
    a, mgr = activated(pki, tmp)
    log = os.path.join(a.work, "log")
    os.makedirs(log, exist_ok=True)
    now = int(time.time()) - 8 * 3600
    total = 0
    for i, name in enumerate(["qva_mpnp.7", "qva_mpnp.6", "qva_mpnp.5", "qva_mpnp.4", "qva_mpnp.3", "qva_mpnp.2",
                              "qva_mpnp.1", "qva_mpnp"]):
        total += write_traffic(os.path.join(log, name), MIB, now + i * 3600)
    try:
        a.start()
        best, r = measure_log_data(a, mgr)
    finally:
        a.cleanup()
    print("GetLogData: %d lines in 8 files; newest 5000 sent (status %d)" % (total, r.status))
    print("  %.0f lines read per second; the call (the reader held) took %.3f s" % (total / best, best))


def measure_log_data(a, mgr):
    s = mp.Session(a.port, cert=mgr[0], key=mgr[1])
    best = None
    for _ in range(3):
        t0 = time.monotonic()
        r = s.request("GET", "/GetLogData?start=-86400")
        elapsed = time.monotonic() - t0
        best = elapsed if best is None else min(best, elapsed)
    s.close()
    return best, r


def package(pki, tmp):
    qva_filter = os.path.join(os.path.dirname(sys.argv[1]), "qva_filter")
    dev = os.path.join(tmp, "dev")
    daemon = None
    ini = ""
    if os.path.exists(qva_filter):
        daemon = subprocess.Popen([qva_filter, "--foreground", "--dev-dir", dev], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        while not os.path.exists(os.path.join(dev, "qva")):
            time.sleep(0.05)
        ini = "DriverDevice=%s\n" % os.path.join(dev, "qva")
    a, mgr = activated(pki, tmp, ini)
    shutil.copy(os.path.join(os.path.dirname(sys.argv[1]), "qvc"), os.path.join(a.tmp, "bin", "qvc"))
    log = os.path.join(a.work, "log")
    os.makedirs(log, exist_ok=True)
    write_traffic(os.path.join(log, "qva_mpnp"), 100 * 1000 * 1000, int(time.time()) - 3600)
    with open(os.path.join(log, "qva_pcap"), "wb") as f:
        f.write(random.randbytes(10 * 1000 * 1000))
    # Outside test mode the logs are in /var/log/<name>: a tmpfs only the
    # agent sees, filled with the same files.
    mounts = "mount -t tmpfs -o size=512m tmpfs /var/log && mkdir -p /var/log/%s && cp %s/* /var/log/%s/" % (
        a.name, log, a.name)
    try:
        a.start(testmode=daemon is None, mounts="" if daemon is None else mounts)
        elapsed, size, names = measure_package(a, mgr)
    finally:
        a.cleanup()
        if daemon:
            daemon.terminate()
            daemon.wait()
    print("Package with LOGS (100 MB traffic file), PCAP (10 MB) and DRVR%s:" %
          ("" if daemon else " (no qva_filter: test mode)"))
    print("  built in %.2f s, %.1f MB, entries: %s" % (elapsed, size / 1e6, " ".join(n for n in names if "qva_" in n)))


def measure_package(a, mgr):
    s = mp.Session(a.port, cert=mgr[0], key=mgr[1])
    body = ('<MessageRequest><Request type="10" reference="b"><CreateDiagnostic sizeLimit="268435456" '
            'items="LOGS,PCAP,DRVR"/></Request></MessageRequest>').encode()
    t0 = time.monotonic()
    token = ET.fromstring(s.request("POST", "/cmd", body=body).body)[0][0].get("token")
    zip_path = os.path.join(a.work, "diag", token + ".zip")
    while not os.path.exists(zip_path):
        time.sleep(0.01)
    elapsed = time.monotonic() - t0
    names = subprocess.run(["unzip", "-Z1", zip_path], capture_output=True, text=True).stdout.split()
    size = os.path.getsize(zip_path)
    s.close()
    return elapsed, size, names


def main():
    with tempfile.TemporaryDirectory(prefix="qvdiagbench") as tmp:
        pki = mp.Pki(tmp)
        log_data(pki, tmp)
        package(pki, tmp)


if __name__ == "__main__":
    main()
