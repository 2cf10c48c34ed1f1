// Integrity events: the IntegrityEvents row of a change and its CEF line
// through the one "integrity" syslog sender all scanners share.
#include "IntegrityScanThread.h"

#include "IntegrityEventText.h"
#include "Syslogger.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <mutex>

namespace ZRAgent {

namespace {

const char* const kTrace = "SysI";

std::mutex s_SysloggerCS;
CSyslogger* s_pSyslogger = nullptr; // [s_SysloggerCS]

const char* ChangeName(int change)
{
    switch (change) {
    case 1: return "Created";
    case 2: return "Updated";
    case 3: return "Deleted";
    case 4: return "Renamed";
    default: return "?Unknown?";
    }
}

// The key text of the row: the new key for created and updated, the old
// one for deleted, both for renamed.
wxString EventKey(int change, const ZRRpc::CSqlEntity* old, const ZRRpc::CSqlEntity* current)
{
    switch (change) {
    case 1: return current ? current->GetAttribute("key") : wxString();
    case 2: return old && current ? current->GetAttribute("key") : wxString();
    case 3: return old ? old->GetAttribute("key") : wxString();
    case 4: return old && current ? old->GetAttribute("key") + " -> " + current->GetAttribute("key") : wxString();
    default: return wxString();
    }
}

std::unique_ptr<ZRRpc::CSqlEntity> Copy(const ZRRpc::CSqlEntity* e)
{
    if (e == nullptr)
        return nullptr;
    std::unique_ptr<ZRRpc::CSqlEntity> copy(new ZRRpc::CSqlEntity);
    copy->CopyFrom(*e);
    return copy;
}

// The severity of the new row, else of the old one; 0 without either.
int RowSeverity(const ZRRpc::CSqlEntity* old, const ZRRpc::CSqlEntity* current)
{
    const ZRRpc::CSqlEntity* row = current ? current : old;
    return row ? static_cast<int>(row->GetAttributeInt("integrityRuleSeverity")) : 0;
}

} // namespace

void CIntegrityScanThread::ReportIntegrityEvent(const ZRRpc::CSqlEntity* old, const ZRRpc::CSqlEntity* current,
                                                int status, int64_t ruleId, int change, int64_t timeMs,
                                                const wxString& user, const wxString& process)
{
    const int64_t when = timeMs != 0 ? timeMs : QvaCore::TimeNowMillis();
    wxString description, details;
    if (change == 2 && old && current)
        GetUpdatedEventDescription(*old, *current, description, details);
    if (m_pInsertEvent) {
        ZRRpc::CSqlIntegrityEvent event;
        event.SetAttributeInt("recorded", when);
        event.SetAttributeInt("status", status);
        event.SetAttributeInt("integrityRuleId", ruleId);
        event.SetAttributeInt("change", change);
        const ZRRpc::CSqlEntity* named = current ? current : old;
        if (named) {
            event.SetAttributeInt("severity", named->GetAttributeInt("integrityRuleSeverity"));
            event.SetAttribute("entityType", named->GetEntityType());
        }
        if (old)
            event.SetAttributeInt("wasEntity", old->GetEntityId());
        if (current)
            event.SetAttributeInt("isEntity", current->GetEntityId());
        if (!user.empty())
            event.SetAttribute("user", user);
        if (!process.empty())
            event.SetAttribute("process", process);
        const wxString key = EventKey(change, old, current);
        if (!key.empty())
            event.SetAttribute("key", key);
        if (!description.empty())
            event.SetAttribute("description", description);
        m_pInsertEvent->Execute(event);
    }
    if (!m_bInTransaction) {
        SyslogSend(old, current, status, ruleId, change, details, when);
        return;
    }
    SPendingLine line;
    line.old = Copy(old);
    line.current = Copy(current);
    line.status = status;
    line.change = change;
    line.ruleId = ruleId;
    line.timeMs = when;
    line.details = details;
    m_PendingLines.push_back(std::move(line));
}

void CIntegrityScanThread::SendPendingSyslogLines()
{
    std::vector<SPendingLine> lines;
    lines.swap(m_PendingLines);
    for (const SPendingLine& l : lines)
        SyslogSend(l.old.get(), l.current.get(), l.status, l.ruleId, l.change, l.details, l.timeMs);
}

void CIntegrityScanThread::GetUpdatedEventDescription(const ZRRpc::CSqlEntity& old, const ZRRpc::CSqlEntity& current,
                                                      wxString& description, wxString& details)
{
    description.clear();
    details.clear();
    std::vector<IntegrityEventText::AttributeRow> rows;
    wxSQLite3Statement& st = *m_pTwoEntitiesAttributes;
    st.Bind(1, static_cast<wxLongLong>(old.GetEntityId()));
    st.Bind(2, static_cast<wxLongLong>(current.GetEntityId()));
    {
        wxSQLite3ResultSet r = st.ExecuteQuery();
        while (r.NextRow())
            rows.push_back({r.GetAsString("name"), r.GetAsString("value"), r.GetAsString("friendlyValue"),
                            r.GetInt64("entityId").GetValue()});
    }
    st.Reset();
    st.ClearBindings();
    IntegrityEventText::DescribeUpdate(rows, old.GetEntityId(), description, details);
}

bool CIntegrityScanThread::SyslogFormat(const ZRRpc::CSqlEntity* old, const ZRRpc::CSqlEntity* current, int,
                                        int64_t ruleId, int change, const wxString& details, int format,
                                        std::string& out)
{
    IntegrityEventText::LineInput in;
    in.ruleId = static_cast<int>(ruleId);
    ZRRpc::CSqlIntegrityRule rule;
    if (m_pDb && m_pDb->IsOpen() && GetIntegrityRule(*m_pDb, ruleId, rule)) {
        in.ruleName = rule.GetAttribute("name");
        in.ruleIdentifier = rule.GetAttribute("identifier");
    }
    in.severity = RowSeverity(old, current);
    in.change = change;
    in.hasOld = old != nullptr;
    in.hasNew = current != nullptr;
    if (old)
        in.oldKey = old->GetAttribute("key");
    if (current)
        in.newKey = current->GetAttribute("key");
    in.details = details;
    out = IntegrityEventText::FormatLine(in, format);
    return true;
}

bool CIntegrityScanThread::SyslogSend(const ZRRpc::CSqlEntity* old, const ZRRpc::CSqlEntity* current, int status,
                                      int64_t ruleId, int change, const wxString& details, int64_t timeMs)
{
    std::lock_guard<std::mutex> hold(s_SysloggerCS);
    if (s_pSyslogger == nullptr)
        s_pSyslogger = new CSyslogger("integrity");
    s_pSyslogger->UpdateConfig();
    if (!s_pSyslogger->IsEnabled() || s_pSyslogger->GetHost().empty())
        return true;
    if (m_bTrace) {
        wxString key = old ? old->GetAttribute("key") : wxString();
        if (change != 2 && current) {
            if (!key.empty())
                key += " -> ";
            key += current->GetAttribute("key");
        }
        QvaCore::LogTrace(kTrace, "SyslogSend() %s: %s", ChangeName(change), key);
    }
    if (!s_pSyslogger->Open())
        return false;
    std::string line;
    SyslogFormat(old, current, status, ruleId, change, details, s_pSyslogger->GetFormat(), line);
    if (!s_pSyslogger->Send(line.c_str(), static_cast<time_t>(timeMs / 1000))) {
        wxLogSysError("CIntegrityScanThread::SyslogSend() - send failed");
        return false;
    }
    return true;
}

void CIntegrityScanThread::SyslogClose()
{
    std::lock_guard<std::mutex> hold(s_SysloggerCS);
    if (s_pSyslogger == nullptr)
        return;
    s_pSyslogger->Close();
    delete s_pSyslogger;
    s_pSyslogger = nullptr;
}

} // namespace ZRAgent
