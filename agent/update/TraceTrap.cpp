#include "TraceTrap.h"

#include <wx/log.h>

namespace ZRAgent {

void CTraceTrap::Clear()
{
    m_Prefix.clear();
    m_Text.clear();
}

void CTraceTrap::LogText(const wxString& text)
{
    if (!m_bEnabled)
        return;
    wxString line = text;
    while (!line.empty() && (line.Last() == '\n' || line.Last() == '\r'))
        line.RemoveLast();
    if (!line.StartsWith(m_Prefix))
        m_Prefix.clear();
    if (m_Prefix.empty()) {
        const int slash = line.Find('/', true);
        m_Prefix = slash == wxNOT_FOUND ? line : line.Left(static_cast<size_t>(slash) + 1);
        m_Text << m_Prefix << '\n';
    }
    if (line.length() > m_Prefix.length())
        m_Text << '\t' << line.Mid(m_Prefix.length()) << '\n';
}

void CTraceTrap::Publish(const wxString& message) const
{
    if (!m_Text.empty() && m_bEnabled)
        wxLogMessage("%.64s\n%.4000s", message, m_Text);
    else
        wxLogMessage("%.4000s", message);
}

} // namespace ZRAgent
