#include "UpdateBundles.h"

#include "TraceTrap.h"
#include "UpdateServices.h"

#include "qvacore/Files.h"
#include "qvacore/Trace.h"
#include "qvacore/Zip.h"

#include <wx/dir.h>
#include <wx/filename.h>

#include <sys/stat.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "RS";

bool IsDirectory(const wxString& path)
{
    struct stat st;
    return lstat(path.fn_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const wxString& path)
{
    struct stat st;
    return lstat(path.fn_str(), &st) == 0;
}

// mkdir -p with mode 0600 for the folders it makes (the relay secures its
// tree, and runs as root).
bool MakeDirectories(const wxString& path)
{
    return wxFileName::Mkdir(path, 0600, wxPATH_MKDIR_FULL) || IsDirectory(path);
}

bool BundleUnzipCallback(void* /*user*/, const wxString& entry)
{
    QvaCore::LogTrace(kTrace, " extracting %s", entry);
    return !GetUpdateServices().IsTerminating();
}

QvaCore::ZRZipAction CreateBundleCallback(void* /*user*/, const wxString& path)
{
    if (path.StartsWith("/bundle") || path.StartsWith("/upload")) {
        QvaCore::LogTrace(kTrace, " ignoring %s", path);
        return QvaCore::ZRZipSkip;
    }
    if (GetUpdateServices().IsTerminating())
        return QvaCore::ZRZipStop;
    QvaCore::LogTrace(kTrace, " bundling %s", path);
    return QvaCore::ZRZipTake;
}

} // namespace

bool InstallNewUpdateBundles(const wxString& programDirectory, const wxString& packageRoot, size_t maximum,
                             wxArrayString& list, bool& failed, CTraceTrap* trap)
{
    list.clear();
    failed = false;
    wxArrayString files;
    if (!wxDirExists(programDirectory) ||
        wxDir::GetAllFiles(programDirectory, &files, "qvupdate_*.zip", wxDIR_FILES | wxDIR_HIDDEN) == 0)
        return false;
    files.Sort();
    QvaCore::LogTrace(kTrace, "InstallNewUpdateBundles()");
    const wxString bundles = packageRoot + "bundle/";
    MakeDirectories(bundles);
    for (size_t i = 0; i < files.size() && list.size() < maximum; ++i) {
        const wxString name = wxFileName(files[i]).GetName();
        const wxString extraction = bundles + name + ".tmp/";
        QvaCore::LogTrace(kTrace, "UpdateBundle[%d]:%s", static_cast<int>(i), files[i]);
        if (Exists(extraction)) {
            QvaCore::LogTrace(kTrace, "UpdateBundle[%d]:Removing old temp files", static_cast<int>(i));
            QvaCore::RemoveDirectory(extraction);
        }
        if (Exists(bundles + name)) {
            QvaCore::LogTrace(kTrace, "UpdateBundle[%d]:Already installed", static_cast<int>(i));
            continue;
        }
        QvaCore::LogTrace(kTrace, "UpdateBundle[%d]:Extracting...", static_cast<int>(i));
        if (MakeDirectories(extraction) && QvaCore::Unzip(files[i], extraction, BundleUnzipCallback, nullptr)) {
            list.Add("bundle/" + name);
            continue;
        }
        QvaCore::LogTrace(kTrace, "UpdateBundle[%d]:Failed...", static_cast<int>(i));
        if (trap != nullptr)
            trap->LogText(files[i] + " failed extract");
        QvaCore::RemoveDirectory(extraction);
        failed = true;
    }
    return true;
}

wxString BundleSourcePath(const wxString& packageRoot, const wxString& entry)
{
    return packageRoot + entry + ".tmp";
}

void CleanupUpdateBundles(const wxString& packageRoot, const wxArrayString& list, bool success)
{
    QvaCore::LogTrace(kTrace, "CleanupUpdateBundles()");
    for (const wxString& entry : list) {
        QvaCore::LogTrace(kTrace, "CleanupUpdateBundles: %s", packageRoot + entry);
        const wxString extraction = packageRoot + entry + ".tmp/";
        if (!IsDirectory(extraction))
            continue;
        if (success)
            MakeDirectories(packageRoot + entry);
        QvaCore::RemoveDirectory(extraction);
    }
}

bool ZipPackageRoot(const wxString& packageRoot, const wxString& archive)
{
    return QvaCore::Zip(archive, packageRoot, CreateBundleCallback, nullptr, 9);
}

} // namespace ZRAgent
