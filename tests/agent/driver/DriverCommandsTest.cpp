// The configuration thread's driver commands over the scripted fake device:
// what each sends, how failures are reported (events 1000 and 1001), the
// blacklist refusals, the standby address, the connection dump in three
// steps, the version query on a handle of its own, and record reads that
// report a repeated error once.
#include "ConfigUpdateThread.h"
#include "InterfaceList.h"

#include "AppHarness.h"

#include "qvi.h"
#include "qvi_backend.h"
#include "qvi_fake.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <wx/log.h>
#include <wx/utils.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const uint32_t kAddBlacklist = 0x08001800, kGetBlacklist = 0x09002C2C, kClear = 0x0A000000,
               kSetVar = 0x02000800, kGetVar = 0x03000808, kVersion = 0x2D000070, kConnTrack = 0x33001010,
               kStats = 0x06008080, kFlush = 0x11000000, kSetTz = 0x0B000400, kSsl = 0x0D004800,
               kConnStates = 0x0F0000A8, kSetTable = 0x2F00002C;

QvaCore::CInterface Iface(const char* name, bool mac, std::vector<const char*> addrs)
{
    QvaCore::CInterface i;
    i.name = name;
    if (mac) {
        const uint8_t m[6] = {0, 0x16, 0x3e, 1, 2, 3};
        i.SetMACBinary(m, 6);
    }
    for (const char* a : addrs)
        i.addresses.push_back(a);
    return i;
}

uint32_t Ip(const char* text)
{
    in_addr a;
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1);
    return a.s_addr;
}

class DriverCommands : public ::testing::Test {
protected:
    void SetUp() override { Start({"-w", dir.path()}); }
    void Start(std::vector<std::string> args)
    {
        thread.reset();
        harness.reset();
        if (fake)
            qvi_fake_free(fake);
        harness.reset(new agenttest::Harness("qv_agent", args));
        ASSERT_TRUE(harness->ok);
        fake = qvi_fake_new();
        qvi_set_default_backend(qvi_fake_backend(fake));
        ZRAgent::SetPlatformInterfaceSource([](QvaCore::CInterfaces& out) {
            out = {Iface("eth0", true, {"192.0.2.10", "2001:db8::10"}), Iface("tun0", false, {"10.9.8.7"}),
                   Iface("lo", false, {"127.0.0.1"})};
            return true;
        });
        thread.reset(new ZRAgent::CConfigUpdateThread);
    }
    void TearDown() override
    {
        thread.reset();
        EXPECT_EQ(qvi_fake_open_now(fake), 0) << "the thread closed its handle";
        qvi_set_default_backend(nullptr);
        ZRAgent::SetPlatformInterfaceSource(nullptr);
        qvi_fake_free(fake);
        harness.reset();
    }
    void Open()
    {
        ASSERT_TRUE(thread->OpenDriver(true));
        qvi_fake_clear_calls(fake);
        harness->messages.clear();
    }
    std::vector<qvi_fake_call> Calls()
    {
        std::vector<qvi_fake_call> out;
        for (size_t i = 0; i < qvi_fake_call_count(fake); i++) {
            qvi_fake_call c{};
            qvi_fake_get_call(fake, i, &c);
            out.push_back(c);
        }
        return out;
    }
    int Logged(const std::string& part) const
    {
        return static_cast<int>(std::count_if(harness->messages.begin(), harness->messages.end(),
                                              [&](const std::string& m) { return m.find(part) != std::string::npos; }));
    }

    qva::test::TempDir dir;
    std::unique_ptr<agenttest::Harness> harness;
    qvi_fake* fake = nullptr;
    std::unique_ptr<ZRAgent::CConfigUpdateThread> thread;
};

TEST_F(DriverCommands, OpenReportsAFailureOnceAndTheLoopsRetryOpensLater)
{
    EXPECT_EQ(thread->GetDriverFileName(), "/run/qva/qva") << "the driver host's default control socket";
    qvi_fake_fail_open_at(fake, 1, ECONNREFUSED);
    EXPECT_FALSE(thread->OpenDriver(true));
    EXPECT_EQ(Logged("1000|/run/qva/qva|"), 1);
    EXPECT_FALSE(thread->IsDriverOpen());
    EXPECT_EQ(thread->getDriverAvailability(), 0);
    qvi_fake_fail_open_at(fake, 2, ECONNREFUSED);
    harness->messages.clear();
    EXPECT_FALSE(thread->ReopenDriverIfClosed());
    EXPECT_EQ(Logged("1000|"), 0) << "retries are silent";
    EXPECT_TRUE(thread->ReopenDriverIfClosed()) << "the driver is up now";
    EXPECT_TRUE(thread->IsDriverOpen());
    EXPECT_EQ(thread->getDriverAvailability(), 3);
    EXPECT_EQ(thread->getDriverState(), 3);
    EXPECT_TRUE(thread->GetDriverAvailability());
    int opens = qvi_fake_opens(fake);
    EXPECT_TRUE(thread->ReopenDriverIfClosed());
    EXPECT_EQ(qvi_fake_opens(fake), opens) << "an open handle is kept";
    EXPECT_TRUE(thread->CloseDriver());
    EXPECT_FALSE(thread->IsDriverOpen());
    EXPECT_TRUE(thread->CloseDriver()) << "no handle: true";
}

TEST_F(DriverCommands, TheIniNamesTheDevice)
{
    harness->app->GetIniConfig()->Write("DriverDevice", "/srv/qva-test/qva");
    thread.reset(new ZRAgent::CConfigUpdateThread);
    EXPECT_EQ(thread->GetDriverFileName(), "/srv/qva-test/qva");
    ASSERT_TRUE(thread->OpenDriver(true));
    EXPECT_STREQ(qvi_fake_last_path(fake), "/srv/qva-test/qva");
}

TEST_F(DriverCommands, BlacklistRefusesLoopbackAndOwnAddresses)
{
    Open();
    struct Case {
        const char* address;
        uint32_t seconds;
        bool result, refused;
        uint32_t lifetimeMs;
    } cases[] = {
        {"127.0.0.1", 60, false, true, 0},
        {"127.200.1.1", 60, false, true, 0},
        {"192.0.2.10", 60, false, true, 0},  // eth0
        {"10.9.8.7", 60, false, true, 0},    // an interface without a link address
        {"198.51.100.4", 60, true, false, 60000},
        {"198.51.100.5", 5000000, true, false, UINT32_MAX}, // held at the field's largest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        qvi_fake_clear_calls(fake);
        bool refused = !c.refused;
        EXPECT_EQ(thread->BlacklistIp(Ip(c.address), c.address, c.seconds, refused), c.result);
        EXPECT_EQ(refused, c.refused);
        std::vector<qvi_fake_call> calls = Calls();
        if (c.refused) {
            EXPECT_TRUE(calls.empty()) << "nothing sent";
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, kAddBlacklist);
        ASSERT_EQ(calls[0].in_len, 24u);
        qvi_blacklist_addr sent;
        memcpy(&sent, calls[0].in, 24);
        EXPECT_EQ(sent.op, 0);
        EXPECT_EQ(sent.addr_len, 4);
        EXPECT_EQ(sent.pad[0] | sent.pad[1], 0);
        EXPECT_EQ(sent.lifetime_ms, c.lifetimeMs);
        uint32_t a;
        memcpy(&a, sent.addr, 4);
        EXPECT_EQ(a, Ip(c.address));
        for (int k = 4; k < 16; k++)
            EXPECT_EQ(sent.addr[k], 0);
    }
    qvi_fake_answer(fake, kAddBlacklist, -10001, nullptr, 0, -1);
    bool refused = true;
    EXPECT_FALSE(thread->BlacklistIp(Ip("198.51.100.6"), "198.51.100.6", 1, refused));
    EXPECT_FALSE(refused);
    EXPECT_EQ(Logged("1001|BLACKLIST_ADD|-10001 ("), 1);
}

// A configuration thread whose configuration the test sets.
class PeerConfigThread : public ZRAgent::CConfigUpdateThread
{
public:
    void SetConfig(const std::string& xml)
    {
        ZRRpc::CSecurityConfiguration* c = new ZRRpc::CSecurityConfiguration;
        EXPECT_TRUE(c->FromXMLBytes(xml)) << xml;
        std::lock_guard<std::mutex> hold(m_configLock);
        m_config.reset(c);
        ConfigChangedHaveLock();
        ++m_configTick;
    }
};

std::string PeerPolicy(const char* managerUrl)
{
    return std::string("<SecurityConfiguration><AgentConfiguration managerUrl=\"") + managerUrl +
           "\" managerUrl2=\"https://198.51.100.24:4119/\"/>"
           "<UpdateSources><UpdateSource url=\"https://198.51.100.21:4122/\" proxyId=\"7\"/></UpdateSources>"
           "<Proxies><Proxy id=\"7\" server=\"198.51.100.22\" port=\"3128\"/></Proxies></SecurityConfiguration>";
}

TEST_F(DriverCommands, BlacklistRefusesTheManagerRelaysAndProxies)
{
    PeerConfigThread* peers = new PeerConfigThread;
    thread.reset(peers);
    Open();
    peers->SetConfig(PeerPolicy("https://198.51.100.20:4119/, https://[2001:db8::20]:4119/,198.51.100.25"));
    struct Case {
        const char* address;
        bool refused;
    } cases[] = {
        {"198.51.100.20", true}, // managerUrl, first entry
        {"198.51.100.25", true}, // managerUrl, an entry without scheme and port
        {"198.51.100.24", true}, // managerUrl2
        {"198.51.100.21", true}, // update source (relay)
        {"198.51.100.22", true}, // proxy
        {"198.51.100.23", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        qvi_fake_clear_calls(fake);
        bool refused = !c.refused;
        EXPECT_EQ(thread->BlacklistIp(Ip(c.address), c.address, 60, refused), !c.refused);
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(Calls().size(), c.refused ? 0u : 1u);
    }
    // A new configuration moves the manager: its old address may be listed.
    peers->SetConfig(PeerPolicy("https://198.51.100.23:4119/"));
    bool refused = false;
    EXPECT_FALSE(thread->BlacklistIp(Ip("198.51.100.23"), "198.51.100.23", 60, refused));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(thread->BlacklistIp(Ip("198.51.100.20"), "198.51.100.20", 60, refused));
    EXPECT_FALSE(refused);
}

TEST_F(DriverCommands, BlacklistClearSendsTheAllZeroAddressOfTheFamily)
{
    Open();
    struct Case {
        int type;
        uint8_t op, len;
    } cases[] = {{0, 1, 4}, {1, 3, 16}, {2, 5, 0}};
    for (const Case& c : cases) {
        qvi_fake_clear_calls(fake);
        EXPECT_TRUE(thread->BlacklistClear(c.type, true));
        std::vector<qvi_fake_call> calls = Calls();
        ASSERT_EQ(calls.size(), 1u);
        const uint8_t* in = calls[0].in;
        EXPECT_EQ(in[0], c.op);
        EXPECT_EQ(in[1], c.len);
        for (int k = 2; k < 24; k++)
            EXPECT_EQ(in[k], 0) << k;
    }
    qvi_fake_answer(fake, kAddBlacklist, -10003, nullptr, 0, -1);
    EXPECT_TRUE(thread->BlacklistClear(0, false)) << "no report asked: true";
    qvi_fake_answer(fake, kAddBlacklist, -10003, nullptr, 0, -1);
    EXPECT_FALSE(thread->BlacklistClear(0, true));
    EXPECT_EQ(Logged("1001|BLACKLIST_CLEAR|-10003"), 1);
}

TEST_F(DriverCommands, StandbyAddressIsIPv4OrV4Mapped)
{
    Open();
    sockaddr_storage ss{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = Ip("10.4.5.6");
    EXPECT_TRUE(thread->SetStandbyIp(ss));

    sockaddr_storage mapped{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&mapped);
    v6->sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:10.1.2.3", &v6->sin6_addr), 1);
    EXPECT_TRUE(thread->SetStandbyIp(mapped));

    sockaddr_storage real6{};
    auto* r6 = reinterpret_cast<sockaddr_in6*>(&real6);
    r6->sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &r6->sin6_addr), 1);
    EXPECT_FALSE(thread->SetStandbyIp(real6));
    EXPECT_EQ(Logged("Setting StandbyIp with 10 (non AF_INET)"), 1);

    std::vector<qvi_fake_call> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    const char* want[] = {"10.4.5.6", "10.1.2.3"};
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(calls[i].code, kSetVar);
        uint32_t rec[2];
        memcpy(rec, calls[i].in, 8);
        EXPECT_EQ(rec[0], 60u);
        EXPECT_EQ(rec[1], Ip(want[i]));
    }
    qvi_fake_answer(fake, kSetVar, -10017, nullptr, 0, -1);
    EXPECT_FALSE(thread->SetStandbyIp(ss));
    EXPECT_EQ(Logged("1001|"), 0) << "variables are not reported";
}

TEST_F(DriverCommands, CommandsReportFailuresAsEvent1001)
{
    Open();
    struct Case {
        const char* name;
        uint32_t code;
        std::function<bool(ZRAgent::CConfigUpdateThread&)> call;
    };
    std::vector<uint8_t> stats(1720), states(680), ssl(72);
    std::vector<Case> cases = {
        {"GET_STATS", kStats, [&](ZRAgent::CConfigUpdateThread& t) { return t.getDriverStatistics(stats.data(), 1720); }},
        {"GET_CONN_STATES", kConnStates, [&](ZRAgent::CConfigUpdateThread& t) { return t.getDriverConnStates(states.data()); }},
        {"FLUSH_LOGS", kFlush, [](ZRAgent::CConfigUpdateThread& t) { return t.FlushDriverLogs(); }},
        {"SET_TIMEZONE", kSetTz, [](ZRAgent::CConfigUpdateThread& t) { return t.SetTimeZone(-18000); }},
        {"SSL_RESPONSE", kSsl, [&](ZRAgent::CConfigUpdateThread& t) { return t.SSLResponse(ssl.data(), 72); }},
        {"CLR_CONFIG", kClear, [](ZRAgent::CConfigUpdateThread& t) { return t.ClearDriverConfiguration(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness->messages.clear();
        qvi_fake_clear_calls(fake);
        EXPECT_TRUE(c.call(*thread));
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(Calls()[0].code, c.code);
        qvi_fake_answer(fake, c.code, -10003, nullptr, 0, -1);
        EXPECT_FALSE(c.call(*thread));
        EXPECT_EQ(Logged(std::string("1001|") + c.name + "|-10003 ("), 1);
        EXPECT_EQ(harness->messages.size(), 1u);
    }
}

TEST_F(DriverCommands, ClearingADriverWithoutConfigurationIsNoFailure)
{
    Open();
    qvi_fake_answer(fake, kClear, -10017, nullptr, 0, -1);
    EXPECT_TRUE(thread->ClearDriverConfiguration());
    EXPECT_TRUE(harness->messages.empty());
    thread->CloseDriver();
    EXPECT_FALSE(thread->ClearDriverConfiguration()) << "no handle";
    EXPECT_EQ(Logged("1001|CLR_CONFIG|-10 ("), 1);
    EXPECT_TRUE(thread->FlushDriverLogs()) << "flush without a handle: true";
    std::vector<uint8_t> stats(1720);
    EXPECT_FALSE(thread->getDriverStatistics(stats.data(), 1720));
}

TEST_F(DriverCommands, VariablesAreReadOneByOneAndTheFirstFailureEnds)
{
    Open();
    qvi_filter_variable vars[3] = {{1, 0}, {2, 0}, {3, 0}};
    EXPECT_FALSE(thread->getDriverVariables(vars, 0));
    const uint32_t answer[2] = {1, 77};
    qvi_fake_answer(fake, kGetVar, 0, answer, 8, 8);
    qvi_fake_answer(fake, kGetVar, -10003, nullptr, 0, -1);
    EXPECT_FALSE(thread->getDriverVariables(vars, 3));
    EXPECT_EQ(vars[0].value, 77u);
    EXPECT_EQ(Calls().size(), 2u) << "stopped at the failing one";
    EXPECT_EQ(Logged("1001|GET_VARIABLE|-10003"), 1);
    EXPECT_TRUE(thread->getDriverVariables(vars, 3));
    qvi_table_entry e{};
    EXPECT_TRUE(thread->SetTableEntry(e));
    EXPECT_EQ(Calls().back().code, kSetTable);
    EXPECT_TRUE(thread->SetDriverVariable(9, 1));
}

// The connection dump: what the three queries looked like, and the result.
struct DumpCase {
    const char* what;
    int total;   // header answer (-1: the header query fails)
    int udp;     // UDP answer's count (-1: the UDP query fails)
    bool result;
    int tcpAsked; // count of the TCP query (-1: none sent)
};

TEST_F(DriverCommands, ConnectionDumpInThreeQueries)
{
    Open();
    const DumpCase cases[] = {
        {"empty table", 0, 0, false, -1},
        {"header fails", -1, 0, false, -1},
        {"UDP only", 4, 4, false, -1},
        {"UDP fails", 4, -1, false, -1},
        {"mixed", 5, 2, true, 3},
        {"no UDP", 3, 0, true, 3},
        {"UDP count above the total is clamped", 3, 900, false, -1},
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.what);
        qvi_fake_clear_calls(fake);
        uint8_t hdr[16] = {};
        qvi_put_u16(hdr, 4, static_cast<uint16_t>(c.total < 0 ? 0 : c.total));
        if (c.total < 0)
            qvi_fake_answer(fake, kConnTrack, -10003, nullptr, 0, -1);
        else
            qvi_fake_answer(fake, kConnTrack, 0, hdr, 16, 16);
        uint8_t udp[16] = {3};
        qvi_put_u16(udp, 4, static_cast<uint16_t>(c.udp < 0 ? 0 : c.udp));
        udp[12] = 17;
        if (c.total > 0) {
            if (c.udp < 0)
                qvi_fake_answer(fake, kConnTrack, -10003, nullptr, 0, -1);
            else
                qvi_fake_answer(fake, kConnTrack, 0, udp, 16, -1);
        }
        void* dump = reinterpret_cast<void*>(1);
        EXPECT_EQ(thread->getDriverConnTrack(dump), c.result);
        EXPECT_EQ(dump != nullptr, c.result) << "no buffer after false";
        std::vector<qvi_fake_call> calls = Calls();
        ASSERT_GE(calls.size(), 1u);
        EXPECT_EQ(calls[0].in_len, 16u);
        EXPECT_EQ(calls[0].in[0], 3);
        if (calls.size() >= 2) {
            EXPECT_EQ(calls[1].in_len, static_cast<uint32_t>(c.total * 56 + 16));
            EXPECT_EQ(qvi_get_u16(calls[1].in, 4), c.total);
            EXPECT_EQ(calls[1].in[12], 17);
        }
        ASSERT_EQ(calls.size(), c.tcpAsked < 0 ? (c.total > 0 ? 2u : 1u) : 3u);
        if (c.tcpAsked >= 0) {
            EXPECT_EQ(calls[2].in_len, static_cast<uint32_t>(c.tcpAsked * 56 + 16));
            EXPECT_EQ(qvi_get_u16(calls[2].in, 4), c.tcpAsked);
            EXPECT_EQ(calls[2].in[12], 6);
            const uint8_t* tcp = static_cast<const uint8_t*>(dump) + 16 + 56 * c.udp;
            EXPECT_EQ(tcp[0], 3) << "TCP part right behind the UDP entries";
            EXPECT_EQ(tcp[12], 6);
        }
        free(c.result ? dump : nullptr);
    }
}

TEST_F(DriverCommands, BlacklistIsReadInTwoSteps)
{
    Open();
    uint8_t hdr[44] = {};
    qvi_put_u32(hdr, 12, 2);
    qvi_put_u32(hdr, 36, 8);
    qvi_fake_answer(fake, kGetBlacklist, 0, hdr, 44, 44);
    void* list = nullptr;
    ASSERT_TRUE(thread->getDriverBlacklist(list));
    std::vector<qvi_fake_call> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].in_len, 44u);
    EXPECT_EQ(calls[1].in_len, 52u);
    EXPECT_EQ(qvi_get_u32(calls[1].in, 12), 2u) << "the header is sent again";
    free(list);
    qvi_fake_answer(fake, kGetBlacklist, 0, hdr, 44, 44);
    qvi_fake_answer(fake, kGetBlacklist, -10002, nullptr, 0, -1);
    list = reinterpret_cast<void*>(1);
    EXPECT_FALSE(thread->getDriverBlacklist(list));
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(Logged("1001|GET_BLACKLIST|-10002"), 1);
}

TEST_F(DriverCommands, VersionIsParsedAndAClosedDriverIsQueriedOnAHandleOfItsOwn)
{
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        int16_t v[4];
    } cases[] = {
        {"four numbers", std::string("9.0.0.3500\0", 11), true, {9, 0, 0, 3500}},
        {"cut to 16 bits", std::string("1.2.3.70000\0", 12), true, {1, 2, 3, 4464}},
        {"three numbers", std::string("9.0.0\0", 6), false, {0, 0, 0, 0}},
        {"not numbers", std::string("qva\0", 4), false, {0, 0, 0, 0}},
    };
    for (bool open : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (open ? " (open)" : " (closed)"));
            if (open)
                thread->OpenDriver(false);
            else
                thread->CloseDriver();
            int before = qvi_fake_open_now(fake);
            qvi_fake_answer(fake, kVersion, 0, c.text.data(), static_cast<uint32_t>(c.text.size()),
                            static_cast<int64_t>(c.text.size()));
            int16_t v[4] = {-1, -1, -1, -1};
            EXPECT_EQ(thread->getDriverVersion(v[0], v[1], v[2], v[3]), c.ok);
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(v[k], c.v[k]) << k;
            EXPECT_EQ(thread->IsDriverOpen(), open) << "a temporary handle is never published";
            EXPECT_EQ(qvi_fake_open_now(fake), before) << "and is closed again";
        }
    }
    qvi_fake_answer(fake, kVersion, -10003, nullptr, 0, -1);
    int16_t a, b, c, d;
    EXPECT_FALSE(thread->getDriverVersion(a, b, c, d));
    EXPECT_EQ(Logged("1001|GET_VERSION|-10003"), 1);
}

TEST_F(DriverCommands, RecordReadsLogARepeatedErrorOnce)
{
    Open();
    qvi_log_entry e{};
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    int errors[] = {EINTR, EINTR, EIO, EIO, EINTR};
    for (int err : errors)
        qvi_fake_read_error(fake, 0, err);
    for (size_t i = 0; i < 5; i++)
        EXPECT_FALSE(thread->GetDriverLog(e, data, len));
    EXPECT_EQ(harness->messages.size(), 3u) << "EINTR, EIO, EINTR";
    EXPECT_EQ(Logged("GetDriverLog()"), 3);

    std::vector<uint8_t> rec(176, 0);
    qvi_put_u32(rec.data(), 16, 176);
    qvi_fake_read_chunk(fake, 0, rec.data(), rec.size());
    EXPECT_TRUE(thread->GetDriverLog(e, data, len));
    EXPECT_EQ(len, 0u);

    harness->messages.clear();
    qvi_ssl_request r{};
    qvi_fake_fail_ssl_opens(fake, 2, EACCES);
    EXPECT_FALSE(thread->GetDriverSSLRequest(r, data, len));
    EXPECT_FALSE(thread->GetDriverSSLRequest(r, data, len));
    EXPECT_EQ(Logged("GetDriverSSLRequest()"), 1);
    std::vector<uint8_t> req(80 + 3, 0);
    qvi_put_u32(req.data(), 0, 3);
    qvi_fake_read_chunk(fake, 1, req.data(), req.size());
    EXPECT_TRUE(thread->GetDriverSSLRequest(r, data, len));
    EXPECT_EQ(len, 3u);
    thread->CloseDriver();
    EXPECT_FALSE(thread->GetDriverLog(e, data, len)) << "no handle";
}

TEST_F(DriverCommands, TestModeUsesTheDummyHandleOnWhichEverythingSucceeds)
{
    thread.reset();
    Start({"-t", "-w", dir.path()});
    EXPECT_EQ(thread->GetDriverFileName(), "/dev/null");
    ASSERT_TRUE(thread->OpenDriver(true));
    EXPECT_EQ(qvi_fake_opens(fake), 0) << "no device touched";
    EXPECT_TRUE(thread->ClearDriverConfiguration());
    EXPECT_TRUE(thread->FlushDriverLogs());
    EXPECT_TRUE(thread->SetTimeZone(0));
    bool refused = true;
    EXPECT_TRUE(thread->BlacklistIp(Ip("198.51.100.9"), "198.51.100.9", 10, refused));
    qvi_log_entry e{};
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    EXPECT_TRUE(thread->GetDriverLog(e, data, len));
    EXPECT_TRUE(thread->CloseDriver());
    EXPECT_TRUE(harness->messages.empty());
}

// A thread whose kernel update fails until the driver is open, as the rule
// pipeline's driver check does, and counts its runs.
class RetryThread : public ZRAgent::CConfigUpdateThread
{
public:
    std::atomic<int> runs{0};
    std::atomic<int> runsWithDriver{0};
    bool UpdateKernel() override
    {
        ++runs;
        if (!IsDriverOpen())
            return false;
        ++runsWithDriver;
        return true;
    }
};

TEST_F(DriverCommands, AnAbsentDriverIsReopenedByTheUpdateLoopAndUpdatedOnce)
{
    // OnRun's open fails (reported); the first pass's update fails for want
    // of the driver, the loop's retry then finds it, and the driver's coming
    // back forces the update that applies the configuration.
    qvi_fake_fail_open_at(fake, 1, ECONNREFUSED);
    std::unique_ptr<RetryThread> t(new RetryThread);
    ASSERT_TRUE(t->start(50, true, 0));
    bool up = false;
    for (int i = 0; i < 500 && !up; i++) {
        up = t->runsWithDriver.load() >= 1;
        wxMilliSleep(20);
    }
    EXPECT_TRUE(up) << "the driver came back and the configuration was applied";
    EXPECT_TRUE(t->IsDriverOpen());
    EXPECT_GE(t->runs.load(), 2);
    t->requestExit();
    t->interrupt();
    t->join();
    wxLog::FlushActive();
    EXPECT_EQ(Logged("1000|/run/qva/qva|"), 1) << "the first failure is reported once";
    t.reset();
}

// qva_filter restarts: a read that finds its daemon gone (EIO from an
// empty read) makes the thread open a new handle and apply the
// configuration to the restarted driver. The old handle stays open until
// the thread ends, since other threads may still hold it.
TEST_F(DriverCommands, ADriverThatWentAwayGetsANewHandleAndTheConfigurationAgain)
{
    std::unique_ptr<RetryThread> t(new RetryThread);
    ASSERT_TRUE(t->start(50, true, 0));
    for (int i = 0; i < 500 && t->runsWithDriver.load() < 1; i++)
        wxMilliSleep(20);
    ASSERT_EQ(1, t->runsWithDriver.load());
    const int opens = qvi_fake_opens(fake);
    struct Case {
        int err;
        bool renews;
    } cases[] = {{EAGAIN, false}, {EIO, true}, {ECONNRESET, true}};
    for (const Case& c : cases) {
        const int before = t->runsWithDriver.load();
        qvi_fake_read_error(fake, QVI_CHANNEL_LOG, c.err);
        qvi_log_entry entry;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        EXPECT_FALSE(t->GetDriverLog(entry, data, length));
        // A renewal comes after the loop's throttle; an error that is no
        // loss leaves the loop idle.
        for (int i = 0; i < (c.renews ? 250 : 15) && t->runsWithDriver.load() == before; i++)
            wxMilliSleep(20);
        EXPECT_EQ(c.renews ? before + 1 : before, t->runsWithDriver.load()) << c.err;
    }
    EXPECT_EQ(opens + 2 * QVI_POOL_SIZE, qvi_fake_opens(fake)) << "one new handle per loss";
    EXPECT_EQ(3 * QVI_POOL_SIZE, qvi_fake_open_now(fake)) << "the old handles wait for the thread's end";

    // The daemon is not back at the first try: the next fetch asks again.
    const int before = t->runsWithDriver.load();
    qvi_fake_fail_open_at(fake, qvi_fake_opens(fake) + 1, ECONNREFUSED);
    qvi_fake_read_error(fake, QVI_CHANNEL_LOG, EPIPE);
    qvi_log_entry entry;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_FALSE(t->GetDriverLog(entry, data, length));
    for (int i = 0; i < 100 && t->IsDriverOpen(); i++)
        wxMilliSleep(20);
    EXPECT_FALSE(t->IsDriverOpen()) << "the first open failed";
    for (int i = 0; i < 250 && t->runsWithDriver.load() == before; i++) {
        (void)t->GetDriverLog(entry, data, length);
        wxMilliSleep(20);
    }
    EXPECT_EQ(before + 1, t->runsWithDriver.load());
    t->requestExit();
    t->interrupt();
    t->join();
    EXPECT_EQ(0, qvi_fake_open_now(fake));
    t.reset();
}

} // namespace
