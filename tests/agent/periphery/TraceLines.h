// Collects the trace lines of one area while it lives.
#pragma once

#include "qvacore/Trace.h"

#include <wx/log.h>

#include <string>
#include <vector>

class TraceLines : public wxLog
{
public:
    explicit TraceLines(const char* area) : m_old(wxLog::SetActiveTarget(this))
    {
        wxLog::SetLogLevel(wxLOG_Max);
        QvaCore::EnableTraceArea(area);
    }
    ~TraceLines() override
    {
        QvaCore::DisableAllTraceAreas();
        wxLog::SetActiveTarget(m_old);
    }
    // Lines holding the text.
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    bool Has(const std::string& text) const { return Count(text) > 0; }
    std::vector<std::string> lines;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        lines.push_back(msg.utf8_string());
    }

private:
    wxLog* m_old;
};
