// The start-up crash snapshot (lastCrash.ini and the snapshot files), the
// removal of packages nobody fetched, and the crash-dump look-up.
//
// lastCrash.ini (diagnostic directory):
//   time=<crash time, seconds since 1970>
//   [Files]
//   0=<path>  1=<path> ...   (removed once a package took them all whole)
#include "CreateDiagnosticThread.h"

#include "AgentApp.h"
#include "CrashDump.h"

#include "qvacore/Files.h"
#include "qvacore/Trace.h"

#include <wx/dir.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <memory>

namespace ZRAgent {

namespace {

const char* const kTrace = "Diag";
const long long kCrashAgeLimitMs = 86400000LL;
const long long kUnclaimedAgeMs = 14400000LL;

wxString CrashRecordPath()
{
    return wxGetApp().GetDiagDir() + "/lastCrash.ini";
}

// Writes the snapshot of the configuration and the ini files.
void SaveSnapshot()
{
    CAgentApp& app = wxGetApp();
    bool error = false;
    std::unique_ptr<wxInputStream> config(CCreateDiagnosticThread::GetEncryptedConfig(error));
    if (config) {
        wxFileOutputStream out(CCreateDiagnosticThread::GetSnapshotFile(CCreateDiagnosticThread::SNAPSHOT_CONFIG));
        if (out.IsOk())
            out.Write(*config);
    }
    if (wxFileName::FileExists(app.GetIniPath()))
        wxCopyFile(app.GetIniPath(), CCreateDiagnosticThread::GetSnapshotFile(CCreateDiagnosticThread::SNAPSHOT_INI));
    const wxString system = wxFileConfig::GetGlobalFileName(app.GetAppName());
    if (wxFileName::FileExists(system))
        wxCopyFile(system, CCreateDiagnosticThread::GetSnapshotFile(CCreateDiagnosticThread::SNAPSHOT_SYSTEM_INI));
}

} // namespace

wxString CCreateDiagnosticThread::GetSnapshotFile(SnapshotFile which)
{
    const wxString dir = wxGetApp().GetDiagDir() + "/";
    switch (which) {
    case SNAPSHOT_INI: return dir + wxGetApp().GetAppName() + ".ini";
    case SNAPSHOT_SYSTEM_INI: return dir + "sysFolder.ini";
    default: return dir + "config.p7";
    }
}

bool CCreateDiagnosticThread::CrashHappened(wxDateTime& time, wxArrayString& files)
{
    return CrashHappened(kDumpAdmConfigPath, time, files);
}

bool CCreateDiagnosticThread::CrashHappened(const wxString& dumpConfigPath, wxDateTime& time, wxArrayString& files)
{
    return FindNewestCrashDump(dumpConfigPath, time, files);
}

void CCreateDiagnosticThread::CheckForCrashAndSaveSnapshot()
{
    CheckForCrashAndSaveSnapshot(kDumpAdmConfigPath);
}

void CCreateDiagnosticThread::CheckForCrashAndSaveSnapshot(const wxString& dumpConfigPath)
{
    const wxString record = CrashRecordPath();
    wxDateTime crashTime;
    wxArrayString files;
    if (!CrashHappened(dumpConfigPath, crashTime, files)) {
        QvaCore::LogTrace(kTrace, "No crash dumps found on this machine.");
        if (wxFileName::FileExists(record))
            wxRemoveFile(record);
        return;
    }
    if (crashTime.GetValue().GetValue() < wxGetUTCTimeMillis().GetValue() - kCrashAgeLimitMs) {
        QvaCore::LogTrace(kTrace, "Most recent crash is more than 24 hours old - ignoring it.");
        return;
    }
    const long long seconds = static_cast<long long>(crashTime.GetTicks());
    {
        wxFileConfig crash(wxEmptyString, wxEmptyString, record, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
        long long recorded = 0;
        if (crash.Read("time", wxString()).ToLongLong(&recorded) && recorded >= seconds)
            return;
        crash.Write("time", wxString::Format("%lld", seconds));
        crash.DeleteGroup("Files");
        for (size_t i = 0; i < files.size(); i++)
            crash.Write(wxString::Format("Files/%zu", i), files[i]);
        crash.Flush();
    }
    QvaCore::SecureFileOrDirectory(record);
    CAgentApp& app = wxGetApp();
    if (app.GetSslIsUsingBootstrapCertificate())
        return;
    SaveSnapshot();
    wxLogInfo("3700|%lld", seconds);
    app.UpdateLastHeartbeatTimestamp(true);
}

void CCreateDiagnosticThread::CleanUpUnclaimedReports()
{
    const wxString dir = wxGetApp().GetDiagDir();
    if (dir.empty() || !wxDir::Exists(dir))
        return;
    wxDir d(dir);
    if (!d.IsOpened())
        return;
    const long long now = wxGetUTCTimeMillis().GetValue();
    wxArrayString stale;
    wxString name;
    for (bool more = d.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = d.GetNext(&name)) {
        wxFileName file(dir, name);
        wxString ext = file.GetExt().Lower();
        if (ext != "tmp" && ext != "zip")
            continue;
        wxDateTime modified = file.GetModificationTime();
        // A package still being written (a slow script) is not stale.
        if (modified.IsValid() && modified.GetValue().GetValue() < now - kUnclaimedAgeMs &&
            !IsBeingWritten(file.GetFullPath()))
            stale.Add(file.GetFullPath());
    }
    for (const wxString& path : stale) {
        QvaCore::LogTrace(kTrace, "Removing stale file '%s'", path);
        wxRemoveFile(path);
    }
}

} // namespace ZRAgent
