"""`make run`: the whole system on one machine, along the road of one
configuration. See the README's `make run` paragraph.

    scenario.py BUILD_DIR RUN_DIR [--ci] [--prefix NAME] [--policy DIR]

--ci stops after the summary and exits 1 when a count differs from the
expected one; --prefix names the namespaces (default qvrun); --policy takes
the policy from another folder laid out like samples/policy/. Exit status 77:
this machine cannot run it (not root, no network namespaces).
"""

import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import time

import demo_manager
import identity
import namespaces as ns
import policy
import summary

HERE = os.path.dirname(os.path.abspath(__file__))
AGENT_NAME = "qv_agent"
SYSLOG_PORT = 5514  # the policy's syslog setting
CANNOT_RUN = 77
STOP_SECONDS = 20  # for the agent to end after SIGTERM


class Failed(Exception):
    """The run cannot go on: the message names what did not come up."""


class Interrupted(Exception):
    pass


def say(text):
    print(text, flush=True)


def interrupted(signum, _frame):
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, signal.SIG_IGN)  # a second Ctrl-C does not cut the stop short
    raise Interrupted(signal.Signals(signum).name)


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except (OSError, IndexError):
        return False


class Run:
    def __init__(self, build, run_dir, ci, sample=policy.SAMPLE):
        self.build, self.run, self.ci, self.sample = build, run_dir, ci, sample
        self.bin = os.path.join(build, "bin")
        self.agent_dir = os.path.join(run_dir, "agent")
        self.pid_file = os.path.join(run_dir, AGENT_NAME + ".pid")
        self.procs = []  # (name, Popen) in start order
        self.manager = None
        self.started = time.monotonic()
        self.first_verdict = None
        self.made_network = False
        self.summarized = False
        self.agent = None  # the pid of the agent this run started
        self.env = dict(os.environ, QV_AGENT_PID_DIR=run_dir,
                        QVA_FINGERPRINT_FILE=os.path.join(run_dir, "fingerprint.key"))

    # --- steps -----------------------------------------------------------

    def clear_leftovers(self):
        if os.path.exists(self.pid_file):
            with open(self.pid_file) as f:
                text = f.read().strip()
            pid = int(text) if text.isdigit() else 0
            if pid and alive(pid) and process_name(pid) == AGENT_NAME:
                raise Failed("%s names a running qv_agent (pid %d): stop it first (kill %d)"
                             % (self.pid_file, pid, pid))
            os.remove(self.pid_file)
            say("removed the stale pid file %s" % self.pid_file)
        for name in ns.existing():
            for pid in ns.pids(name):
                if alive(pid) and process_name(pid) == AGENT_NAME:
                    raise Failed("namespace %s holds a running qv_agent (pid %d): another run is in progress "
                                 "(stop it, or give this one --prefix)" % (name, pid))
        for name in ns.existing():
            for pid in ns.pids(name):
                if alive(pid):
                    say("stopping %s (pid %d), left in namespace %s by an earlier run" % (process_name(pid), pid,
                                                                                         name))
                    os.kill(pid, signal.SIGKILL)
        if ns.existing():
            say("removing the namespaces of an earlier run: " + " ".join(ns.existing()))
        ns.remove()
        # The traffic event files of an earlier run (the agent's /var/log).
        shutil.rmtree(os.path.join(self.run, "log"), ignore_errors=True)

    def make_network(self):
        self.made_network = True
        ns.create()
        say("namespaces: %s (%s) -- %s (qva_filter --wire %s,%s) -- %s (%s)"
            % (ns.CLIENT, ns.CLIENT_IP, ns.WIRE, ns.NET_IF, ns.HOST_IF, ns.PROTECTED, ns.PROTECTED_IP))

    def start(self, name, args, **kw):
        log = open(os.path.join(self.run, name + ".log"), "ab")
        proc = subprocess.Popen(args, stdout=kw.pop("stdout", log), stderr=log, start_new_session=True,
                                env=self.env, **kw)
        log.close()
        self.procs.append((name, proc))
        return proc

    def wait_ready_line(self, name, proc, seconds=10):
        ready, _, _ = select.select([proc.stdout], [], [], seconds)
        if not ready or proc.stdout.readline().strip() != b"ready":
            raise Failed("%s did not come up within %d s (see %s/%s.log)" % (name, seconds, self.run, name))

    def start_wire(self):
        dev = os.path.join(self.run, "qva")
        os.makedirs(dev, exist_ok=True)
        control = os.path.join(dev, "qva")
        if os.path.exists(control):
            os.remove(control)
        proc = self.start("qva_filter", ns.command(ns.WIRE, [
            os.path.join(self.bin, "qva_filter"), "--foreground", "--dev-dir", dev,
            "--wire", "%s,%s" % (ns.NET_IF, ns.HOST_IF)]))
        end = time.monotonic() + 10
        while not os.path.exists(control):
            if proc.poll() is not None or time.monotonic() > end:
                raise Failed("qva_filter did not come up within 10 s (see %s/qva_filter.log)" % self.run)
            time.sleep(0.05)
        say("qva_filter: the wire runs, devices in %s" % dev)

    def start_servers(self):
        receiver = self.start("syslog_receiver", ns.command(ns.PROTECTED, [
            sys.executable, os.path.join(HERE, "syslog_receiver.py"), str(SYSLOG_PORT), self.syslog_file]),
            stdout=subprocess.PIPE)
        self.wait_ready_line("syslog_receiver", receiver)
        server = self.start("traffic_server", ns.command(ns.PROTECTED, [
            sys.executable, os.path.join(HERE, "traffic.py"), "serve"]), stdout=subprocess.PIPE)
        self.wait_ready_line("traffic_server", server)
        say("syslog receiver on 127.0.0.1:%d and the traffic server (7001, 7002, 8080) run in %s"
            % (SYSLOG_PORT, ns.PROTECTED))

    def prepare_folders(self):
        for sub in ("watched", "inspected"):
            os.makedirs(os.path.join(self.run, sub), exist_ok=True)
        with open(os.path.join(self.run, summary.WATCHED_FILE), "w") as f:
            f.write("the integrity rule watches this file\n")
        open(os.path.join(self.run, "inspected", "auth.log"), "w").close()
        self.syslog_file = os.path.join(self.run, "syslog.txt")
        open(self.syslog_file, "w").close()

    def sign_policy(self):
        self.cert, self.key = identity.ensure(self.run, say)
        signed = policy.sign_into_run_dir(self.run, self.sample, say)
        with open(signed) as f:
            self.signed = f.read()
        say("signed %s with the demo identity: %s" % (self.sample, signed))

    def start_manager(self):
        self.manager = ns.call_in(ns.PROTECTED, lambda: demo_manager.DemoManager(
            self.cert, self.key, self.signed, say))
        say("manager peer listens on 127.0.0.1:%d in %s" % (demo_manager.PORT, ns.PROTECTED))

    def start_agent(self):
        os.makedirs(self.agent_dir, mode=0o700, exist_ok=True)
        ini = os.path.join(self.agent_dir, AGENT_NAME + ".ini")
        device = "DriverDevice=%s/qva/qva" % self.run
        lines = open(ini).read().splitlines() if os.path.exists(ini) else []
        lines = [l for l in lines if not l.startswith("DriverDevice=")] + [device]
        with open(ini, "w") as f:
            f.write("\n".join(lines) + "\n")
        # Without -d the agent forks, calls setsid and writes its pid file;
        # qvc is found beside it.
        # Its event files go to /var/log/qv_agent as on an installed host:
        # in a mount namespace of its own that is run/log.
        logs = os.path.join(self.run, "log")
        os.makedirs(logs, mode=0o700, exist_ok=True)
        starter = self.start("qv_agent_start", ns.command(ns.PROTECTED, [
            "unshare", "-m", "--propagation", "private", "sh", "-c", 'mount --bind "$0" /var/log && exec "$@"',
            logs, os.path.join(self.bin, AGENT_NAME), "-w", self.agent_dir]))
        end = time.monotonic() + 30
        while self.agent_pid() is None:
            if time.monotonic() > end or (starter.poll() not in (None, 0)):
                raise Failed("qv_agent did not come up within 30 s (no pid file %s; exit %s)"
                             % (self.pid_file, starter.poll()))
            time.sleep(0.1)
        self.agent = self.agent_pid()
        say("qv_agent runs in %s as pid %d (pid file %s, working directory %s)"
            % (ns.PROTECTED, self.agent, self.pid_file, self.agent_dir))

    def agent_pid(self):
        try:
            with open(self.pid_file) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return None
        return pid if alive(pid) else None

    def control(self, *args):
        command = ns.command(ns.PROTECTED, [os.path.join(self.bin, "qva_control"), "-c",
                                            os.path.join(self.agent_dir, AGENT_NAME + ".crt"),
                                            "-g", "https://127.0.0.1:4118/"] + list(args))
        say("$ qva_control " + " ".join(args))
        proc = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=90,
                              start_new_session=True)
        for line in (proc.stdout + proc.stderr).splitlines():
            if line.strip():
                say("  " + line)
        return proc.returncode

    def activate(self):
        if os.path.exists(os.path.join(self.agent_dir, AGENT_NAME + "_qvm.crt")):
            say("the agent was activated by an earlier run: resetting it first")
            if self.control("-r") != 0:
                raise Failed("qva_control -r did not reset the agent")
        self.manager.expect_activation()
        if self.control("-a", "qvm://127.0.0.1:%d/" % demo_manager.PORT) != 0:
            raise Failed("qva_control -a did not activate the agent")
        if not self.manager.wait(lambda: self.manager.seen.policy_status is not None, 30):
            raise Failed("the manager peer got no activation session within 30 s: %s"
                         % "; ".join(self.manager.seen.errors))
        status, text = self.manager.seen.policy_status
        if status == "0":
            say("policy: accepted by the agent (cmd type 5 status 0)")
            return True
        say("policy: REFUSED by the agent (cmd type 5 status %s): %s" % (status, text))
        return False

    def wait_image(self):
        codes = self.manager.codes
        if not self.manager.wait(lambda: "2000" in codes() or "2085" in codes(), 30):
            raise Failed("the agent reported no loaded image (event 2000) within 30 s")
        if "2085" in codes():
            say("policy: the compiler refused the rules (agent event 2085); no image was loaded")
            return False
        image = os.path.join(self.agent_dir, "config.bin")
        size = os.path.getsize(image) if os.path.exists(image) else 0
        say("policy: applied, %s (%d bytes) loaded into qva_filter (agent event 2000)" % (image, size))
        return True

    def refused(self):
        status = self.manager.seen.policy_status
        return (status is not None and status[0] != "0") or "2085" in self.manager.codes()

    def traffic(self):
        proc = subprocess.Popen(ns.command(ns.CLIENT, [sys.executable, os.path.join(HERE, "traffic.py"), "generate",
                                                       ns.PROTECTED_IP]),
                                stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.procs.append(("traffic_generator", proc))
        lines = 0
        for line in proc.stdout:
            if self.first_verdict is None:
                self.first_verdict = time.monotonic()
            lines += 1
            say(line.rstrip())
        self.manager.seen.verdicts = lines - proc.wait()  # its exit status counts the unexpected ones

    def integrity_and_log_inspection(self):
        codes = self.manager.codes
        if not self.manager.wait(lambda: "8000" in codes() or "8001" in codes(), 60):
            raise Failed("the integrity baseline did not complete (agent event 8000/8001) within 60 s")
        with open(os.path.join(self.run, summary.WATCHED_FILE), "a") as f:
            f.write("changed by make run\n")
        say("integrity: changed %s/%s" % (self.run, summary.WATCHED_FILE))
        self.control("--scanForChanges")
        if not self.manager.wait(lambda: "8102" in codes(), 30):
            raise Failed("log inspection did not start (agent event 8102) within 30 s")
        time.sleep(1)  # the collector opens the file at its start
        line = "%s protected su[4242]: FAILED SU (to root) demo on pts/0\n" % time.strftime("%b %d %H:%M:%S")
        with open(os.path.join(self.run, "inspected", "auth.log"), "a") as f:
            f.write(line)
        say("log inspection: appended to %s/inspected/auth.log: %s" % (self.run, line.strip()))

    def summarize(self):
        seen = self.manager.seen

        def fresh():
            self.manager.wait_fetch_after(10)
            with open(self.syslog_file, "rb") as f:
                seen.syslog_lines = f.read().count(b"\n")
            return summary.complete(seen, self.run)

        # A refused policy brings nothing more; else wait for what is missing.
        end = time.monotonic() + (0 if self.refused() else 30)
        while not fresh() and time.monotonic() < end:
            pass
        to_verdict = None
        if self.first_verdict is not None and seen.policy_sent is not None:
            to_verdict = self.first_verdict - seen.policy_sent
        table = summary.rows(seen, self.run)
        self.summarized = True
        say(summary.render(table, to_verdict, time.monotonic() - self.started))
        for error in seen.errors:
            say("manager peer: " + error)
        return not summary.missing(table)

    # --- the whole run ---------------------------------------------------

    def scenario(self):
        self.clear_leftovers()
        self.make_network()
        self.prepare_folders()
        self.sign_policy()
        self.start_wire()
        self.start_servers()
        self.start_manager()
        self.start_agent()
        if self.activate() and self.wait_image():
            self.traffic()
            self.integrity_and_log_inspection()
        return self.summarize()

    def stop(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, signal.SIG_IGN)
        say("stopping")
        self.stop_agent()
        if self.manager:
            self.manager.close()
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    say("%s did not end within 10 s after SIGTERM: killed" % name)
                    proc.kill()
                    proc.wait()
        if self.made_network:
            ns.remove()
        say("stopped: no process, namespace or pid file of this run is left")

    def stop_agent(self):
        """The agent this run started, by the pid in its pid file (the
        daemon's own; an agent that ended and left the file behind leaves
        the file to be removed)."""
        if self.agent is None:
            return
        pid = self.agent_pid() or self.agent
        if not alive(pid) or process_name(pid) != AGENT_NAME:
            if os.path.exists(self.pid_file):
                os.remove(self.pid_file)
            return
        os.kill(pid, signal.SIGTERM)
        end = time.monotonic() + STOP_SECONDS
        while alive(pid) and time.monotonic() < end:
            time.sleep(0.1)
        if alive(pid):
            say("qv_agent (pid %d) did not end within %d s after SIGTERM: killed" % (pid, STOP_SECONDS))
            os.kill(pid, signal.SIGKILL)
            while alive(pid):
                time.sleep(0.05)
        if os.path.exists(self.pid_file):
            os.remove(self.pid_file)
        say("qv_agent stopped")


def cannot_run():
    if os.geteuid() != 0:
        return "it needs root (it creates network namespaces and runs the agent as root)"
    return ns.supported()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("run")
    parser.add_argument("--ci", action="store_true")
    parser.add_argument("--prefix", default="qvrun")
    parser.add_argument("--policy", default=policy.SAMPLE)
    args = parser.parse_args()
    if len(args.prefix) > 12 or not args.prefix.isalnum():
        parser.error("--prefix: at most 12 letters and digits")
    ns.use_prefix(args.prefix)
    reason = cannot_run()
    if reason:
        say("make run: %s; nothing was started" % reason)
        return CANNOT_RUN
    os.makedirs(args.run, mode=0o700, exist_ok=True)
    run_dir = os.path.realpath(args.run)
    os.chmod(run_dir, 0o700)
    run = Run(os.path.realpath(args.build), run_dir, args.ci, os.path.realpath(args.policy))
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, interrupted)
    status = 1
    try:
        status = 0 if run.scenario() else 1
        if not args.ci:
            say("the system keeps running; Ctrl-C stops it")
            while True:
                time.sleep(3600)
    except Failed as e:
        say("make run: " + str(e))
    except subprocess.CalledProcessError as e:
        err = e.stderr or ""
        err = err.decode("utf-8", "replace") if isinstance(err, bytes) else err
        say("make run: %s failed: %s" % (" ".join(e.cmd), err.strip()))
    except Interrupted as e:
        say("make run: %s" % e)
        if not run.summarized:
            status = 130
    finally:
        run.stop()
    return status


if __name__ == "__main__":
    sys.exit(main())
