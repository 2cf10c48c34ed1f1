// ZRAgent::CStubThread: the stand-in base of the threads whose subsystems
// are not built yet. It idles until asked to leave and traces (area "Appl")
// its creation (on the creating thread, so in creation order), its start,
// its end and its deletion, so that tests can see the order in which the
// application starts and stops its threads.
//
// Each stand-in lives in a folder of its own under stubs/, named after the
// component folder that replaces it (see agent/CMakeLists.txt).
#pragma once

#include "qvacore/Runnable.h"
#include "qvacore/Trace.h"

namespace ZRAgent {

class CStubThread : public QvaCore::CRunnable
{
public:
    explicit CStubThread(const char* name) : m_name(name) { QvaCore::LogTrace("Appl", "stub %s created", m_name); }
    ~CStubThread() override { QvaCore::LogTrace("Appl", "stub %s deleted", m_name); }

    wxString GetThreadName() const override { return m_name; }
    // Traces a call of one of the stand-in's services ("stub <name> <what>").
    void Note(const char* what) const { QvaCore::LogTrace("Appl", "stub %s %s", m_name, what); }

protected:
    void OnRun() override
    {
        QvaCore::LogTrace("Appl", "stub %s started", m_name);
        OnStarted();
        while (!TestDestroy(50)) {
        }
        QvaCore::LogTrace("Appl", "stub %s leaving", m_name);
    }
    virtual void OnStarted() {}

private:
    const char* m_name;
};

} // namespace ZRAgent
