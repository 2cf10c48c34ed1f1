"""Real logins, su and sudo, logged by Debian's rsyslogd into one file.

Run as root inside new mount and network namespaces (the test starts it
with `unshare -m -n`): auth_sandbox.py <folder> <log file>

Nothing of the host changes: the mounts below are private to the
namespaces and end with them. /dev is a tmpfs holding the device nodes the
programs use and rsyslogd's /dev/log; /run, /var/log (wtmp, btmp, lastlog)
and /var/lib/sudo are empty tmpfs; /etc/passwd, /etc/shadow, /etc/group and
/etc/sudoers are copies in <folder> with two test users. sshd listens on
the namespace's own loopback with host keys and a configuration of its own.

What runs, in order (passwords are typed at a pty's prompt):
  ssh as an unknown user, twice a wrong password for USER_A, then the right
  one; su from USER_A to USER_B with a wrong password, then the right one;
  sudo by USER_A (not in sudoers) and by USER_B (allowed /usr/bin/id).
"""

import os
import pty
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

USER_A, USER_B = "qvlia", "qvlib"
UID_A, UID_B = 64101, 64102
# Made afresh for each run: the accounts live only in the namespaces. Each
# begins with "-", as a random one may, so that every run shows a password
# that a program would take for an option.
PASSWORD = "-" + secrets.token_urlsafe(12)
WRONG = "-" + secrets.token_urlsafe(12)
UNKNOWN_USER = "qvli_nobody"
SSH_PORT = 2222
DEVICES = ("null", "zero", "full", "random", "urandom", "tty")


def run(*args, **kw):
    subprocess.run(args, check=True, **kw)


def private_dev(folder):
    """A tmpfs /dev with the host's device nodes bound in and a pts
    instance of its own."""
    dev = os.path.join(folder, "dev")
    os.makedirs(dev)
    run("mount", "-t", "tmpfs", "-o", "mode=755", "qvli-dev", dev)
    for name in DEVICES:
        open(os.path.join(dev, name), "w").close()
        run("mount", "--bind", "/dev/" + name, os.path.join(dev, name))
    os.makedirs(os.path.join(dev, "pts"))
    run("mount", "-t", "devpts", "-o", "newinstance,ptmxmode=0666,mode=620", "qvli-pts", os.path.join(dev, "pts"))
    os.symlink("pts/ptmx", os.path.join(dev, "ptmx"))
    os.symlink("/proc/self/fd", os.path.join(dev, "fd"))
    run("mount", "--move", dev, "/dev")


def private_copy(folder, path, text, mode, group="root"):
    copy = os.path.join(folder, os.path.basename(path))
    with open(copy, "w") as f:
        f.write(text)
    shutil.chown(copy, "root", group)
    os.chmod(copy, mode)
    run("mount", "--bind", copy, path)


def password_hash():
    # On standard input: a password that starts with "-" would be read as an option.
    return subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=PASSWORD + "\n", check=True,
                          capture_output=True, text=True).stdout.strip()


def private_accounts(folder):
    homes = {u: os.path.join(folder, "home", u) for u in (USER_A, USER_B)}
    with open("/etc/passwd") as f:
        passwd = f.read()
    with open("/etc/shadow") as f:
        shadow = f.read()
    with open("/etc/group") as f:
        group = f.read()
    hashed = password_hash()
    for user, uid in ((USER_A, UID_A), (USER_B, UID_B)):
        passwd += "%s:x:%d:%d::%s:/bin/sh\n" % (user, uid, uid, homes[user])
        shadow += "%s:%s:20000:0:99999:7:::\n" % (user, hashed)
        group += "%s:x:%d:\n" % (user, uid)
    private_copy(folder, "/etc/passwd", passwd, 0o644)
    private_copy(folder, "/etc/group", group, 0o644)
    private_copy(folder, "/etc/shadow", shadow, 0o640, "shadow")
    private_copy(folder, "/etc/sudoers", "Defaults !lecture\nroot ALL=(ALL:ALL) ALL\n%s ALL=(root) /usr/bin/id\n"
                 % USER_B, 0o440)
    for user, uid in ((USER_A, UID_A), (USER_B, UID_B)):
        os.makedirs(homes[user])
        os.chown(homes[user], uid, uid)


def start_rsyslogd(folder, log_file):
    conf = os.path.join(folder, "rsyslog.conf")
    with open(conf, "w") as f:
        # At its stop rsyslogd gives up what it has not written after the
        # main queue's shutdown time-out (1.5 s by default), which a loaded
        # machine can pass: the last program's lines were lost.
        f.write('global(workDirectory="%s")\n'
                'main_queue(queue.timeoutShutdown="15000")\n'
                'module(load="imuxsock" SysSock.Name="/dev/log")\n'
                'auth,authpriv.* action(type="omfile" file="%s")\n' % (folder, log_file))
    proc = subprocess.Popen(["/usr/sbin/rsyslogd", "-n", "-f", conf, "-i", os.path.join(folder, "rsyslogd.pid")],
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "rsyslogd.out"), "w"))
    wait(lambda: os.path.exists("/dev/log"), "rsyslogd's /dev/log")
    return proc


def logged(log_file, text):
    with open(log_file, errors="replace") as f:
        return text in f.read()


def start_sshd(folder, log_file):
    key = os.path.join(folder, "ssh_host_ed25519_key")
    run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key)
    conf = os.path.join(folder, "sshd_config")
    with open(conf, "w") as f:
        f.write("ListenAddress 127.0.0.1\nPort %d\nHostKey %s\nPidFile %s\nUsePAM yes\n"
                "PasswordAuthentication yes\nKbdInteractiveAuthentication no\nPubkeyAuthentication no\n"
                "PermitRootLogin no\nAuthorizedKeysFile none\nUseDNS no\nSyslogFacility AUTH\nLogLevel INFO\n"
                % (SSH_PORT, key, os.path.join(folder, "sshd.pid")))
    os.makedirs("/run/sshd", mode=0o755)
    proc = subprocess.Popen(["/usr/sbin/sshd", "-D", "-f", conf], stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(folder, "sshd.out"), "w"))
    wait(lambda: logged(log_file, "Server listening on 127.0.0.1 port %d" % SSH_PORT), "sshd on loopback")
    return proc


def wait(ready, what, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if ready():
            return
        time.sleep(0.05)
    raise RuntimeError("no " + what)


def in_pty(uid, argv, password, home, seconds=30.0):
    """Runs argv as uid on a new pty and types `password` at each prompt;
    its exit status."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
            os.chdir(home)
            os.execve(argv[0], argv, {"PATH": "/usr/bin:/bin", "HOME": home, "LANG": "C"})
        finally:
            os._exit(127)
    seen = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
        # "Password: " (su) or "[sudo] password for <user>: ".
        if b"password" in seen.lower() and seen.rstrip().endswith(b":"):
            os.write(fd, password.encode() + b"\n")
            seen = b""
    os.close(fd)
    for _ in range(20):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)  # hung at a prompt it did not show
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def ssh(folder, user, password):
    fd, askpass = tempfile.mkstemp(dir=folder, prefix="askpass")
    with os.fdopen(fd, "w") as f:
        f.write("#!/bin/sh\necho '%s'\n" % password)
    os.chmod(askpass, 0o755)
    env = {"PATH": "/usr/bin:/bin", "SSH_ASKPASS": askpass, "SSH_ASKPASS_REQUIRE": "force",
           "HOME": os.path.join(folder, "home", USER_A)}
    return subprocess.run(["setpriv", "--reuid", str(UID_A), "--regid", str(UID_A), "--clear-groups",
                           "ssh", "-F", "/dev/null", "-p", str(SSH_PORT), "-o", "StrictHostKeyChecking=no",
                           "-o", "UserKnownHostsFile=/dev/null", "-o", "PreferredAuthentications=password",
                           "-o", "NumberOfPasswordPrompts=1", "-o", "BatchMode=no", "-l", user, "127.0.0.1", "true"],
                          env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60).returncode


def main(folder, log_file):
    run("mount", "--make-rprivate", "/")
    run("ip", "link", "set", "lo", "up")
    for path in ("/run", "/var/log", "/var/lib/sudo"):
        if os.path.isdir(path):
            run("mount", "-t", "tmpfs", "-o", "mode=755", "qvli-" + path.strip("/").replace("/", "-"), path)
    private_dev(folder)
    private_accounts(folder)
    home_a = os.path.join(folder, "home", USER_A)
    home_b = os.path.join(folder, "home", USER_B)
    daemons = []
    try:
        daemons.append(start_rsyslogd(folder, log_file))
        daemons.append(start_sshd(folder, log_file))
        results = [
            ("ssh unknown user", ssh(folder, UNKNOWN_USER, WRONG), 255),
            ("ssh wrong password", ssh(folder, USER_A, WRONG), 255),
            ("ssh wrong password", ssh(folder, USER_A, WRONG), 255),
            ("ssh login", ssh(folder, USER_A, PASSWORD), None),
            ("su wrong password", in_pty(UID_A, ["/usr/bin/su", USER_B, "-c", "true"], WRONG, home_a), 1),
            ("su", in_pty(UID_A, ["/usr/bin/su", USER_B, "-c", "true"], PASSWORD, home_a), 0),
            ("sudo not in sudoers", in_pty(UID_A, ["/usr/bin/sudo", "/usr/bin/id"], PASSWORD, home_a), 1),
            ("sudo", in_pty(UID_B, ["/usr/bin/sudo", "/usr/bin/id"], PASSWORD, home_b), 0),
        ]
    finally:
        # sshd first, so that rsyslogd writes all it logged.
        for proc in reversed(daemons):
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    failed = [(what, got, want) for what, got, want in results if want is not None and got != want]
    for what, got, want in results:
        print("%s: exit %d" % (what, got))
    if failed:
        print("unexpected exits: %s" % failed)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
