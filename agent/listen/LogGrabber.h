// ZRAgent::CLogGrabber: captures what one thread logs into a text (the
// reply of the ActivateAgent command). It is that thread's own log target
// (the framework keeps one per thread), so other threads' messages never
// pass through it and installing it races with nobody.
#pragma once

#include <wx/log.h>
#include <wx/string.h>

namespace ZRAgent {

class CLogGrabber : public wxLog
{
public:
    // Becomes the calling thread's log target and empties `output`. With
    // `passOn` every message also reaches the previous target, else only
    // errors and warnings do; with `bar` each '|' is captured as '!'.
    CLogGrabber(wxString& output, bool passOn, bool bar);
    ~CLogGrabber() override;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;
    void DoLogString(const wxString& text);

private:
    bool m_passOn;
    bool m_bar;
    wxString& m_output;
    wxLog* m_previous;
};

} // namespace ZRAgent
