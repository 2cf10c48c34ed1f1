// The engine's callbacks on the host side: trace lines, engine errors (event
// 8101), fatal errors (event 8100, the end of the run) and alerts, which
// become a syslog or CEF line and a row of lca.db's LogInspectionEvents,
// subject to the clip levels and to the size and disk guards.
#include "LogInspectionThread.h"

#include "LogInspectionHost.h"
#include "SqliteDatabase.h"

#include "qvacore/Bytes.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"
#include "rpc/LogInspectionEvent.h"

#include "analysisd/rules.h"

#include <wx/log.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ZRAgent {

namespace {

const size_t kLineBuffer = 65536;
const long kDefaultSignatureId = 40;
const int kSqliteFull = 13; // SQLITE_FULL, the primary result code of a full disk

wxString Text(const char* text)
{
    return text != nullptr ? QvaCore::FromBytes(text, strlen(text)) : wxString();
}

// Engine texts put into "|"-separated events: no "|" of a log line may add
// fields.
wxString EventText(const char* text)
{
    return QvaCore::ReplaceBars(Text(text));
}

bool Present(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

// Bytes of `text` cut to at most `limit` bytes on a UTF-8 boundary.
std::string CutUtf8(const char* text, size_t limit)
{
    if (text == nullptr)
        return std::string();
    size_t n = strlen(text);
    if (n > limit)
        n = CSyslogger::Utf8BoundaryBefore(text, limit);
    return std::string(text, n);
}

std::string CefValue(const char* text)
{
    return QvaCore::ToUtf8(CSyslogger::EscapeCEFExtension(text));
}

CLogInspectionThread* Host(void* host)
{
    return static_cast<CLogInspectionThread*>(host);
}

} // namespace

void CLogInspectionThread::ResetStoreGuards()
{
    s_bDiskFull = false;
    s_bReportedDbOverflow = false;
    s_WarnedOfLowDiskMb = 0;
}

void CLogInspectionThread::LequarTrace(void* /*host*/, const char* text, size_t /*size*/)
{
    if (!s_bTraceEnabled && !s_bTraceTrapEnabled)
        return;
    if (s_bTraceTrapEnabled)
        s_TraceTrap << "\n" << Text(text);
    if (s_bTraceEnabled)
        QvaCore::LogTrace(s_Trace, "%s", Text(text));
}

void CLogInspectionThread::LequarError(void* /*host*/, const char* text, size_t /*size*/)
{
    if (s_bTraceTrapEnabled)
        s_TraceTrap << "\n" << Text(text);
    wxLogWarning("8101|%.256s", EventText(text));
}

void CLogInspectionThread::LequarExit(void* host, const char* text, size_t /*size*/)
{
    if (s_bTraceTrapEnabled) {
        s_bTraceTrapEnabled = false;
        wxLogWarning("8100|%.256s%.3750s", EventText(text), QvaCore::ReplaceBars(s_TraceTrap));
        s_TraceTrap.clear();
    } else {
        wxLogWarning("8100|%.256s", EventText(text));
    }
    const CLogInspectionHost& services = GetLogInspectionHost();
    services.RequestEarlyHeartbeat();
    services.StoreSetting("LIrecovered", "true");
    if (CLogInspectionThread* self = Host(host)) {
        self->OnExit();
        self->requestExit();
    }
    throw "Exit";
}

void CLogInspectionThread::LequarStore(void* host, Eventinfo* event)
{
    QvaCore::LogTrace(s_Trace, "LequarStore()");
    // An event whose rule logs its alerts was already stored by LequarLog.
    if (event != nullptr && event->generated_rule != nullptr && (event->generated_rule->alert_opts & LQ_LOG))
        return;
    LequarLog(host, event);
}

void CLogInspectionThread::LequarFWLog(void* host, Eventinfo* event)
{
    QvaCore::LogTrace(s_Trace, "LequarFWLog()");
    LequarLog(host, event);
}

void CLogInspectionThread::LequarDeleteXML(void* host)
{
    if (CLogInspectionThread* self = Host(host))
        self->RemoveXMLFiles();
}

void CLogInspectionThread::LequarLog(void* host, Eventinfo* event)
{
    CLogInspectionThread* self = Host(host);
    if (event == nullptr || self == nullptr || event->generated_rule == nullptr)
        return;
    RuleInfo* rule = event->generated_rule;
    QvaCore::LogTrace(s_Trace, "LogInspectionAlert(ruleId=%d)", rule->id);
    wxString fullLog = Text(event->full_log);
    // The earlier events the rule's correlation recorded; the list is
    // emptied in every case, so that it never keeps pointers to full logs
    // that the history may release.
    if (rule->last_events != nullptr) {
        for (int i = 0; i < LQ_LAST_EVENTS_SLOTS && rule->last_events[i] != nullptr; ++i)
            fullLog << "\n" << Text(rule->last_events[i]);
        rule->last_events[0] = nullptr;
    }
    if (rule->level < self->m_eventClipLevel)
        return;
    auto found = self->m_ruleIdMap.find(rule->id);
    if (found == self->m_ruleIdMap.end()) {
        wxLogError("Lequar id does not map to QVM id");
        return;
    }
    self->StoreAlert(event, found->second, fullLog);
}

void CLogInspectionThread::StoreAlert(Eventinfo* event, int managerRuleId, const wxString& fullLog)
{
    SyslogSend(event, managerRuleId);
    if (DatabaseTooLarge() || DiskTooLow())
        return;
    InsertRow(event, managerRuleId, fullLog);
}

bool CLogInspectionThread::DatabaseTooLarge()
{
    int64_t size = 0;
    if (!GetLogInspectionHost().GetFileSize(m_dbFileName, size) || size <= m_maxDbSize)
        return false;
    if (m_db->GetFreePageCount() != 0)
        return false;
    if (!s_bReportedDbOverflow) {
        s_bReportedDbOverflow = true;
        wxLogError("6011|%s|%lld|0", m_dbFileName, static_cast<long long>(m_maxDbSize));
    }
    return true;
}

bool CLogInspectionThread::DiskTooLow()
{
    if (!s_bDiskFull && ++m_alertCount % 8 != 0)
        return false;
    const CLogInspectionHost& host = GetLogInspectionHost();
    wxString dir = host.GetWorkDir();
    if (dir.empty())
        dir = ".";
    uint64_t freeBytes = 0;
    if (!host.GetFreeDiskBytes(dir, freeBytes))
        return false;
    const int64_t freeMb = static_cast<int64_t>(freeBytes >> 20);
    if (freeMb >= m_minFreeMb) {
        s_bDiskFull = false;
        return false;
    }
    if (s_bDiskFull)
        return true;
    s_bDiskFull = true;
    if (m_minFreeMb != s_WarnedOfLowDiskMb) {
        s_WarnedOfLowDiskMb = m_minFreeMb;
        wxLogWarning("6012|%s|%d|%d", m_dbFileName, static_cast<int>(freeMb), m_minFreeMb);
    }
    return true;
}

void CLogInspectionThread::InsertRow(const Eventinfo* event, int managerRuleId, const wxString& fullLog)
{
    const RuleInfo* rule = event->generated_rule;
    ZRRpc::CSqlLogInspectionEvent row;
    row.SetAttributeInt(ZRRpc::CSqlLogInspectionEvent::s_Recorded, static_cast<int64_t>(event->time) * 1000);
    row.SetAttributeInt("logInspectionRuleId", managerRuleId);
    row.SetAttributeInt("ruleId", rule->id);
    row.SetAttributeInt("level", rule->level);
    row.SetAttribute("groups", Text(rule->group));
    row.SetAttribute("hostname", Text(event->hostname));
    row.SetAttribute("programName", Present(event->program_name) ? Text(event->program_name) : wxString(" "));
    const struct {
        const char* column;
        const char* value;
    } fields[] = {{"log", event->log},          {"location", event->location},  {"sourceIP", event->srcip},
                  {"sourcePort", event->srcport}, {"destinationIP", event->dstip}, {"destinationPort", event->dstport},
                  {"protocol", event->protocol}, {"action", event->action},      {"sourceUser", event->srcuser},
                  {"destinationUser", event->dstuser}, {"id", event->id},       {"status", event->status},
                  {"command", event->command},   {"url", event->url},            {"data", event->data},
                  {"systemName", event->systemname}, {"description", rule->description}};
    for (const auto& field : fields)
        row.SetAttribute(field.column, Text(field.value));
    row.SetAttribute("fullLog", fullLog);

    QvaCore::SqlStatement insert;
    if (!row.SQLInsert(insert))
        return;
    try {
        if (m_batching && m_db->GetAutoCommit())
            m_db->Begin();
        for (size_t i = 0; i < insert.values.size(); ++i)
            m_insert->Bind(static_cast<int>(i + 1), insert.values[i].text);
        m_insert->ExecuteUpdate();
        m_insert->ClearBindings();
        m_insert->Reset();
    } catch (wxSQLite3Exception& e) {
        m_insert->ClearBindings();
        m_insert->Reset();
        ReportWriteError(e);
        return;
    }
    if (m_batching && ++m_batchRows >= s_BatchMaxRows)
        CommitBatch();
}

void CLogInspectionThread::ReportWriteError(const wxSQLite3Exception& e)
{
    // The engine's result code, not its text, tells a full disk.
    if ((e.GetErrorCode() & 0xff) == kSqliteFull) {
        if (s_WarnedOfLowDiskMb == 0) {
            wxLogWarning("6012|%s|0|%d", m_dbFileName, m_minFreeMb);
            s_WarnedOfLowDiskMb = m_minFreeMb;
        }
    } else {
        wxLogError("!3010!Error writing to %s: %s", m_dbFileName, e.GetMessage());
    }
}

void CLogInspectionThread::CommitBatch()
{
    m_batchRows = 0;
    if (!m_db || m_db->GetAutoCommit())
        return;
    try {
        m_db->Commit();
    } catch (wxSQLite3Exception& e) {
        ReportWriteError(e);
        m_db->RollbackAfterError();
    }
}

void CLogInspectionThread::LequarCycleEnd(void* host)
{
    if (CLogInspectionThread* self = Host(host))
        self->CommitBatch();
}

// --- syslog ----------------------------------------------------------------

bool CLogInspectionThread::SyslogSend(const Eventinfo* event, int managerRuleId)
{
    if (event->generated_rule->level < m_syslogClipLevel)
        return true;
    m_syslog.UpdateConfig();
    if (!m_syslog.IsEnabled() || m_syslog.GetHost().empty())
        return true;
    QvaCore::LogTrace(s_Trace, "SyslogSend()");
    if (!m_syslog.Open())
        return false;
    wxString line;
    SyslogFormat(event, managerRuleId, line);
    if (!m_syslog.Send(line, static_cast<time_t>(event->time))) {
        wxLogSysError("CLogInspectionThread::SyslogSend() - send failed");
        return false;
    }
    return true;
}

long CLogInspectionThread::SignatureId(int managerRuleId, const wxString& identifier, wxString& error)
{
    error.clear();
    if (identifier.empty())
        return kDefaultSignatureId;
    const std::string digits(identifier.utf8_str());
    size_t at = digits[0] == '-' || digits[0] == '+' ? 1 : 0;
    if (at == digits.size() || digits.find_first_not_of("0123456789", at) != std::string::npos) {
        error = wxString::Format("Identifier for LI rule (id=%ld) is not a number: %s", static_cast<long>(managerRuleId),
                                 identifier);
        return kDefaultSignatureId;
    }
    errno = 0;
    long value = strtol(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || value > LONG_MAX - 2000000) {
        error = wxString::Format("Identifier for LI rule (id=%ld) is invalid: %s", static_cast<long>(managerRuleId),
                                 identifier);
        return kDefaultSignatureId;
    }
    return value > 999999 ? value + 2000000 : value;
}

int CLogInspectionThread::CefSeverity(int level)
{
    static const int severities[] = {3, 6, 8, 10};
    const int index = level / 4;
    return index >= 0 && index < 4 ? severities[index] : 9;
}

bool CLogInspectionThread::SyslogFormat(const Eventinfo* event, int managerRuleId, wxString& line)
{
    const RuleInfo* rule = event->generated_rule;
    const int format = m_syslog.GetFormat();
    wxString name, description, identifier;
    if (m_config != nullptr)
        m_config->getLogInspectionRuleInfo(managerRuleId, name, description, identifier);
    wxString error;
    const long signature = SignatureId(managerRuleId, identifier, error);
    if (!error.empty())
        wxLogError("%s", error);

    std::vector<char> buffer(kLineBuffer, '\0');
    char* buf = buffer.data();
    const std::string ruleName = QvaCore::ToUtf8(name);
    if (format == 0) {
        const std::string location = CutUtf8(event->location, 64);
        QvaCore::snprintfcat(buf, kLineBuffer, "qva_lca: Alert Level: %d; Rule: %ld - %s - %s; Location: %s%s%s%s%s; %s",
                             rule->level, signature, ruleName.c_str(), Present(rule->description) ? rule->description : "",
                             location.c_str(), Present(event->srcip) ? "; srcip: " : "",
                             Present(event->srcip) ? event->srcip : "", Present(event->dstuser) ? "; user: " : "",
                             Present(event->dstuser) ? event->dstuser : "", event->full_log ? event->full_log : "");
    } else {
        CSyslogger::AppendHeaderCEF(buf, kLineBuffer);
        QvaCore::snprintfcat(buf, kLineBuffer, "%ld|%s|%d|", signature,
                             QvaCore::ToUtf8(CSyslogger::EscapeCEFPrefix(name)).c_str(), CefSeverity(rule->level));
        CSyslogger::AppendHostIdentityCEF(format, buf, kLineBuffer);
        QvaCore::snprintfcat(buf, kLineBuffer, " cs1=%s", CefValue(rule->description).c_str());
        if (format == 2)
            QvaCore::snprintfcat(buf, kLineBuffer, " cs1Label=LI Description");
        QvaCore::snprintfcat(buf, kLineBuffer, " fname=%s", CefValue(event->location).c_str());
        if (Present(event->srcip))
            QvaCore::snprintfcat(buf, kLineBuffer, " src=%s", CefValue(event->srcip).c_str());
        if (Present(event->dstuser))
            QvaCore::snprintfcat(buf, kLineBuffer, " duser=%s", CefValue(event->dstuser).c_str());
        if (Present(event->hostname) && (event->location == nullptr || strcmp(event->hostname, event->location) != 0))
            QvaCore::snprintfcat(buf, kLineBuffer, " shost=%s", CefValue(event->hostname).c_str());
        if (Present(event->full_log))
            QvaCore::snprintfcat(buf, kLineBuffer, " msg=%s", CefValue(event->full_log).c_str());
    }
    const size_t length = CSyslogger::Utf8BoundaryBefore(buf, strlen(buf));
    line = QvaCore::FromBytes(buf, length);
    return true;
}

} // namespace ZRAgent
