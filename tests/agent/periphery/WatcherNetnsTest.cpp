// The interface watcher's thread over the real host tables, in a network
// namespace the test makes: veth interfaces come and go, the manager
// fetches the interfaces and sends a profile built from them, and a
// loopback listener shows in the port set.
#include "InterfaceProfile.h"
#include "InterfaceWatcherThread.h"

#include "InterfaceList.h"

#include "eventually.h"
#include "qvacore/Time.h"
#include "rpc/XMLObject.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

using namespace ZRAgent;

namespace {

// Runs a fixed command built by the test, quietly.
bool Sh(const std::string& cmd)
{
    return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// The application's side, with the host's own interface list and socket
// tables (of the namespace of the watcher's thread).
struct NamespaceHost : CInterfaceWatcherHost
{
    std::mutex lock;
    QvaCore::XMLObjectList profile{"Interfaces", "Interface"}; // [lock]
    std::atomic<bool> changed{false};
    std::atomic<int> reapplied{0}, checks{0};

    uint32_t Tick() override { return QvaCore::SystemTickCount(); }
    bool HasConfiguration() override { return true; }
    void CheckForClockChange() override {}
    void PerformCacheMaintenance() override {}
    bool GetInterfaces(QvaCore::CInterfaces& interfaces) override
    {
        int code = 0;
        wxString text;
        return ZRAgent::GetInterfaces(interfaces, true, code, text);
    }
    void GetProfile(QvaCore::XMLObjectList& out) override
    {
        std::lock_guard<std::mutex> hold(lock);
        out.CopyFrom(profile);
    }
    bool GetTcpTable(QvaCore::CConnectionTableEx& v4, QvaCore::CConnectionTableExV6& v6) override
    {
        return QvaCore::GetTcpTable("/proc/thread-self/net", false, v4, v6);
    }
    bool GetUdpTable(QvaCore::CConnectionTableEx& v4, QvaCore::CConnectionTableExV6& v6) override
    {
        return QvaCore::GetUdpTable("/proc/thread-self/net", false, v4, v6);
    }
    bool IsInterfacesChanged() override { return changed; }
    void SetInterfacesChanged(bool c) override { changed = c; }
    void SetIMUTCOffset() override {}
    void ReapplyConfiguration() override { reapplied++; }
    void CleanUpUnclaimedReports() override { checks++; }

    // The manager's fetch of the interfaces (the flag cleared) and its new
    // configuration built from the report.
    void ManagerFetchesAndSendsProfile()
    {
        QvaCore::CInterfaces host;
        ASSERT_TRUE(GetInterfaces(host));
        std::lock_guard<std::mutex> hold(lock);
        profile.ClearChildren();
        for (const QvaCore::CInterface& i : host) {
            std::unique_ptr<QvaCore::XMLObject> item(new QvaCore::XMLObject("Interface"));
            InterfaceToItem(i, *item);
            profile.Add(std::move(item));
        }
        changed = false;
    }
};

class Namespace
{
public:
    Namespace() : m_name("qvp" + std::to_string(getpid())) { m_made = Sh("ip netns add " + m_name); }
    ~Namespace()
    {
        if (m_made)
            Sh("ip netns delete " + m_name);
    }
    bool Made() const { return m_made; }
    // Moves the calling thread (and the threads it starts) into it.
    bool Enter() const
    {
        int fd = open(("/var/run/netns/" + m_name).c_str(), O_RDONLY);
        bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            close(fd);
        return ok;
    }
    bool Run(const std::string& command) const { return Sh("ip -n " + m_name + " " + command); }
    // Both ends of a new veth pair, with no IPv6 link-local address (the
    // kernel adds one some time after the link is up, which would change
    // the interfaces under the test), up and reported up. The state comes
    // from the kernel's link watch, which runs after `ip link set up`
    // returns.
    bool AddVethUp(const std::string& name, const std::string& mac, const std::string& peer,
                   const std::string& peerMac) const
    {
        if (!Run("link add " + name + " address " + mac + " type veth peer name " + peer + " address " + peerMac))
            return false;
        for (const std::string& end : {name, peer})
            if (!Run("link set " + end + " addrgenmode none") || !Run("link set " + end + " up"))
                return false;
        return qva::test::Eventually([&] { return IsUp(name) && IsUp(peer); });
    }

private:
    bool IsUp(const std::string& link) const
    {
        const std::string command = "ip -n " + m_name + " -o link show " + link + " 2>/dev/null";
        FILE* out = popen(command.c_str(), "r");
        if (out == nullptr)
            return false;
        char line[1024] = "";
        const bool read = fgets(line, sizeof line, out) != nullptr;
        pclose(out);
        return read && strstr(line, " state UP ") != nullptr;
    }

    std::string m_name;
    bool m_made = false;
};

int LoopbackListener(uint16_t& port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

void WatchInNamespace(const Namespace& ns)
{
    ASSERT_TRUE(ns.Enter());
    ASSERT_TRUE(ns.Run("link set lo up"));
    ASSERT_TRUE(ns.AddVethUp("qvd0", "02:00:00:00:37:01", "qvd0p", "02:00:00:00:37:11"));
    uint16_t port = 0;
    int listener = LoopbackListener(port);
    ASSERT_GE(listener, 0);

    auto* host = new NamespaceHost;
    host->ManagerFetchesAndSendsProfile();
    CInterfaceWatcherThread watcher{std::unique_ptr<CInterfaceWatcherHost>(host)};
    ASSERT_TRUE(watcher.start(50, true, 0));
    using qva::test::Eventually;
    ASSERT_TRUE(Eventually([&] { return host->checks >= 1; }));
    EXPECT_FALSE(host->changed) << "the profile is the host's own report";
    EXPECT_TRUE(watcher.IsListenPortOpen(6, port));
    EXPECT_FALSE(watcher.IsListenPortOpen(1, port));

    // A new interface: flagged and the configuration re-applied once.
    ASSERT_TRUE(ns.AddVethUp("qvd1", "02:00:00:00:37:02", "qvd1p", "02:00:00:00:37:12"));
    ASSERT_TRUE(ns.Run("addr add 198.51.100.1/24 dev qvd1"));
    int before = host->checks;
    watcher.OnInterfacesChanged();
    ASSERT_TRUE(Eventually([&] { return host->checks > before; }));
    EXPECT_TRUE(host->changed);
    EXPECT_EQ(1, host->reapplied);

    // Fetched, and a new profile that lists it: no flag, no re-apply.
    host->ManagerFetchesAndSendsProfile();
    before = host->checks;
    watcher.OnInterfacesChanged();
    ASSERT_TRUE(Eventually([&] { return host->checks > before; }));
    EXPECT_FALSE(host->changed);
    EXPECT_EQ(1, host->reapplied);

    // Gone again: re-applied once more, and flagged because the profile
    // still lists its address.
    ASSERT_TRUE(ns.Run("link delete qvd1")) << "both ends go";
    before = host->checks;
    watcher.OnInterfacesChanged();
    ASSERT_TRUE(Eventually([&] { return host->checks > before; }));
    EXPECT_TRUE(host->changed);
    EXPECT_EQ(2, host->reapplied);

    watcher.requestExit();
    watcher.Awaken();
    EXPECT_TRUE(watcher.join());
    close(listener);
}

} // namespace

TEST(periphery_watcher, interfaces_of_a_namespace_come_and_go)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    Namespace ns;
    if (!ns.Made())
        GTEST_SKIP() << "network namespaces cannot be made here";
    // The watcher's threads run inside the namespace; the test's own thread
    // stays where it was.
    std::thread inside([&] { WatchInNamespace(ns); });
    inside.join();
}
