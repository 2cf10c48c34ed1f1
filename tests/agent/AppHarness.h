// A CAgentApp made by the framework from a made-up argument vector, for
// in-process tests of the application object.
#pragma once

#include "AgentApp.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace agenttest {

class Capture : public wxLog
{
public:
    explicit Capture(std::vector<std::string>* out) : m_out(out) {}

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Warning)
            m_out->push_back(std::string(msg.utf8_str()));
    }

private:
    std::vector<std::string>* m_out;
};

// One parse of a command line; the application object lives until the
// harness goes.
class Harness
{
public:
    Harness(const std::string& exe, const std::vector<std::string>& args)
    {
        m_store.push_back(exe);
        m_store.insert(m_store.end(), args.begin(), args.end());
        for (std::string& s : m_store)
            m_argv.push_back(&s[0]);
        m_argv.push_back(nullptr);
        app = new CAgentApp;
        wxApp::SetInstance(app);
        int argc = static_cast<int>(m_store.size());
        started = wxEntryStart(argc, m_argv.data());
        delete wxLog::SetActiveTarget(new Capture(&messages));
        wxLog::SetVerbose(false);
        ok = started && app->ParseCommandLineOnly();
    }
    ~Harness()
    {
        if (started)
            wxEntryCleanup();
    }

    CAgentApp* app = nullptr;
    bool started = false;
    bool ok = false;
    std::vector<std::string> messages;

private:
    std::vector<std::string> m_store;
    std::vector<char*> m_argv;
};

} // namespace agenttest
