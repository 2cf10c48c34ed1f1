// ZRAgent::CTraceTrap: gathers the update library's progress lines during
// one update and publishes them with the result event. Lines that share a
// path prefix (up to the last "/") are listed under one heading line:
//
//   /resource/c22t2211/
//   \tfile-a
//   \tfile-b
#pragma once

#include <wx/string.h>

namespace ZRAgent {

class CTraceTrap
{
public:
    void Clear();
    // Adds one line, taken as it is (never as a format); nothing unless
    // enabled.
    void LogText(const wxString& line);
    template <typename... Args> void Log(const wxFormatString& format, Args... args)
    {
        if (m_bEnabled)
            LogText(wxString::Format(format, args...));
    }
    // Logs the message as an agent event at information level, followed by
    // the gathered text when the trap is enabled and holds any; message cut
    // to 64 characters, text to 4000.
    void Publish(const wxString& message) const;

    const wxString& GetText() const { return m_Text; }
    bool m_bEnabled = false;

private:
    wxString m_Prefix;
    wxString m_Text;
};

} // namespace ZRAgent
