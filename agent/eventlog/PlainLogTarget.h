// ZRAgent::CPlainLogTarget: a framework log target that writes each record
// as one line to standard error. It stands in for the agent event log until
// that is installed, and replaces it during the last steps of shutdown.
// Safe to call from every thread.
#pragma once

#include <wx/log.h>

#include <mutex>

namespace ZRAgent {

class CPlainLogTarget : public wxLog
{
protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    std::mutex m_lock; // serialises whole lines
};

} // namespace ZRAgent
