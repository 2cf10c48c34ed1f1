// UpdateAgentSoftware: stores an uploaded agent package in the working
// directory and starts the install script on it, detached from the agent.
// The script writes its report into the install-log file, which request
// type 3 returns with the version file.
#include "AgentApp.h"
#include "AsyncExecute.h"
#include "CommandHandler.h"
#include "ConfigUpdateThread.h"
#include "ConnectionThread.h"

#include "qvacore/Http.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/wfstream.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

const char* const kTrace = "Cmd";
const char* const kInstallScript = "/opt/qv_agent/qv_upgrade.sh";

// The agent's own files in the working directory, which an upload must not
// replace: databases (with their journals), ini, credentials, signed
// configuration, install log and version file.
bool IsAgentFile(const CAgentApp& app, const wxString& name)
{
    const wxString databases[] = {app.GetAgentDbPath(), app.GetSiDbPath(), app.GetLcaDbPath(), app.GetAmDbPath(),
                                  app.GetUrepDbPath()};
    for (const wxString& db : databases) {
        wxString own = wxFileName(db).GetFullName();
        if (!own.empty() && (name == own || name.StartsWith(own + "-")))
            return true;
    }
    const wxString files[] = {app.GetIniPath(),         app.GetAgentCredentialsPath(),
                              app.GetManagerCertPath(), app.GetConfigFilePath(),
                              app.GetLogPath(),         app.GetVersionFilePath()};
    for (const wxString& file : files)
        if (!file.empty() && name == wxFileName(file).GetFullName())
            return true;
    return false;
}

bool IsPlainName(const wxString& name)
{
    return !name.empty() && name.find('/') == wxString::npos && name != "." && name != "..";
}

// The package file, owner-only, replacing a file of that name (not a link).
bool ReceivePackage(CConnectionThread* session, const wxString& path, int& status, wxString& text)
{
    int fd = open(path.fn_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    wxFileOutputStream out(fd);
    bool read = session->GetHttp()->ReadContent(out, status, text);
    int err = errno;
    bool closed = out.Close();
    errno = err;
    return read && closed;
}

bool WriteVersionFile(const wxString& path)
{
    wxFileOutputStream out(path);
    if (!out.IsOk())
        return false;
    std::string line = std::string(CAgentApp::kAgentVersion) + "\n";
    return out.WriteAll(line.data(), line.size()) && out.Close();
}

void RemoveInstallFiles(const CAgentApp& app, const wxString& package)
{
    for (const wxString& path : {package, app.GetLogPath(), app.GetVersionFilePath()})
        if (!path.empty() && wxFileName::Exists(path))
            wxRemoveFile(path);
}

} // namespace

bool CCommandHandler::CheckInstallInProgresss()
{
    return install_in_progress != 0;
}

bool CCommandHandler::UpdateAgentSoftware(CConnectionThread* session, const wxString& query, wxInputStream&,
                                          int& status, wxString& statusText, wxOutputStream&, wxInputStream*&)
{
    QvaCore::LogTrace(kTrace, "UpdateAgentSoftware()");
    MapStringToString params;
    if (!ParseQueryString(query, params))
        return false;
    CAgentApp& app = wxGetApp();
    const wxString name = params["file"]; // empty when absent
    if (!IsPlainName(name) || IsAgentFile(app, name)) {
        status = 400;
        statusText = "file argument required";
        return true;
    }
    const wxString package = app.GetWorkDir() + "/" + name;
    try {
        int error = 0;
        wxString errorPath;
        errno = 0;
        if (!ReceivePackage(session, package, status, statusText)) {
            error = errno != 0 ? errno : EIO;
            errorPath = package;
        }
        if (status == 200 && error == 0 && !WriteVersionFile(app.GetVersionFilePath())) {
            error = errno;
            errorPath = app.GetVersionFilePath();
        }
        if (error != 0 && status == 200) {
            status = 500;
            statusText = wxString::Format("%.128s: %.128s", errorPath, strerror(error));
        }
        if (error != 0 || status != 200) {
            RemoveInstallFiles(app, package);
            return true;
        }
        if (app.IsTestMode()) {
            status = 500;
            statusText = "Upgrades not permitted in agent test mode.";
            RemoveInstallFiles(app, package);
            return true;
        }
        app.HardenAgent(false, false);
        wxArrayString arguments;
        arguments.Add(package);
        arguments.Add(app.GetLogPath());
        arguments.Add(wxString());
        QvaCore::LogTrace(kTrace, "UpdateAgentSoftware() - running '%.256s'",
                          wxString(kInstallScript) + " \"" + package + "\" \"" + app.GetLogPath() + "\" \"\"");
        app.SuspendHeartbeatsTemporarily(true);
        int64_t pid = AsyncExecute(kInstallScript, arguments);
        int err = errno;
        QvaCore::LogTrace(kTrace, "UpdateAgentSoftware() - PID executing command is %ld", static_cast<long>(pid));
        if (pid > 0) {
            install_in_progress = 1;
            status = 200;
            return true;
        }
        if (CConfigUpdateThread* config = app.GetConfigUpdateThread())
            config->UpdateHardenAgentConfig();
        status = 500;
        statusText = strerror(err);
        RemoveInstallFiles(app, package);
        app.SuspendHeartbeatsTemporarily(false);
        return true;
    } catch (...) {
        RemoveInstallFiles(app, package);
        return false;
    }
}

} // namespace ZRAgent
