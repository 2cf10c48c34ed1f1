#!/usr/bin/env python3
"""The file scanner beside aide on one tree, in one run (wall time, warm
cache): `aide --init` and `aide --check` of the unchanged tree with one and
with four workers, then bench_agent_integrity_files on the same tree (the
SHA-256 limit, the baseline with and without digests, the scan for changes
of the unchanged tree). aide monitors p+i+n+u+g+s+m+c+ftype+sha256, the
agent's file set the same attributes.

Run: aide_peer.py <bench_agent_integrity_files> [tree]
Without a tree, a copy of /usr/include and /usr/lib/x86_64-linux-gnu up to
16,763 files or 292 MB is made in a temporary folder (the bench's own tree).
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

MAX_FILES = 16763
MAX_BYTES = 292 * 1000 * 1000
RUNS = 3


def copy_tree(root):
    """The bench's tree: regular files depth first, until the limits."""
    count, size = 0, 0

    def collect(folder):
        nonlocal count, size
        try:
            names = os.listdir(folder)
        except OSError:
            return
        subdirs = []
        for name in names:
            path = os.path.join(folder, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            if stat.S_ISDIR(st.st_mode):
                subdirs.append(path)
            elif stat.S_ISREG(st.st_mode) and count < MAX_FILES and size + st.st_size <= MAX_BYTES:
                target = root + path
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(path, target)
                count += 1
                size += st.st_size
        for sub in subdirs:
            collect(sub)

    collect("/usr/include")
    collect("/usr/lib/x86_64-linux-gnu")
    return count, size


def aide_configuration(folder, tree, workers):
    path = os.path.join(folder, "aide-%d.conf" % workers)
    with open(path, "w") as f:
        f.write("database_in=file:%s/aide.db\n"
                "database_out=file:%s/aide.db.new\n"
                "num_workers=%d\n"
                "report_url=stdout\n"
                "Watched = p+i+n+u+g+s+m+c+ftype+sha256\n"
                "%s Watched\n" % (folder, folder, workers, tree))
    return path


def best_of(command, runs=RUNS, after=None):
    """The shortest wall time of `runs` runs of `command` (ms)."""
    best = None
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = (time.monotonic() - start) * 1000
        if after:
            after()
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    if len(sys.argv) < 2 or not shutil.which("aide"):
        sys.exit("usage: aide_peer.py <bench_agent_integrity_files> [tree]  (needs aide: scripts/install-deps.sh)")
    bench = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="qva-aidebench-")
    try:
        tree = sys.argv[2] if len(sys.argv) > 2 else os.path.join(folder, "tree")
        if len(sys.argv) <= 2:
            count, size = copy_tree(tree)
            print("tree: %d files, %.0f MB" % (count, size / 1e6))
        rows = []
        for workers in (1, 4):
            conf = aide_configuration(folder, tree, workers)
            keep = lambda: os.replace(os.path.join(folder, "aide.db.new"), os.path.join(folder, "aide.db"))  # noqa
            rows.append(("aide --init, %d worker%s" % (workers, "s" if workers > 1 else ""),
                         best_of(["aide", "--config=" + conf, "--init"], after=keep)))
            rows.append(("aide --check, %d worker%s" % (workers, "s" if workers > 1 else ""),
                         best_of(["aide", "--config=" + conf, "--check"])))
        out = subprocess.run([bench, "--benchmark_filter=Sha256Limit|FileBaseline|ScanForChangesUnchanged"],
                             env=dict(os.environ, QVA_BENCH_TREE=tree), capture_output=True, text=True,
                             check=True).stdout
        for line in out.splitlines():
            m = re.match(r"BM_(\S+?)/(?:iterations|real_time)\S*\s+([\d.]+) ms", line)
            if m:
                rows.append(("agent " + m.group(1), float(m.group(2))))
        times = dict(rows)
        for name, ms in rows:
            print("%-40s %9.0f ms" % (name, ms))
        ours = times.get("agent FileBaseline/1")
        if ours:
            for peer in ("aide --init, 1 worker", "aide --init, 4 workers", "agent Sha256Limit"):
                print("baseline / %-29s %9.2f" % (peer, ours / times[peer]))
        check = times.get("agent ScanForChangesUnchanged")
        if check:
            for peer in ("aide --check, 1 worker", "aide --check, 4 workers"):
                print("scan for changes / %-21s %9.2f" % (peer, check / times[peer]))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
