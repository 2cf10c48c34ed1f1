// The traffic event logger inside a test-mode application with a
// configuration thread (not started) whose configuration a test sets, and
// the record builders of its tests.
#pragma once

#include "ConfigUpdateThread.h"
#include "LogFixture.h"
#include "LogMpnpThread.h"

namespace ZRAgent {

class CLogMpnpThreadAccess
{
public:
    static std::string Text(CLogMpnpThread& l, const logtest::Record& r)
    {
        std::string text;
        long long first = 0, last = 0;
        EXPECT_TRUE(l.BinaryToAscii(r.data(), r.size(), text, first, last));
        return text;
    }
    static bool Logged(CLogMpnpThread& l, const logtest::Record& r) { return l.ProcessLogEntry("x", 0, r.data()); }
    static bool Analyze(CLogMpnpThread& l, const logtest::Record& r) { return l.AnalyzeLogEntry("x", 0, r.data()); }
    static bool Syslog(CLogMpnpThread& l, int format, const logtest::Record& r, std::string& line)
    {
        l.Syslog().SetSyslogFormat(format);
        return l.SyslogFormat(r.data(), r.size(), line);
    }
    static bool Convert(CLogMpnpThread& l) { return l.ConvertOldLogs(); }
};

} // namespace ZRAgent

namespace logtest {

using namespace ZRAgent::LogRecord;

class ConfigThread : public ZRAgent::CConfigUpdateThread
{
public:
    void SetConfig(const std::string& xml, uint32_t tick)
    {
        ZRRpc::CSecurityConfiguration* c = new ZRRpc::CSecurityConfiguration;
        EXPECT_TRUE(c->FromXMLBytes(xml)) << xml;
        std::lock_guard<std::mutex> hold(m_configLock);
        m_config.reset(c);
        ConfigChangedHaveLock();
        m_configTick = tick;
    }
};

struct MpnpFixture : AppFixture {
    std::unique_ptr<ConfigThread> config;
    std::unique_ptr<ZRAgent::CLogMpnpThread> log;
    void SetUp() override
    {
        AppFixture::SetUp();
        config.reset(new ConfigThread);
        CAgentAppTestAccess::SetConfigThread(*harness->app, config.get());
        log.reset(new ZRAgent::CLogMpnpThread);
    }
    void TearDown() override
    {
        log.reset();
        CAgentAppTestAccess::SetConfigThread(*harness->app, nullptr);
        config.reset();
        AppFixture::TearDown();
    }
};

// IPv4 TCP 10.0.0.1:1234 -> 10.0.0.2:80, SYN ACK, DF, outgoing, forward,
// with an Ethernet header and interface address 00:11:22:33:44:55.
inline Record Ipv4Tcp()
{
    Record r;
    r.Put32(kTimeSec, 1300000000).Put32(kTimeUsec, 5).Put32(kLastSec, 1300000001).Put32(kLastUsec, 6);
    r.Put8(kHeaderFlags, kHfOutgoing | kHfForward | kHfIfAddr | kHfEthernet | kHfIpv4 | kHfTransport);
    r.Put32(kIfAddrLen, 6).Raw(kIfAddr, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    r.Raw(kEthernet, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00});
    r.Put8(kIp, 0x45).Net16(kIp + 2, 60).Net16(kIp + 6, 0x4000).Put8(kIp + 9, 6);
    r.Raw(kIp + 12, {10, 0, 0, 1}).Raw(kIp + 16, {10, 0, 0, 2});
    r.Net16(kTransport, 1234).Net16(kTransport + 2, 80).Put8(kTransport + 13, 0x12);
    r.Put32(kFrameLen, 60).Put16(kType, 1).Put32(kRuleId, 50).Put32(kInterfaceIndex, 3).Put16(kPolicy, 7);
    return r;
}

// IPv6 UDP ::1:53 -> ::1:5353, incoming, reverse, no Ethernet header.
inline Record Ipv6Udp()
{
    Record r;
    r.Put8(kHeaderFlags, kHfIpv6 | kHfTransport);
    r.Put8(kIp, 0x60).Put8(kIp + 6, 17).Put8(kIp + 8 + 15, 1).Put8(kIp + 24 + 15, 1);
    r.Net16(kTransport, 53).Net16(kTransport + 2, 5353);
    return r;
}

// A payload record (reason -1, rule 7) with a note.
inline Record Payload(const std::string& note)
{
    Record r = Ipv4Tcp();
    r.Put16(kReason, static_cast<uint16_t>(-1)).Put32(kRuleId, 7).Put16(kType, 1);
    r.Put16(kNoteLen, static_cast<uint16_t>(note.size()));
    r.Raw(kNote, std::vector<uint8_t>(note.begin(), note.begin() + std::min<size_t>(note.size(), 16)));
    r.Put16(kPacketPos, 2).Put32(kStreamPos, 300);
    return r;
}

// ICMP echo 192.168.7.1 -> 192.168.7.2, reason 123, no Ethernet header.
inline Record Icmp()
{
    Record r;
    r.Put8(kHeaderFlags, kHfIpv4 | kHfTransport).Put8(kIp + 9, 1).Put16(kReason, 123);
    r.Raw(kIp + 12, {192, 168, 7, 1}).Raw(kIp + 16, {192, 168, 7, 2}).Put8(kTransport, 8);
    return r;
}

// A fragment (reason 110, MF, offset 128) without transport header.
inline Record Fragment()
{
    Record r = Icmp();
    r.Put8(kHeaderFlags, kHfIpv4).Put16(kReason, 110).Net16(kIp + 6, 0x2010).Net16(kIp + 2, 60);
    return r;
}

} // namespace logtest
