// Denied frames become lines of the traffic event file: the driver in this
// process records them, the driver host serves them on its sockets, and the
// agent's configuration thread, log reader and traffic event logger read,
// format and write them, and send them as syslog messages that Debian's
// rsyslogd receives and parses. Also: the reader stops while it waits inside the
// driver, and the logger survives a full log disk.
//
// The agent runs outside test mode (test mode never reads the driver), so
// its log folder is /var/log/qv_agent: each case mounts a tmpfs over
// /var/log in a mount namespace of its own.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppHarness.h"
#include "ConfigUpdateThread.h"
#include "LogReaderThread.h"
#include "logreader/CefRules.h"
#include "packet_fixture.h"
#include "qva_devhost.h"
#include "qvi.h"
#include "rsyslogd.h"
#include "tempdir.h"

class CAgentAppTestAccess
{
public:
    static void SetConfigThread(CAgentApp& app, ZRAgent::CConfigUpdateThread* thread) { app.m_configThread = thread; }
};

namespace {

using fb::Bytes;

constexpr uint32_t kT = 1700000000; // 2023/11/14, 22:13:20 UTC
const char* const kLogDir = "/var/log/qv_agent";

class ConfigThread : public ZRAgent::CConfigUpdateThread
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

std::vector<std::string> FileLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

class TrafficEvents : public PacketDriver {
protected:
    void SetUp() override
    {
        PacketDriver::SetUp();
        if (HasFatalFailure())
            return;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no mount namespace here (needs root)";
        ASSERT_EQ(0, mount("tmpfs", "/var/log", "tmpfs", 0, LogDiskOptions())) << strerror(errno);
        mounted_ = true;
        setenv("TZ", "UTC", 1);
        tzset();
        root_.reset(new qva::test::TempDir("integ-traffic-"));
        ASSERT_EQ(qva_devhost_start(root_->file("dev").c_str()), 0);
        harness_.reset(new agenttest::Harness("qv_agent", {"-d", "-w", root_->path()}));
        ASSERT_TRUE(harness_->ok);
        ASSERT_FALSE(harness_->app->IsTestMode());
        harness_->app->GetIniConfig()->Write("DriverDevice", wxString(root_->file("dev/qva")));
        config_.reset(new ConfigThread);
        CAgentAppTestAccess::SetConfigThread(*harness_->app, config_.get());
        config_->SetConfig(Settings());
        ASSERT_TRUE(config_->OpenDriver());
        ASSERT_EQ(0, load_default([](qib* b) {
            qib_clear(b, QVX_TAG_LOGPOL);
            qib_set_var(b, QVA_VAR_MAX_LOGS_PER_SEC, 100000);
        }));
        deny_and_record();
        reader_.reset(new ZRAgent::CLogReaderThread);
        ASSERT_TRUE(reader_->start(80, true, 0));
    }
    void TearDown() override
    {
        StopReader();
        if (harness_)
            CAgentAppTestAccess::SetConfigThread(*harness_->app, nullptr);
        config_.reset();
        harness_.reset();
        if (root_)
            qva_devhost_stop();
        root_.reset();
        if (mounted_)
            umount2("/var/log", MNT_DETACH);
        PacketDriver::TearDown();
    }
    virtual const char* LogDiskOptions() { return "size=4m,mode=0755"; }
    virtual std::string Settings()
    {
        return "<SecurityConfiguration><AgentConfiguration/><PacketFilterLogSettings cacheSize=\"0\"/>"
               "</SecurityConfiguration>";
    }
    void StopReader()
    {
        if (!reader_)
            return;
        reader_->requestExit();
        reader_->interrupt();
        reader_->join();
        reader_.reset();
    }
    // Every frame through the hook is denied and recorded with the running
    // count as its rule id.
    void deny_and_record()
    {
        use_recording_stages();
        stage_rec().rules = 1;
        stage_rec().on_rules = [this](core_pkt* p) {
            qva_log_entry_s r;
            zr_log_set(p, &r);
            r.time_sec = kT;
            r.time_usec = 5;
            r.last_sec = kT;
            r.last_usec = 5;
            r.type = 1;
            r.reason = 0;
            r.rule_id = next_rule_++;
            r.if_id = 0;
            if (zr_log_add_for_packet_with_stateful_pdu(p, &r) < 0)
                ++lost_;
        };
    }
    std::string EventFile() const { return std::string(kLogDir) + "/qva_mpnp"; }
    bool WaitForLines(size_t n, int ms = 10000)
    {
        for (int waited = 0; waited < ms; waited += 10) {
            if (FileLines(EventFile()).size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool Logged(const std::string& part) const
    {
        for (const std::string& m : harness_->messages)
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }

    bool mounted_ = false;
    std::unique_ptr<qva::test::TempDir> root_;
    std::unique_ptr<agenttest::Harness> harness_;
    std::unique_ptr<ConfigThread> config_;
    std::unique_ptr<ZRAgent::CLogReaderThread> reader_;
    uint32_t next_rule_ = 1;
    int lost_ = 0; // records the driver's queue had no room for
};

} // namespace

TEST_F(TrafficEvents, denied_frames_become_event_file_lines)
{
    struct Case {
        const char* name;
        Bytes frame;
        std::string line;
    } cases[] = {
        {"tcp", fb::eth_ip4_tcp(Bytes(20, 0x5A), 41000, 443),
         "2023/11/14, 22:13:20, f, 0, 0, 02 00 00 00 00 0B, IP, 02 00 00 00 00 0A, 02 00 00 00 00 0B, TCP, ACK PSH , "
         "10.0.0.1, 41000, 10.0.0.2, 443, 74, 1, 0, 1, 0, , 0, 0, 1, 0, , , 1, 1700000000000005, 1700000000000005"},
        {"udp", fb::eth_ip4_udp(Bytes(8, 0xA5), 41001, 5353),
         "2023/11/14, 22:13:20, f, 0, 0, 02 00 00 00 00 0B, IP, 02 00 00 00 00 0A, 02 00 00 00 00 0B, UDP, , "
         "10.0.0.1, 41001, 10.0.0.2, 5353, 50, 1, 0, 2, 0, , 0, 0, 1, 0, , , 1, 1700000000000005, 1700000000000005"},
    };
    for (const Case& c : cases)
        deliver(ULK_NET_IN, c.frame);
    EXPECT_EQ(0, lost_);
    ASSERT_TRUE(WaitForLines(2));
    std::vector<std::string> lines = FileLines(EventFile());
    ASSERT_EQ(2u, lines.size());
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(cases[i].line, lines[i]) << cases[i].name;
}

// The reader waits inside the driver for the next record: asked to stop,
// its interrupt ends that read, and neither a driver error nor a failed
// read is reported.
TEST_F(TrafficEvents, the_reader_stops_while_it_waits_on_the_device)
{
    deliver(ULK_NET_IN, fb::eth_ip4_tcp(Bytes(20, 0x5A), 41000, 443));
    ASSERT_TRUE(WaitForLines(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    StopReader();
    EXPECT_FALSE(Logged("1001|"));
    EXPECT_FALSE(Logged("GetDriverLog()"));
}

class FullDisk : public TrafficEvents {
protected:
    const char* LogDiskOptions() override { return "size=32k,nr_inodes=64,mode=0755"; }
    std::string Settings() override
    {
        return "<SecurityConfiguration><AgentConfiguration/><PacketFilterLogSettings cacheSize=\"0\" fileSize=\"4\" "
               "fileCount=\"20\"/></SecurityConfiguration>";
    }
};

// A tmpfs of 32 KiB under files rotated at 4 KiB with 19 copies kept: the
// disk fills before the copies do. The first ENOSPC warns and removes the
// oldest copy, and the lines go on.
TEST_F(FullDisk, the_logger_makes_room_and_goes_on_writing)
{
    // Paced, so that the driver's queue keeps room; fewer than the 255
    // records the driver logs per second of its clock (which stands still).
    for (int i = 0; i < 200; ++i) {
        deliver(ULK_NET_IN, fb::eth_ip4_tcp(Bytes(200, 0x5A), static_cast<uint16_t>(40000 + i), 443));
        if (i % 4 == 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int waited = 0; waited < 10000 && !Logged("Out of space on the log file disk."); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(Logged("Out of space on the log file disk."));
    // Room again: the next line is written (to the file or, when it closed
    // a full file, to its newest copy).
    const uint32_t last = next_rule_;
    deliver(ULK_NET_IN, fb::eth_ip4_tcp(Bytes(20, 0x5A), 39999, 443));
    const std::string want = ", 39999, 10.0.0.2, 443, 74, 1, 0, " + std::to_string(last) + ", ";
    bool found = false;
    std::string files;
    for (int waited = 0; waited < 10000 && !found; waited += 10) {
        files.clear();
        for (const char* name : {"qva_mpnp", "qva_mpnp.1"}) {
            std::vector<std::string> lines = FileLines(std::string(kLogDir) + "/" + name);
            files += std::string(name) + ": " + std::to_string(lines.size()) + " lines; ";
            for (const std::string& line : lines)
                found = found || line.find(want) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(found) << "the line after the full disk was written; " << files;
    EXPECT_EQ(0, lost_);
    struct stat st;
    EXPECT_EQ(0, stat(kLogDir, &st));
}

class SyslogLines : public TrafficEvents {
protected:
    void SetUp() override
    {
        if (qva::test::Rsyslogd::Program().empty())
            GTEST_SKIP() << "rsyslogd is not installed (package rsyslog, scripts/install-deps.sh)";
        folder_.reset(new qva::test::TempDir("integ-rsyslog-"));
        rsyslogd_.reset(new qva::test::Rsyslogd(folder_->path()));
        ASSERT_TRUE(rsyslogd_->Start()) << rsyslogd_->error();
        TrafficEvents::SetUp();
    }
    void TearDown() override
    {
        TrafficEvents::TearDown();
        rsyslogd_.reset();
        folder_.reset();
    }
    std::string Settings() override { return SettingsFor(0); }
    // Syslog of the traffic events ("pnp") to rsyslogd's port in `format`.
    std::string SettingsFor(int format) const
    {
        return "<SecurityConfiguration><AgentConfiguration/><PacketFilterLogSettings cacheSize=\"0\"/>"
               "<SyslogSettings><SyslogSetting name=\"pnp\" syslogEnabled=\"true\" syslogHost=\"127.0.0.1\" "
               "syslogPort=\"" +
               std::to_string(rsyslogd_->port()) + "\" syslogFacility=\"16\" syslogFormat=\"" + std::to_string(format) +
               "\"/></SyslogSettings></SecurityConfiguration>";
    }

    std::unique_ptr<qva::test::TempDir> folder_;
    std::unique_ptr<qva::test::Rsyslogd> rsyslogd_;
};

// One denied frame per syslog format: rsyslogd receives the plain message
// with the logger's tag, and CEF messages that keep the CEF rules and that
// its CEF parser takes apart into the record's fields. (The parser drops
// the first character of the first extension key: "cn1" comes out "n1".)
TEST_F(SyslogLines, rsyslogd_receives_and_parses_plain_and_cef_messages)
{
    struct Case {
        int format;
        uint16_t port;
        std::string received; // plain: the tag and text; CEF: rsyslogd's parse as JSON
    } cases[] = {
        {0, 41100,
         "qva_mpnp: REASON=PKT:1 HOSTID=0 act=Deny IN= OUT= MAC=02000000000B:02000000000A:08:00 SRC=10.0.0.1 "
         "DST=10.0.0.2 LEN=74 PROTO=TCP SPT=41100 DPT=443 RES=0x00 ACK PSH CNT=1"},
        {1, 41101,
         "{ \"cef\": { \"DeviceVendor\": \"\", \"DeviceProduct\": \"\", \"DeviceVersion\": \"9.0.0.3500\", "
         "\"SignatureID\": \"21\", \"Name\": \"2\", \"Severity\": \"5\", \"Extensions\": { \"n1\": \"0\", "
         "\"dmac\": \"02000000000B\", \"smac\": \"02000000000A\", \"src\": \"10.0.0.1\", \"dst\": \"10.0.0.2\", "
         "\"in\": \"74\", \"proto\": \"TCP\", \"spt\": \"41101\", \"dpt\": \"443\", \"cs2\": \"0x00 ACK PSH\", "
         "\"cnt\": \"1\" } } }"},
        {2, 41102,
         "{ \"cef\": { \"DeviceVendor\": \"\", \"DeviceProduct\": \"\", \"DeviceVersion\": \"9.0.0.3500\", "
         "\"SignatureID\": \"21\", \"Name\": \"3\", \"Severity\": \"5\", \"Extensions\": { \"n1\": \"0\", "
         "\"cn1Label\": \"Host ID\", \"act\": \"Deny\", \"dmac\": \"02000000000B\", \"smac\": \"02000000000A\", "
         "\"VeltraneQvFrameType\": \"IP\", \"src\": \"10.0.0.1\", \"dst\": \"10.0.0.2\", \"in\": \"74\", "
         "\"proto\": \"TCP\", \"spt\": \"41102\", \"dpt\": \"443\", \"cs2\": \"0x00 ACK PSH\", "
         "\"cs2Label\": \"TCP Flags\", \"cnt\": \"1\" } } }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        config_->SetConfig(SettingsFor(c.format));
        deliver(ULK_NET_IN, fb::eth_ip4_tcp(Bytes(20, 0x5A), c.port, 443));
        const std::string port = std::to_string(c.port);
        if (c.format == 0) {
            EXPECT_EQ(c.received, rsyslogd_->WaitPlain("SPT=" + port + " "));
            continue;
        }
        const std::string message = rsyslogd_->WaitPlain("spt=" + port + " ");
        ASSERT_NE("", message) << "no CEF message for port " << port;
        EXPECT_EQ("", logtest::CefFault(message)) << message;
        EXPECT_EQ(c.received, rsyslogd_->WaitCef("\"spt\": \"" + port + "\"")) << message;
    }
    EXPECT_EQ(0, lost_);
    EXPECT_TRUE(WaitForLines(3)) << "the event file has every line too";
}
