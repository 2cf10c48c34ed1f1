// Captures what the code under test logs through the framework log.
#pragma once

#include <wx/log.h>

#include <string>
#include <vector>

class LogCapture : public wxLog
{
public:
    LogCapture() : m_old(wxLog::SetActiveTarget(this)) { wxLog::SetLogLevel(wxLOG_Max); }
    ~LogCapture() override { wxLog::SetActiveTarget(m_old); }
    std::vector<std::string> lines;
    const std::vector<std::string>& Lines()
    {
        wxLog::FlushActive();
        return lines;
    }
    // Lines starting with the text.
    size_t Count(const std::string& start)
    {
        wxLog::FlushActive(); // messages of threads the framework does not know are buffered
        size_t n = 0;
        for (const auto& l : lines)
            n += l.compare(0, start.size(), start) == 0;
        return n;
    }
    std::string First(const std::string& start)
    {
        wxLog::FlushActive();
        for (const auto& l : lines)
            if (l.compare(0, start.size(), start) == 0)
                return l;
        return "";
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Info)
            lines.push_back(msg.utf8_string());
    }

private:
    wxLog* m_old;
};
