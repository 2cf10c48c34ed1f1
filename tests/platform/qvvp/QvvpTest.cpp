// qvvp starts nginx and the upload FastCGI service detached and returns
// once nginx runs; uploads are refused and their body files removed.
#include "process.h"
#include "tempdir.h"
#include "testnginx.h"
#include "udlrepo.h"
#include "files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qva::test::ReadFile;
using qva::test::RunCommand;
using qva::test::TempDir;
using qva::test::WriteFile;

pid_t PidIn(const std::string& path)
{
    return static_cast<pid_t>(atol(ReadFile(path).c_str()));
}

// Alive and not a zombie (the processes outlive the launcher that forked
// them, and whoever inherits them may reap late).
bool Running(pid_t pid)
{
    if (pid <= 1 || kill(pid, 0) != 0)
        return false;
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

bool Gone(pid_t pid)
{
    for (int i = 0; i < 100 && Running(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !Running(pid);
}

int FilesIn(const std::string& dir)
{
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

class Qvvp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (access(qva::test::kNginxProgram, X_OK) != 0)
            GTEST_SKIP() << "needs Debian's nginx (scripts/install-deps.sh)";
        chmod(dir.path().c_str(), 0711); // the worker runs unprivileged and needs the search bit
        relay = dir.file("relay");
        root = relay + "/udl";
        for (const std::string& d : {relay, relay + "/logs", root, root + "/upload"})
            mkdir(d.c_str(), 0711);
        WriteFile(root + "/hello.txt", "hello");
        chmod((root + "/hello.txt").c_str(), 0644);
        port = qva::test::HeldLoopbackPortPair();
        fastcgi = port + 1;
        std::string out;
        ASSERT_EQ(0, RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Qorvane Relay' -keyout '" +
                                    relay + "/qv_relay.key' -out '" + relay + "/qv_relay.pem' 2>&1",
                                out));
        WriteConfiguration("");
    }
    void TearDown() override
    {
        // nginx's master ends its worker on SIGTERM.
        for (const std::string& file : {relay + "/nginx.pid", relay + "/qvvp-fastcgi.pid"}) {
            const pid_t pid = PidIn(file);
            if (Running(pid))
                kill(pid, SIGTERM);
            if (!Gone(pid))
                kill(pid, SIGKILL);
        }
    }
    void WriteConfiguration(const std::string& extra)
    {
        WriteFile(relay + "/nginx.conf",
                  "daemon                off;\nworker_processes      1;\nerror_log            \"" + relay +
                      "/logs/error.log\";\npid                  \"" + relay + "/nginx.pid\";\n" + extra +
                      "events { worker_connections 64; }\nhttp {\n access_log off;\n ssl_certificate \"" + relay +
                      "/qv_relay.pem\";\n ssl_certificate_key \"" + relay + "/qv_relay.key\";\n server {\n"
                      "  listen 127.0.0.1:" + std::to_string(port) + " ssl;\n  root \"" + root + "/\";\n"
                      "  location /data/ {\n    client_body_in_file_only on;\n    client_body_temp_path \"" + root +
                      "/upload/\";\n    fastcgi_pass localhost:" + std::to_string(fastcgi) + ";\n"
                      "    fastcgi_param CONTENT_FILE $request_body_file;\n  }\n }\n}\n");
    }
    int Launch(std::string& out, const std::string& nginx = qva::test::kNginxProgram)
    {
        // RunCommand reads the output until its end: a descriptor left to
        // the detached processes would keep it waiting.
        return RunCommand(std::string("'") + QVVP_PROGRAM + "' 127.0.0.1:" + std::to_string(fastcgi) + " '" + root +
                              "' '" + nginx + "' -p '" + relay + "/' -c '" + relay + "/nginx.conf' 2>&1",
                          out);
    }
    std::string Curl(const std::string& arguments)
    {
        std::string out;
        RunCommand("curl -sk --max-time 10 " + arguments + " 2>&1", out);
        return out;
    }
    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }

    TempDir dir;
    std::string relay, root;
    int port = 0, fastcgi = 0;
};

TEST_F(Qvvp, StartsDetachedServesFilesAndRefusesUploads)
{
    WriteFile(root + "/upload/0000000001", "left by an earlier run");
    std::string out;
    ASSERT_EQ(0, Launch(out)) << out << ReadFile(relay + "/logs/error.log");
    const pid_t nginx = PidIn(relay + "/nginx.pid");
    const pid_t service = PidIn(relay + "/qvvp-fastcgi.pid");
    EXPECT_TRUE(Running(nginx));
    EXPECT_TRUE(Running(service));
    EXPECT_EQ(getsid(nginx), nginx) << "nginx leads a session of its own";

    EXPECT_EQ("hello", Curl("'" + Url("/hello.txt") + "'"));
    EXPECT_EQ("403", Curl("-o /dev/null -w '%{http_code}' --data-binary 'a body' '" + Url("/data/x") + "'"));
    EXPECT_EQ(0, FilesIn(root + "/upload")) << "the service removes body files, old and new";

    // A second start replaces the service of the first.
    kill(nginx, SIGTERM);
    ASSERT_TRUE(Gone(nginx));
    ASSERT_EQ(0, Launch(out)) << out;
    EXPECT_TRUE(Gone(service));
    const pid_t second = PidIn(relay + "/qvvp-fastcgi.pid");
    EXPECT_NE(service, second);
    EXPECT_TRUE(Running(second));
    EXPECT_EQ("403", Curl("-o /dev/null -w '%{http_code}' --data-binary 'b' '" + Url("/data/y") + "'"));
}

// nginx's master writes its pid file before it blocks its signals, and a
// reload signalled in between is never acted on: the launch returns once
// the master has started its worker. The stand-in starts its worker a
// second after its pid file, with no other process of its own before.
TEST_F(Qvvp, ReturnsOnceNginxHasStartedItsWorker)
{
    const std::string slow = dir.file("slow-nginx");
    WriteFile(slow, "#!/usr/bin/env python3\nimport os, signal, subprocess, time\n"
                    "signal.signal(signal.SIGTERM, lambda *_: os._exit(0))\n"
                    "with open('" + relay + "/nginx.pid', 'w') as f:\n    f.write('%d\\n' % os.getpid())\n"
                    "time.sleep(1)\nworker = subprocess.Popen(['sleep', '60'])\n"
                    "signal.signal(signal.SIGTERM, lambda *_: (worker.kill(), os._exit(0)))\nworker.wait()\n");
    chmod(slow.c_str(), 0755);
    std::string out;
    ASSERT_EQ(0, Launch(out, slow)) << out;
    const pid_t nginx = PidIn(relay + "/nginx.pid");
    const std::string n = std::to_string(nginx);
    EXPECT_NE("", ReadFile("/proc/" + n + "/task/" + n + "/children")) << "returned before the worker";
}

TEST_F(Qvvp, FailsWhenNginxDoesNotStartAndOnBadArguments)
{
    WriteConfiguration("no_such_directive on;\n");
    std::string out;
    EXPECT_NE(0, Launch(out));
    EXPECT_NE(0, access((relay + "/qvvp-fastcgi.pid").c_str(), F_OK));
    EXPECT_EQ(2 << 8, system((std::string("'") + QVVP_PROGRAM + "' 127.0.0.1 '" + root + "' x -p y -c z >/dev/null 2>&1").c_str()));
    EXPECT_EQ(2 << 8, system((std::string("'") + QVVP_PROGRAM + "' 'localhost;x:1' r n -p y -c z >/dev/null 2>&1").c_str()));
}

} // namespace
