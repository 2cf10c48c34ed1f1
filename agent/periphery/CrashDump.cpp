#include "CrashDump.h"

#include "qvacore/Bytes.h"
#include "qvacore/Trace.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/log.h>

#include <sys/stat.h>

namespace ZRAgent {

const char kDumpAdmConfigPath[] = "/etc/dumpadm.conf";

namespace {

const char kTrace[] = "Diag";

// The save directory of an enabled configuration; false (traced) otherwise.
bool SaveDirectory(const wxString& configPath, wxString& directory)
{
    wxFileConfig config("dumpadm", wxEmptyString, configPath, wxEmptyString, wxCONFIG_USE_LOCAL_FILE, wxConvAuto());
    wxString enable;
    if (!config.Read("DUMPADM_ENABLE", &enable)) {
        QvaCore::LogTrace(kTrace, "Dump config file '%s' doesn't exist, or DUMPADM_ENABLE isn't set.", configPath);
        return false;
    }
    if (enable.CmpNoCase("yes") != 0) {
        QvaCore::LogTrace(kTrace, "DUMPADM_ENABLE=%s - dumps are not being collected.", enable);
        return false;
    }
    if (!config.Read("DUMPADM_SAVDIR", &directory)) {
        QvaCore::LogTrace(kTrace, "DUMPADM_SAVDIR setting doesn't exist in '%s'.", configPath);
        return false;
    }
    if (!wxDirExists(directory)) {
        QvaCore::LogTrace(kTrace, "Dumps are configured to use directory '%s', but that directory doesn't exist.",
                          directory);
        return false;
    }
    return true;
}

} // namespace

bool FindNewestCrashDump(const wxString& configPath, wxDateTime& time, wxArrayString& files)
{
    wxString directory;
    if (!SaveDirectory(configPath, directory))
        return false;
    wxArrayString candidates;
    wxDir dir(directory);
    wxString name;
    for (bool more = dir.IsOpened() && dir.GetFirst(&name, "unix.*", wxDIR_FILES); more; more = dir.GetNext(&name))
        candidates.Add(wxFileName(directory, name).GetFullPath());
    if (candidates.empty()) {
        QvaCore::LogTrace(kTrace, "No crash dumps found in directory '%s'.", directory);
        return false;
    }
    time_t newest = 0;
    wxString extension;
    for (const wxString& path : candidates) {
        struct stat st;
        if (stat(QvaCore::ToBytes(path).c_str(), &st) != 0) {
            wxLogSysError("stat(%s)", path);
            continue;
        }
        QvaCore::LogTrace(kTrace, "Crash file %s has mod_time of %lld", path, static_cast<long long>(st.st_mtime));
        if (st.st_mtime > newest) {
            newest = st.st_mtime;
            extension = path.AfterLast('.');
        }
    }
    if (newest <= 0) {
        wxLogWarning("Unable to determine which crash file is the most recent.");
        return false;
    }
    wxString unixPath = wxFileName(directory, "unix." + extension).GetFullPath();
    wxString vmcore = wxFileName(directory, "vmcore." + extension).GetFullPath();
    if (!wxFileExists(unixPath) || !wxFileExists(vmcore)) {
        wxLogWarning("Invalid crash dump - both %s and %s must exist and be readable.", unixPath, vmcore);
        return false;
    }
    files.Add(unixPath);
    files.Add(vmcore);
    time = wxDateTime(newest);
    return true;
}

} // namespace ZRAgent
