#include "LogGrabber.h"

namespace ZRAgent {

CLogGrabber::CLogGrabber(wxString& output, bool passOn, bool bar)
    : m_passOn(passOn), m_bar(bar), m_output(output), m_previous(nullptr)
{
    m_output.clear();
    m_previous = wxLog::SetThreadActiveTarget(this);
}

CLogGrabber::~CLogGrabber()
{
    wxLog::SetThreadActiveTarget(m_previous);
}

void CLogGrabber::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
{
    // Trace lines are the developer's, not part of the captured text.
    if (level < wxLOG_Trace)
        DoLogString(message);
    if (m_previous != nullptr && (m_passOn || level <= wxLOG_Warning || level >= wxLOG_Trace))
        m_previous->LogRecord(level, message, info);
}

void CLogGrabber::DoLogString(const wxString& text)
{
    if (!m_output.empty())
        m_output += "\n";
    wxString line = text;
    if (m_bar)
        line.Replace("|", "!");
    m_output += line;
}

} // namespace ZRAgent
