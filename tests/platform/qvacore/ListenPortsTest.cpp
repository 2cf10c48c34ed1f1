// The listening-port query: records over a fixture /proc (sockets, their
// holders through the fd links, several sockets on one address), and the
// loopback sockets this test opens.
#include "qvacore/ListenPorts.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace QvaCore;

namespace {

const char kHead[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::map<std::string, std::string> Attributes(const CHostMetaData& record)
{
    std::map<std::string, std::string> out;
    for (const auto& a : record.GetAttributes())
        out[a.name.utf8_string()] = a.values.empty() ? "" : a.values[0].utf8_string();
    return out;
}

const CHostMetaData* Find(const CHostMetaDataQueryResult& result, const std::string& key)
{
    for (const auto& r : result.GetRecords())
        if (r.GetKey().utf8_string() == key)
            return &r;
    return nullptr;
}

void Process(const std::string& proc, int pid, const std::string& name, int egid, const std::vector<int>& inodes)
{
    std::string dir = proc + "/" + std::to_string(pid);
    std::string cmd = "mkdir -p " + dir + "/fd";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // Start 250 ticks after boot.
    std::ofstream(dir + "/stat") << pid << " (" << name << ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 250 0 0\n";
    std::ofstream(dir + "/status") << "Name:\t" << name << "\nUid:\t0\t0\t0\t0\nGid:\t" << egid << "\t" << egid
                                   << "\t0\t0\n";
    symlink(("/usr/sbin/" + name).c_str(), (dir + "/exe").c_str());
    int fd = 3;
    for (int inode : inodes)
        symlink(("socket:[" + std::to_string(inode) + "]").c_str(), (dir + "/fd/" + std::to_string(fd++)).c_str());
    symlink("/dev/null", (dir + "/fd/0").c_str());
}

TEST(listen_ports, records_of_a_fixture_proc)
{
    qva::test::TempDir dir;
    std::string proc = dir.path() + "/proc";
    std::string cmd = "mkdir -p " + proc + "/net";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(proc + "/stat") << "cpu 1 2 3\nbtime 1700000000\n";
    std::ofstream(proc + "/net/tcp")
        << kHead << "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000   0 0 111 1\n"
        << "   1: 0100007F:A2B4 0100007F:1F90 01 00000000:00000000 00:00000000 00000000   0 0 112 1\n"
        << "   2: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  33 0 113 1\n"
        << "   3: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  33 0 114 1\n"
        << "   4: 00000000:1A0A 00000000:0000 0A 00000000:00000000 00:00000000 00000000 4242 0 999 1\n";
    std::ofstream(proc + "/net/tcp6")
        << kHead
        << "   0: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0A 0:0 0:0 0 0 0 222 1\n";
    std::ofstream(proc + "/net/udp")
        << kHead << "   0: 00000000:0044 00000000:0000 07 00000000:00000000 00:00000000 00000000   0 0 333 1\n";
    Process(proc, 42, "sshd", 0, {111, 222});
    Process(proc, 43, "sshd", 0, {111});
    Process(proc, 77, "nginx", 33, {113, 114, 333});
    std::ofstream(proc + "/42/fd/9") << "not a link";

    CHostMetaDataQueryResult result;
    ASSERT_TRUE(GetHmdListenPorts(wxString::FromUTF8(proc.c_str()), result));
    std::vector<std::string> keys;
    for (const auto& r : result.GetRecords()) {
        keys.push_back(r.GetKey().utf8_string());
        EXPECT_EQ(r.GetType(), "listeningPort");
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"tcp:127.0.0.1:8080", "tcp:0.0.0.0:80", "tcp:0.0.0.0:6666",
                                              "tcp6:[::]:22", "udp:0.0.0.0:68"}))
        << "the connected socket is not a listener";

    const CHostMetaData* ssh = Find(result, "tcp:127.0.0.1:8080");
    ASSERT_NE(ssh, nullptr);
    std::vector<std::string> names;
    for (const auto& a : ssh->GetAttributes())
        names.push_back(a.name.utf8_string());
    EXPECT_EQ(names, (std::vector<std::string>{"created", "listeners", "path", "process", "processId", "userId", "user",
                                               "groupId", "group"}));
    long hz = sysconf(_SC_CLK_TCK);
    auto a = Attributes(*ssh);
    EXPECT_EQ(a["created"], std::to_string(1700000000LL * 1000000000 + 250LL * 1000000000 / hz));
    EXPECT_EQ(a["listeners"], "1");
    EXPECT_EQ(a["path"], "/usr/sbin/sshd");
    EXPECT_EQ(a["process"], "sshd");
    EXPECT_EQ(a["processId"], "42") << "the lowest holder";
    EXPECT_EQ(a["userId"], "0");
    EXPECT_EQ(a["user"], "root");
    EXPECT_EQ(a["group"], "root");

    auto web = Attributes(*Find(result, "tcp:0.0.0.0:80"));
    EXPECT_EQ(web["listeners"], "2");
    EXPECT_EQ(web["processId"], "77");
    EXPECT_EQ(web["userId"], "33");
    EXPECT_EQ(web["groupId"], "33");
    EXPECT_EQ(Attributes(*Find(result, "udp:0.0.0.0:68"))["process"], "nginx");
    EXPECT_EQ(Attributes(*Find(result, "tcp6:[::]:22"))["processId"], "42");

    auto orphan = Attributes(*Find(result, "tcp:0.0.0.0:6666"));
    EXPECT_EQ(orphan.count("processId"), 0u) << "no holder found";
    EXPECT_EQ(orphan.count("created"), 0u);
    EXPECT_EQ(orphan["userId"], "4242");
    EXPECT_EQ(orphan["listeners"], "1");

    CHostMetaDataQueryResult none;
    EXPECT_FALSE(GetHmdListenPorts(wxString::FromUTF8((dir.path() + "/absent").c_str()), none));
}

TEST(listen_ports, the_loopback_sockets_of_this_process)
{
    int tcp = socket(AF_INET, SOCK_STREAM, 0), udp = socket(AF_INET6, SOCK_DGRAM, 0);
    ASSERT_GE(tcp, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    ASSERT_EQ(0, bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(tcp, 1));
    ASSERT_EQ(0, bind(udp, reinterpret_cast<sockaddr*>(&a6), sizeof a6));
    socklen_t len = sizeof a, len6 = sizeof a6;
    getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &len);
    getsockname(udp, reinterpret_cast<sockaddr*>(&a6), &len6);
    const wxString detailed = "detailed";
    CHostMetaDataQueryResult result;
    ASSERT_TRUE(GetHmdListenPorts(result, 1, &detailed));
    close(tcp);
    close(udp);

    const CHostMetaData* t = Find(result, "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    const CHostMetaData* u = Find(result, "udp6:[::1]:" + std::to_string(ntohs(a6.sin6_port)));
    ASSERT_NE(t, nullptr);
    ASSERT_NE(u, nullptr);
    for (const CHostMetaData* r : {t, u}) {
        auto attrs = Attributes(*r);
        EXPECT_EQ(attrs["processId"], std::to_string(getpid())) << r->GetKey();
        EXPECT_EQ(attrs["userId"], std::to_string(geteuid()));
        EXPECT_EQ(attrs["groupId"], std::to_string(getegid()));
        char exe[4096] = "";
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        ASSERT_GT(n, 0);
        EXPECT_EQ(attrs["path"], std::string(exe, static_cast<size_t>(n)));
        long long created = atoll(attrs["created"].c_str());
        long long now = static_cast<long long>(time(nullptr)) * 1000000000;
        EXPECT_GT(created, now - 3600LL * 1000000000) << "this process started moments ago";
        EXPECT_LE(created, now + 2LL * 1000000000);
    }
}

} // namespace
