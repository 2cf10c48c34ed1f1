// The interface watcher's passes over a fake host: what runs when, the
// interfaces-changed flag, the re-apply when the MAC set changes, the port
// sets, and a failed interface query.
#include "InterfaceWatcherThread.h"

#include "rpc/XMLObject.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ZRAgent;

namespace {

struct FakeHost : CInterfaceWatcherHost
{
    uint32_t tick = 0xFFFFF000u; // the counter wraps during the tests
    bool configuration = true;
    bool interfacesOk = true;
    QvaCore::CInterfaces interfaces;
    std::vector<std::pair<std::string, std::string>> profile; // name, mac text
    bool changed = false;
    int clockChecks = 0, maintenance = 0, utcOffsets = 0, reapplied = 0, cleanups = 0, profileReads = 0, tcpReads = 0;
    QvaCore::CConnectionTableEx tcp4, udp4;
    QvaCore::CConnectionTableExV6 tcp6;
    bool tcpOk = true;

    uint32_t Tick() override { return tick; }
    bool HasConfiguration() override { return configuration; }
    void CheckForClockChange() override { clockChecks++; }
    void PerformCacheMaintenance() override { maintenance++; }
    bool GetInterfaces(QvaCore::CInterfaces& out) override
    {
        if (!interfacesOk)
            return false;
        out = interfaces;
        return true;
    }
    void GetProfile(QvaCore::XMLObjectList& out) override
    {
        profileReads++;
        for (const auto& p : profile) {
            std::unique_ptr<QvaCore::XMLObject> item(new QvaCore::XMLObject("Interface"));
            item->SetAttribute("name", p.first);
            item->SetAttribute("mac", p.second);
            out.Add(std::move(item));
        }
    }
    bool GetTcpTable(QvaCore::CConnectionTableEx& v4, QvaCore::CConnectionTableExV6& v6) override
    {
        tcpReads++;
        v4 = tcp4;
        v6 = tcp6;
        return tcpOk;
    }
    bool GetUdpTable(QvaCore::CConnectionTableEx& v4, QvaCore::CConnectionTableExV6& v6) override
    {
        v4 = udp4;
        v6.clear();
        return true;
    }
    bool IsInterfacesChanged() override { return changed; }
    void SetInterfacesChanged(bool c) override { changed = c; }
    void SetIMUTCOffset() override { utcOffsets++; }
    void ReapplyConfiguration() override { reapplied++; }
    void CleanUpUnclaimedReports() override { cleanups++; }

    void AddInterface(const char* name, uint8_t last)
    {
        QvaCore::CInterface i;
        i.name = i.display = name;
        i.available = true;
        const uint8_t mac[6] = {2, 0, 0, 0, 0, last};
        i.SetMACBinary(mac, 6);
        interfaces.push_back(i);
        profile.emplace_back(name, wxString::Format("02:00:00:00:00:%02x", last).ToStdString());
    }
};

struct Watcher
{
    FakeHost* host = new FakeHost;
    CInterfaceWatcherThread thread{std::unique_ptr<CInterfaceWatcherHost>(host)};
    void Pass(uint32_t afterMs)
    {
        host->tick += afterMs;
        thread.RunPass();
    }
};

QvaCore::CConnectionTableEntryEx Port(uint16_t port)
{
    QvaCore::CConnectionTableEntryEx e;
    e.localPort = port;
    return e;
}

} // namespace

TEST(periphery_watcher, the_first_pass_does_every_job_then_each_keeps_its_period)
{
    Watcher w;
    w.host->AddInterface("eth0", 1);
    w.Pass(1000);
    EXPECT_EQ(1, w.host->clockChecks);
    EXPECT_EQ(1, w.host->maintenance);
    EXPECT_EQ(1, w.host->tcpReads);
    EXPECT_EQ(1, w.host->profileReads);
    EXPECT_EQ(1, w.host->utcOffsets);
    EXPECT_EQ(1, w.host->cleanups);
    EXPECT_EQ(0, w.host->reapplied) << "the first check never re-applies";
    EXPECT_FALSE(w.thread.IsFirstPass());

    w.Pass(29999);
    EXPECT_EQ(2, w.host->clockChecks) << "clock and caches on every pass";
    EXPECT_EQ(2, w.host->maintenance);
    EXPECT_EQ(1, w.host->profileReads) << "30 s not yet passed";
    w.Pass(1);
    EXPECT_EQ(2, w.host->profileReads);
    EXPECT_EQ(1, w.host->tcpReads);
    w.Pass(30000);
    EXPECT_EQ(2, w.host->tcpReads) << "ports every 60 s";

    w.thread.OnInterfacesChanged();
    w.Pass(10);
    EXPECT_EQ(4, w.host->profileReads) << "a change notice makes the check due at once";

    w.host->configuration = false;
    w.Pass(60000);
    EXPECT_EQ(5, w.host->clockChecks) << "nothing runs without a configuration thread";
}

TEST(periphery_watcher, a_changed_mac_set_reapplies_once_and_a_failed_query_not_at_all)
{
    Watcher w;
    w.host->AddInterface("eth0", 1);
    w.Pass(1000);
    w.Pass(30000);
    EXPECT_EQ(0, w.host->reapplied);

    w.host->AddInterface("veth0", 2);
    w.host->profile.pop_back(); // not in the profile yet
    w.Pass(30000);
    EXPECT_EQ(1, w.host->reapplied);
    EXPECT_TRUE(w.host->changed) << "veth0 is new";
    w.Pass(30000);
    EXPECT_EQ(1, w.host->reapplied) << "the same set again";
    EXPECT_EQ(3, w.host->profileReads) << "once flagged, the profile is not read again";

    w.host->interfacesOk = false;
    w.Pass(30000);
    w.host->interfacesOk = true;
    w.Pass(30000);
    EXPECT_EQ(1, w.host->reapplied) << "a failed query keeps the previous set";
    EXPECT_TRUE(w.host->changed) << "a failed query changes no flag";

    w.host->changed = false; // the manager fetched the interfaces
    w.host->interfaces.pop_back();
    w.Pass(30000);
    EXPECT_EQ(2, w.host->reapplied) << "removal re-applies too";
    EXPECT_FALSE(w.host->changed) << "host and profile agree again";
}

TEST(periphery_watcher, listen_ports_by_protocol)
{
    Watcher w;
    EXPECT_FALSE(w.thread.IsListenPortOpen(6, 22)) << "empty before the first refresh";
    w.host->tcp4 = {Port(22), Port(4118)};
    QvaCore::CConnectionTableEntryExV6 v6;
    v6.localPort = 8443;
    w.host->tcp6 = {v6};
    w.host->udp4 = {Port(53)};
    w.Pass(1000);
    struct Case
    {
        int protocol, port;
        bool open;
    } cases[] = {{6, 22, true},  {6, 4118, true}, {6, 8443, true}, {6, 53, false},
                 {17, 53, true}, {17, 22, false}, {1, 22, false},  {1, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.open, w.thread.IsListenPortOpen(c.protocol, c.port)) << c.protocol << "/" << c.port;

    w.host->tcp4 = {Port(80)};
    w.host->tcpOk = false;
    w.Pass(60000);
    EXPECT_TRUE(w.thread.IsListenPortOpen(6, 22)) << "a failed read keeps the previous set";
    w.host->tcpOk = true;
    w.Pass(60000);
    EXPECT_FALSE(w.thread.IsListenPortOpen(6, 22));
    EXPECT_TRUE(w.thread.IsListenPortOpen(6, 80));
}
