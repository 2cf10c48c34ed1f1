#include "qvacore/Trace.h"

#include <wx/log.h>
#include <wx/time.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace QvaCore {

namespace {

std::atomic<bool> s_anyEnabled{false};
std::mutex s_areasLock;
std::set<std::string> s_areas; // [s_areasLock]

bool IsEnabledSlow(const std::string& area)
{
    std::lock_guard<std::mutex> hold(s_areasLock);
    return s_areas.count(area) != 0;
}

} // namespace

void EnableTraceArea(const wxString& area)
{
    if (area.empty())
        return;
    std::lock_guard<std::mutex> hold(s_areasLock);
    s_areas.insert(std::string(area.utf8_str()));
    s_anyEnabled.store(true, std::memory_order_release);
}

void DisableAllTraceAreas()
{
    std::lock_guard<std::mutex> hold(s_areasLock);
    s_areas.clear();
    s_anyEnabled.store(false, std::memory_order_release);
}

bool LogTraceIsEnabled(const char* area)
{
    if (!s_anyEnabled.load(std::memory_order_relaxed) || area == nullptr)
        return false;
    return IsEnabledSlow(area);
}

bool LogTraceIsEnabled(const wxString& area)
{
    if (!s_anyEnabled.load(std::memory_order_relaxed))
        return false;
    return IsEnabledSlow(std::string(area.utf8_str()));
}

void LogTraceText(const wxString& area, const wxString& text)
{
    wxLogRecordInfo info(__FILE__, __LINE__, __func__, "qva");
    info.timestampMS = wxGetUTCTimeMillis().GetValue();
    info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
    wxLog::OnLog(wxLOG_Trace, "[" + area + "] " + text, info);
}

} // namespace QvaCore
