#include "FakeSyslogSource.h"
#include "Syslogger.h"
#include "UdpListener.h"
#include "Urep.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ZRAgent::CUrep;

TEST(UrepRisk, textAndSeverityBands)
{
    const struct {
        int risk;
        const char* text;
        int severity;
    } cases[] = {
        {0, "Blocked By Administrator", 5}, {-5, "Dangerous", 8},     {1, "Dangerous", 8},
        {50, "Dangerous", 8},               {51, "Highly Suspicious", 7}, {65, "Highly Suspicious", 7},
        {66, "Suspicious", 6},              {70, "Suspicious", 6},    {71, "Untested", 5},
        {80, "Suspicious", 6},              {81, "", 5},              {100, "", 5},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(CUrep::RiskText(c.risk), c.text) << c.risk;
        EXPECT_EQ(CUrep::RiskSeverity(c.risk), c.severity) << c.risk;
    }
}

// Syslog to a UDP socket on 127.0.0.1, CEF with the host-identity labels.
class LoopbackSyslog : public agenttest::FakeSyslogSource
{
public:
    LoopbackSyslog()
    {
        tick = 7;
        port = m_receiver.port;
        identity = "h";
        hostId = 42; // format stays 0: the line is CEF whatever the format
        ZRAgent::SetSyslogConfigSource(this);
    }
    ~LoopbackSyslog() override { ZRAgent::SetSyslogConfigSource(nullptr); }
    std::string Receive() { return m_receiver.Next(2000); }

private:
    agenttest::UdpListener m_receiver;
};

TEST(UrepSyslog, cefLineOfAStoredEvent)
{
    LoopbackSyslog syslog;
    ZRRpc::CSqlUrepEvent e;
    e.SetUrl("http://x/a=b\\c|d");
    e.SetRiskLevel(71);
    e.SetRecordTime(1700000000123LL);
    e.SetDetectOnly(true);
    CUrep::do_syslog(e);
    const std::string line = syslog.Receive();
    EXPECT_NE(line.find("CEF:0|V|P|9.0.0.3500|5000001|SiteRating|5|cn1=42 request=http://x/a\\=b\\\\c|d msg=Untested"),
              std::string::npos)
        << line;

    e.SetDetectOnly(false);
    e.SetRiskLevel(30);
    CUrep::do_syslog(e);
    EXPECT_NE(syslog.Receive().find("|5000000|SiteRating|8|cn1=42 request="), std::string::npos);
}

} // namespace
