// Trace areas of the agent ("Appl", "Cfg", "Cmd", ...).
//
// A trace line is written only while its area is enabled (the ini key "Trace"
// names the areas). LogTraceIsEnabled is called on every hot path, so the
// common case "nothing enabled" is a single relaxed atomic load.
//
// Trace lines go to the framework log at level wxLOG_Trace, prefixed with
// their area, so they reach whatever log target the program installed.
#pragma once

#include <wx/string.h>

namespace QvaCore {

void EnableTraceArea(const wxString& area);
void DisableAllTraceAreas();
bool LogTraceIsEnabled(const char* area);
bool LogTraceIsEnabled(const wxString& area);

// Writes one formatted trace line without checking the area.
void LogTraceText(const wxString& area, const wxString& text);

template <typename Area, typename... Args>
void LogTrace(const Area& area, const wxFormatString& format, Args... args)
{
    if (!LogTraceIsEnabled(area))
        return;
    LogTraceText(area, wxString::Format(format, args...));
}

} // namespace QvaCore
