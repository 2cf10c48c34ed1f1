// QvaCore::CApp and QvaCore::CLuaThread: the script runner of the agent's
// test mode.
//
// A CApp holds what the host hands to a script: named text properties,
// named number properties and a configuration text. A CLuaThread runs one
// Lua chunk on its own thread with the standard Lua libraries and a global
// table `app`:
//
//   app.get(name)         the text or number property, or nil
//   app.config()          the configuration text ("" when none)
//   app.testDestroy(ms)   waits up to ms; true when the script must end
//   app.trace(text)       one trace line in area "Lua"
//
// A script that does not end by itself is stopped at the next Lua
// instruction hook once requestExit was called. A failed chunk (syntax
// error, missing module, runtime error) ends the thread with a trace and a
// warning; nothing is raised to the host.
#pragma once

#include "qvacore/Runnable.h"

#include <wx/string.h>

#include <map>
#include <mutex>
#include <string>

namespace QvaCore {

class CApp
{
public:
    void SetProperty(const wxString& name, const wxString& value);
    void SetProperty(const wxString& name, double value);
    // The property as text (numbers in decimal); false when it does not exist.
    bool GetTextProperty(const wxString& name, std::string& value) const;
    bool GetNumberProperty(const wxString& name, double& value) const;
    bool HasProperty(const wxString& name) const;

    // The configuration text, UTF-8.
    void ConfigSet(const std::string& utf8);
    std::string ConfigGet() const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_texts;   // [m_lock]
    std::map<std::string, double> m_numbers;      // [m_lock]
    std::string m_config;                         // [m_lock]
};

class CLuaThread : public CRunnable
{
public:
    // `app` is not owned and must outlive the thread.
    CLuaThread(const wxString& script, const wxString& threadName, CApp* app);

    wxString GetThreadName() const override { return m_name; }
    // True after the chunk ran to its end without an error.
    bool Succeeded() const { return m_succeeded; }
    // The Lua error text of a failed run.
    wxString GetError() const;

protected:
    void OnRun() override;

private:
    const wxString m_script;
    const wxString m_name;
    CApp* const m_app;
    std::atomic<bool> m_succeeded{false};
    mutable std::mutex m_errorLock;
    wxString m_error; // [m_errorLock]
};

} // namespace QvaCore
