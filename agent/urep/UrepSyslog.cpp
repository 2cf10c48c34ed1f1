// The CEF syslog line "SiteRating" of a URL-reputation event.
#include "Urep.h"

#include "Syslogger.h"
#include "qvacore/Bytes.h"

#include <wx/log.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace ZRAgent {

namespace {

const int kSignature = 5000000;
const int kSignatureDetectOnly = 5000001;
const int kUntested = 71;

// Built on first use, for the life of the process.
CSyslogger& Sender()
{
    static CSyslogger sender("siterating");
    return sender;
}

void Append(char* buffer, size_t size, const char* text)
{
    const size_t used = strnlen(buffer, size);
    if (used + 1 < size)
        snprintf(buffer + used, size - used, "%s", text);
}

} // namespace

const char* CUrep::RiskText(int riskLevel)
{
    if (riskLevel == 0)
        return "Blocked By Administrator";
    if (riskLevel <= 50)
        return "Dangerous";
    if (riskLevel <= 65)
        return "Highly Suspicious";
    if (riskLevel == kUntested)
        return "Untested";
    if (riskLevel <= 80)
        return "Suspicious";
    return "";
}

int CUrep::RiskSeverity(int riskLevel)
{
    if (riskLevel == 0)
        return 5;
    if (riskLevel <= 50)
        return 8;
    if (riskLevel <= 65)
        return 7;
    if (riskLevel == kUntested)
        return 5;
    if (riskLevel <= 80)
        return 6;
    return 5;
}

wxString CUrep::CefExtension(const ZRRpc::CSqlUrepEvent& event)
{
    return wxT(" request=") + CSyslogger::EscapeCEFExtension(event.GetUrl()) + wxT(" msg=") +
           wxString::FromUTF8(RiskText(event.GetRiskLevel()));
}

void CUrep::do_syslog(const ZRRpc::CSqlUrepEvent& event)
{
    CSyslogger& sender = Sender();
    sender.UpdateConfig();
    if (!sender.IsEnabled() || sender.GetHost().empty() || !sender.Open())
        return;
    const size_t size = CSyslogger::s_BufferSize;
    std::unique_ptr<char[]> line(new char[size]);
    line[0] = '\0';
    CSyslogger::AppendHeaderCEF(line.get(), size);
    char severity[48];
    snprintf(severity, sizeof severity, "%d|SiteRating|%d|",
             event.GetDetectOnly() ? kSignatureDetectOnly : kSignature, RiskSeverity(event.GetRiskLevel()));
    Append(line.get(), size, severity);
    CSyslogger::AppendHostIdentityCEF(sender.GetFormat(), line.get(), size);
    Append(line.get(), size, QvaCore::ToUtf8(CefExtension(event)).c_str());
    if (!sender.Send(line.get(), static_cast<time_t>(event.GetRecordTime() / 1000)))
        wxLogSysError(wxT("CUrep::do_syslog() - send failed"));
}

} // namespace ZRAgent
