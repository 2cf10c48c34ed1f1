// The scan detection's tuning: the ini group "Analysis".
#include "ScanDetector.h"

#include "AgentHelpers.h"

#include <wx/config.h>
#include <wx/log.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace ZRAgent {

namespace {

double ReadReal(wxConfigBase& ini, const char* key, double fallback)
{
    double value = fallback;
    ini.Read(wxString("/Analysis/") + key, &value, fallback);
    return value;
}

uint32_t ReadMillis(wxConfigBase& ini, const char* key, uint32_t fallback)
{
    long value = static_cast<long>(fallback);
    ini.Read(wxString("/Analysis/") + key, &value, static_cast<long>(fallback));
    return static_cast<uint32_t>(value);
}

} // namespace

std::set<uint8_t> CScanTuning::ParseIgnoredFlags(const wxString& text)
{
    std::set<uint8_t> flags;
    std::vector<wxString> tokens;
    Tokenize(tokens, text, ",; \t");
    for (const wxString& token : tokens) {
        std::string bytes(token.utf8_str());
        char* end = nullptr;
        errno = 0;
        long value = strtol(bytes.c_str(), &end, 0);
        if (end == bytes.c_str() || *end != '\0' || errno != 0)
            continue;
        if (value < 0 || value > 255) {
            wxLogWarning("IgnoreTcpFlags value %ld is out of range - ignoring it.", value);
            continue;
        }
        flags.insert(static_cast<uint8_t>(value));
    }
    return flags;
}

CScanTuning CScanTuning::FromIni(wxConfigBase* ini)
{
    CScanTuning t;
    if (ini == nullptr)
        return t;
    t.prY0H0 = ReadReal(*ini, "ScanPrY0H0", t.prY0H0);
    t.prY0H1 = ReadReal(*ini, "ScanPrY0H1", t.prY0H1);
    t.retentionMs = ReadMillis(*ini, "ScanningIpsRetentionMsec", t.retentionMs);
    t.timeBinMs = ReadMillis(*ini, "ScanTimeBinMillisec", t.timeBinMs);
    t.ipsPerPort = ReadReal(*ini, "ScanIpsPerPort", t.ipsPerPort);
    t.portsPerIp = ReadReal(*ini, "ScanPortsPerIp", t.portsPerIp);
    t.portsPerIpFlagNow = ReadReal(*ini, "ScanPortsPerIpFlagNow", t.portsPerIpFlagNow);
    t.ratioFloor = ReadReal(*ini, "ScanLikelihoodRatioFloor", t.ratioFloor);
    t.ratioCeiling = ReadReal(*ini, "ScanLikelihoodRatioCeiling", t.ratioCeiling);
    wxString flags;
    if (ini->Read("/Analysis/IgnoreTcpFlags", &flags))
        t.ignoredTcpFlags = ParseIgnoredFlags(flags);
    return t;
}

} // namespace ZRAgent
