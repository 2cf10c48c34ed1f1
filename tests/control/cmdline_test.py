#!/usr/bin/env python3
"""qva_control's command line, run as the real binary in a scratch directory.

Each case gives the arguments, the exit status, whether the parser's usage
text appears and a text that standard error must hold. A command line that
passes validation goes on to the TLS set-up, which the stand-in credentials
file fails (and the agent URL names a closed loopback port besides), so an
accepted line ends with the connection message and status 1.
"""
import os
import shutil
import subprocess
import sys
import tempfile

USAGE = "Usage: qva_control"
NO_AGENT = "Unable to connect to the agent on the local machine."
KEYWORD = "Keywords may only contain alphanumeric ASCII characters."
FORMAT = "Invalid format for data to send to Manager. Use keyword:value."
CLOSED = "https://127.0.0.1:1/"

# (arguments after "-c creds.crt -g CLOSED", exit status, usage shown, stderr text)
WITH_CREDENTIALS = [
    # The command count.
    ([], 255, True, None),
    (["-r", "-m"], 255, True, None),
    (["-x", "", "-u", "user:pw"], 255, True, None),
    (["--buildBaseline", "--scanForChanges"], 255, True, None),
    (["-r"], 1, False, NO_AGENT),
    (["--buildBaseline"], 1, False, NO_AGENT),
    (["--scanForChanges"], 1, False, NO_AGENT),
    (["-b"], 1, False, NO_AGENT),
    (["-d"], 1, False, NO_AGENT),
    (["-m"], 1, False, NO_AGENT),
    # Undeclared options: no help switch, no exec without the library.
    (["-h"], 255, True, "Unknown option 'h'"),
    (["--help"], 255, True, None),
    (["-v", "-r"], 255, True, None),
    (["-e", "script.lua"], 255, True, None),
    (["-t", "x", "-r"], 255, True, None),
    # Activate URLs.
    (["-a", "qvm://127.0.0.1/"], 1, False, NO_AGENT),
    (["-a", "qvm://127.0.0.1:4120/"], 1, False, NO_AGENT),
    (["-a", "QVM://manager.example:4999/"], 1, False, NO_AGENT),
    (["-a", "https://127.0.0.1/"], 255, True, None),
    (["-a", "127.0.0.1"], 255, True, None),
    (["-a", "qvm://[::1/"], 255, False, None),
    (["-a", "qvm://host:70000/"], 255, False, None),
    (["-g", "https://[::1/", "-r"], 255, False, None),
    # Harden and restore.
    (["-H", "0"], 1, False, NO_AGENT),
    (["-H", "1"], 1, False, NO_AGENT),
    (["-H", "2"], 255, True, None),
    (["-H", "-1"], 255, True, None),
    (["-R", "quarantined.bin", "-H", "2"], 1, False, NO_AGENT),
    # Proxy and its account.
    (["-x", ""], 1, False, NO_AGENT),
    (["--proxy="], 1, False, NO_AGENT),
    (["-x", "qvm_proxy://proxy.example:3128/"], 1, False, NO_AGENT),
    (["-x", "QVM_PROXY://proxy.example:3128/"], 1, False, NO_AGENT),
    (["-x", "qvm_proxy://proxy.example/"], 255, True, None),
    (["-x", "http://proxy.example:3128/"], 255, True, None),
    (["-u", "user:password"], 1, False, NO_AGENT),
    # Retries: a negative count is refused.
    (["-t", "3", "-r"], 1, False, NO_AGENT),
    (["-t", "-1", "-r"], 255, True, None),
    # Keyword parameters.
    (["-m", "site:berlin"], 1, False, NO_AGENT),
    (["-m", ":empty-keyword"], 1, False, NO_AGENT),
    (["-m", "site:berlin", "site:paris"], 1, False, NO_AGENT),
    (["-m", "site-id:7"], 255, False, KEYWORD),
    (["-r", "Ort:Köln", "Straße:1"], 255, False, KEYWORD),
    (["-m", "site"], 255, False, FORMAT),
    (["-m", "site:a\r\nX-Injected: 1"], 255, False, "control characters"),
]

# Cases that need the script library beside the working directory.
WITH_SCRIPTS = [
    (["-e", "script.lua"], 1, False, NO_AGENT),
    (["-e", "script.lua", "first", "second", "k:v"], 1, False, NO_AGENT),
    (["-e", "script.lua", "bad-key:v"], 255, False, KEYWORD),
    (["-e", "missing.lua"], 255, False, "Unable to read file missing.lua"),
    (["-e", "script.lua", "-r"], 255, True, None),
    # Numbered keywords belong to exec only, not to script support.
    (["-r", "site"], 255, False, FORMAT),
]


def run(binary, cwd, args, user=None):
    command = [binary] + args
    if user is not None:
        command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user,
                   "--clear-groups", "--"] + command
    proc = subprocess.run(command, cwd=cwd, capture_output=True, timeout=30)
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


def check(binary, cwd, args, status, usage, text, failures, user=None):
    code, out, err = run(binary, cwd, args, user)
    both = out + err
    problems = []
    if code != status:
        problems.append("exit %d, expected %d" % (code, status))
    if (USAGE in both) != usage:
        problems.append("usage %s" % ("missing" if usage else "unexpected"))
    if text is not None and text not in err:
        problems.append("stderr lacks %r" % text)
    if problems:
        failures.append("%r: %s\n  stdout: %r\n  stderr: %r" % (args, "; ".join(problems), out, err))


def main():
    binary = os.path.abspath(sys.argv[1])
    failures = []
    scratch = tempfile.mkdtemp(prefix="qva_control_")
    try:
        os.chmod(scratch, 0o755)
        creds = os.path.join(scratch, "creds.crt")
        with open(creds, "w") as f:
            f.write("not used before the connection\n")
        with open(os.path.join(scratch, "script.lua"), "w") as f:
            f.write("return 0\n")
        base = ["-c", "creds.crt", "-g", CLOSED]

        for args, status, usage, text in WITH_CREDENTIALS:
            check(binary, scratch, base + args, status, usage, text, failures)

        # The credentials path: missing ones are named as entered, the
        # default included.
        check(binary, scratch, ["-c", "./sub/../none.crt", "-g", CLOSED, "-r"], 255, False,
              "The credentials file './sub/../none.crt' does not exist or cannot be accessed.", failures)
        if not os.path.exists("/var/opt/qv_agent/qv_agent.crt"):
            check(binary, scratch, ["-g", CLOSED, "-r"], 255, False,
                  "'/var/opt/qv_agent/qv_agent.crt' does not exist", failures)

        library = os.path.join(scratch, "libLuaScript.so")
        with open(library, "w") as f:
            f.write("")
        os.chmod(library, 0o644)  # present but not executable: still no exec option
        check(binary, scratch, base + ["-e", "script.lua"], 255, True, None, failures)
        os.chmod(library, 0o755)
        for args, status, usage, text in WITH_SCRIPTS:
            check(binary, scratch, base + args, status, usage, text, failures)

        # Unreadable credentials need a user that file modes bind.
        if os.geteuid() == 0 and shutil.which("setpriv"):
            locked = os.path.join(scratch, "locked.crt")
            shutil.copy(creds, locked)
            os.chmod(locked, 0o000)
            check(binary, scratch, ["-c", locked, "-g", CLOSED, "-r"], 255, False,
                  "This application requires administrative privileges on the local machine.",
                  failures, user=65534)
        elif os.geteuid() != 0:
            locked = os.path.join(scratch, "locked.crt")
            shutil.copy(creds, locked)
            os.chmod(locked, 0o000)
            check(binary, scratch, ["-c", locked, "-g", CLOSED, "-r"], 255, False,
                  "This application requires administrative privileges on the local machine.", failures)
    finally:
        shutil.rmtree(scratch)

    for failure in failures:
        print("FAIL", failure)
    if failures:
        return 1
    print("all %d command-line cases passed" % (len(WITH_CREDENTIALS) + len(WITH_SCRIPTS) + 4))
    return 0


if __name__ == "__main__":
    sys.exit(main())
