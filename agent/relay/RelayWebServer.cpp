#include "RelayWebServer.h"

#include "qvacore/Execute.h"
#include "qvacore/Trace.h"

#include <wx/filefn.h>
#include <wx/log.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "RS";

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

bool Run(const wxString& program, const std::vector<std::string>& args, wxString& output)
{
    std::string out;
    const QvaCore::ExecuteResult r = QvaCore::RunProgram(Utf8(program), args, out, true);
    output = wxString::FromUTF8(out.c_str());
    return r.started && r.exitStatus == 0;
}

// The launcher's upload service, named in its pid file beside the
// configuration, when that process still runs the launcher's program (also
// when that program file has been replaced since, as an agent update does:
// the kernel then names it "<path> (deleted)").
pid_t UploadServiceOf(const wxString& pidFile, const wxString& launcher)
{
    const long pid = strtol(ReadText(Utf8(pidFile)).c_str(), nullptr, 10);
    if (pid <= 1)
        return 0;
    char program[PATH_MAX] = {}, running[PATH_MAX] = {};
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), running, sizeof running - 1);
    if (n <= 0 || realpath(Utf8(launcher).c_str(), program) == nullptr)
        return 0;
    std::string name(running, static_cast<size_t>(n));
    const std::string replaced = " (deleted)";
    if (name.size() > replaced.size() && name.compare(name.size() - replaced.size(), replaced.size(), replaced) == 0)
        name.resize(name.size() - replaced.size());
    return name == program ? static_cast<pid_t>(pid) : 0;
}

} // namespace

void CRelayWebServer::StopUploadService() const
{
    const wxString pidFile = m_paths.relayDirectory + "/" + kUploadServicePidName;
    if (const pid_t service = UploadServiceOf(pidFile, m_paths.launcher)) {
        QvaCore::LogTrace(kTrace, "Stopping the upload service %d", static_cast<int>(service));
        kill(service, SIGTERM);
    }
    unlink(Utf8(pidFile).c_str());
}

bool CRelayWebServer::PidFileExists() const
{
    return wxFileExists(m_config.pidFile);
}

bool CRelayWebServer::WriteConfig(int mode)
{
    QvaCore::LogTrace(kTrace, "SyncoraPort is %d", static_cast<int>(m_config.relayPort));
    return WriteWebServerConfig(m_paths.configuration, m_paths.temporary, BuildWebServerConfig(m_config, mode));
}

bool CRelayWebServer::Start(bool force)
{
    QvaCore::LogTrace(kTrace, "StartWebServer(force=%d)", force ? 1 : 0);
    if (PidFileExists()) {
        QvaCore::LogTrace(kTrace, "Pid file already exists.");
        if (!force) {
            if (Enable())
                return true;
            QvaCore::LogTrace(kTrace, "Enable failed.");
        }
        QvaCore::LogTrace(kTrace, "Restarting web server.");
        Stop(true);
    }
    if (!force)
        WriteConfig(0);
    wxString root = m_config.packageRoot;
    if (root.length() > 1 && root.EndsWith("/"))
        root.RemoveLast();
    const std::vector<std::string> args = {
        "127.0.0.1:" + std::to_string(static_cast<unsigned>(m_config.relayPort) + 1), Utf8(root),
        Utf8(m_paths.program), "-p", Utf8(m_paths.relayDirectory + "/"), "-c", Utf8(m_paths.configuration)};
    wxString shown = "\"" + m_paths.launcher + "\"";
    for (const std::string& a : args)
        shown += " \"" + wxString::FromUTF8(a.c_str()) + "\"";
    QvaCore::LogTrace(kTrace, "%.400s", shown);
    wxString output;
    if (Run(m_paths.launcher, args, output)) {
        wxLogMessage("9104|");
        return true;
    }
    wxLogError("9106|failed %.4000s", shown);
    if (!output.empty())
        QvaCore::LogTrace(kTrace, "Launcher said: %.1000s", output);
    return false;
}

bool CRelayWebServer::Signal(WebServerSignal signal, wxString& output)
{
    static const char* const kNames[] = {"stop", "quit", "reload", "reopen"};
    QvaCore::LogTrace(kTrace, "SignalWebServer(sig=%d)", static_cast<int>(signal));
    if (signal < WebServerStop || signal > WebServerReopen) {
        wxLogError("unknown WebServerSignal=%d", static_cast<int>(signal));
        return false;
    }
    return Run(m_paths.program,
               {"-p", Utf8(m_paths.relayDirectory + "/"), "-c", Utf8(m_paths.configuration), "-s", kNames[signal]},
               output);
}

bool CRelayWebServer::Stop(bool force)
{
    QvaCore::LogTrace(kTrace, "StopWebServer(force=%d)", force ? 1 : 0);
    if (!PidFileExists()) {
        wxLogError("9105|Pid file does not exist");
        return false;
    }
    wxString output;
    if (Signal(WebServerQuit, output)) {
        StopUploadService();
        wxLogMessage("9103|");
        return true;
    }
    if (force && Signal(WebServerStop, output)) {
        StopUploadService();
        wxLogWarning("Disabled web server on forced stop");
        wxLogMessage("9103|");
        return true;
    }
    wxLogError("9105|%.4000s", output);
    return false;
}

bool CRelayWebServer::Enable()
{
    QvaCore::LogTrace(kTrace, "EnableWebServer");
    return ReloadInMode(0, "9104", "9106");
}

bool CRelayWebServer::Disable()
{
    QvaCore::LogTrace(kTrace, "DisableWebServer");
    return ReloadInMode(2, "9103", "9105");
}

bool CRelayWebServer::ReloadInMode(int mode, const char* doneCode, const char* failCode)
{
    WriteConfig(mode);
    wxString output;
    const bool ok = Signal(WebServerReload, output);
    if (ok)
        wxLogMessage("%s|", doneCode);
    else
        wxLogError("%s|%.4000s", failCode, output);
    return ok;
}

} // namespace ZRAgent
