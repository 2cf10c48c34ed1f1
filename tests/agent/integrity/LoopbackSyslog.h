// The syslog settings of an integrity test (CEF at a format level) and the
// loopback port that receives the lines; installed while it lives.
#pragma once

#include "FakeSyslogSource.h"
#include "IntegrityScanThread.h"
#include "Syslogger.h"
#include "UdpListener.h"

#include <set>
#include <string>

namespace integritytest {

class LoopbackSyslog : public agenttest::FakeSyslogSource
{
public:
    explicit LoopbackSyslog(int cefFormat)
    {
        tick = 7;
        port = m_receiver.port;
        format = cefFormat;
        identity = "10.1.2.3";
        hostId = 42;
        testMode = true;
        vendor = "Vendor";
        product = "Agent";
        ZRAgent::SetSyslogConfigSource(this);
    }
    ~LoopbackSyslog() override
    {
        ZRAgent::CIntegrityScanThread::SyslogClose();
        ZRAgent::SetSyslogConfigSource(nullptr);
    }
    // The messages from "CEF:0|" on (whole datagrams without one) until
    // none came for 300 ms.
    std::multiset<std::string> Lines()
    {
        std::multiset<std::string> out;
        for (const std::string& d : m_receiver.Drain(300)) {
            const size_t cef = d.find("CEF:0|");
            out.insert(cef == std::string::npos ? d : d.substr(cef));
        }
        return out;
    }

private:
    agenttest::UdpListener m_receiver;
};

} // namespace integritytest
