// The package thread's life (OnRun, OnExit), its base content and the
// entry writers every entry goes through.
#include "CreateDiagnosticThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"

#include "qvacore/Envelope.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZRAgent {

const char* const CCreateDiagnosticThread::s_OurZipFolder = "Agent";
std::mutex CCreateDiagnosticThread::s_writingLock;
std::set<wxString> CCreateDiagnosticThread::s_writing;

namespace {

const char* const kTrace = "Diag";
const size_t kPiece = 4096;

bool PackageNameTaken(const wxString& base)
{
    return wxFileName::Exists(base + ".tmp") || wxFileName::Exists(base + ".zip");
}

// The package file, owner-only; fails when the name exists (also as a link).
FILE* CreatePackageFile(const wxString& path)
{
    std::string bytes = path.fn_str().data();
    int fd = open(bytes.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        int err = errno;
        close(fd);
        unlink(bytes.c_str());
        errno = err;
    }
    return file;
}

wxString EntryName(const wxString& folder, const wxString& name)
{
    wxString entry = CCreateDiagnosticThread::s_OurZipFolder;
    if (!folder.empty())
        entry += "/" + folder;
    return entry + "/" + name;
}

// An entry for a local file: its modification time and mode.
wxZipEntry* LocalEntry(const wxString& name, const struct stat& st, bool text)
{
    wxZipEntry* entry = new wxZipEntry(name, wxDateTime(static_cast<time_t>(st.st_mtime)));
    entry->SetSystemMadeBy(wxZIP_SYSTEM_UNIX);
    entry->SetMode(st.st_mode);
    entry->SetIsText(text);
    return entry;
}

} // namespace

bool CCreateDiagnosticThread::Terminating()
{
    return wxGetApp().IsTerminating();
}

bool CCreateDiagnosticThread::IsBeingWritten(const wxString& path)
{
    std::lock_guard<std::mutex> hold(s_writingLock);
    return s_writing.count(path) != 0;
}

CCreateDiagnosticThread::CCreateDiagnosticThread(uint32_t items, uint64_t sizeLimit)
    : QvaCore::CRunnable(false, -1, true), m_items(items), m_sizeLimit(sizeLimit)
{
    // The creation time names the package; a name already taken (a second
    // package in the same second) moves on by one.
    const wxString dir = wxGetApp().GetDiagDir();
    long long token = static_cast<long long>(time(nullptr));
    while (PackageNameTaken(dir + "/" + wxString::Format("%lld", token)))
        token++;
    m_token = wxString::Format("%lld", token);
    m_target = dir + "/" + m_token + ".tmp";
}

CCreateDiagnosticThread::~CCreateDiagnosticThread() = default;

void CCreateDiagnosticThread::OnRun()
{
    QvaCore::LogTrace(kTrace, "OnRun()");
    if (wxFileName::Exists(m_target)) {
        m_statusCode = 500;
        m_statusText = wxString::Format("File '%s' exists", m_target);
        return;
    }
    FILE* file = CreatePackageFile(m_target);
    if (file == nullptr) {
        int err = errno;
        m_statusCode = 500;
        m_statusText = wxString::Format("Unable to create file '%s'", m_target);
        wxLogError("3005|fopen(%s)|Error %d - %s", m_target, err, strerror(err));
        return;
    }
    m_created = true;
    {
        std::lock_guard<std::mutex> hold(s_writingLock);
        s_writing.insert(m_target);
    }
    m_started.store(true, std::memory_order_release);
    QvaCore::LogTrace(kTrace, "Initialized OK - collecting info in '%s'", m_target);
    wxFFileOutputStream out(file);
    wxZipOutputStream zip(out, 9, wxConvLocal);
    if (AddContent(zip))
        zip.Close();
}

bool CCreateDiagnosticThread::AddContent(wxZipOutputStream& zip)
{
    if (!AddBaseContent(zip))
        return false;
    if ((m_items & (LOGS | PCAP)) != 0 && !AddLogs(zip))
        return false;
    if ((m_items & PROC) != 0 && !AddProcesses(zip))
        return false;
    if ((m_items & (IDFL | SAPI)) != 0 && Terminating())
        return false;
    if ((m_items & SYSI) != 0 && !AddSystemInfo(zip))
        return false;
    if ((m_items & DUMP) != 0 && !AddCrashDump(zip))
        return false;
    return (m_items & DRVR) == 0 || AddDriverContent(zip);
}

void CCreateDiagnosticThread::OnExit()
{
    // Only a file this thread created becomes its package: a name that
    // existed before belongs to someone else.
    if (m_created) {
        {
            std::lock_guard<std::mutex> hold(s_writingLock);
            s_writing.erase(m_target);
        }
        wxString finished = m_target.BeforeLast('.') + ".zip";
        QvaCore::LogTrace(kTrace, "Done! Renaming '%s' -> '%s'", m_target, finished);
        if (!wxRenameFile(m_target, finished, true)) {
            wxLogError("Unable to rename '%s' to '%s'", m_target, finished);
            if (!wxRemoveFile(m_target))
                wxLogError("Unable to delete '%s'", m_target);
        }
    }
    QvaCore::CRunnable::OnExit();
}

// --- base content ---------------------------------------------------------------

bool CCreateDiagnosticThread::AddBaseContent(wxZipOutputStream& zip)
{
    CAgentApp& app = wxGetApp();
    const wxString exe = app.GetAppName();
    if (!AddFromLocalFile(zip, app.GetIniPath(), true, "") || !AddFromLocalFile(zip, app.GetAgentDbPath(), false, "") ||
        !AddSealedLocalFile(zip, app.GetConfigFilePath()) || !AddSecurityConfiguration(zip) ||
        !AddLogInspectionXML(zip) || !AddFromLocalFile(zip, app.GetWorkDir() + "/config.bin", false, "") ||
        !AddFromLocalFile(zip, wxFileConfig::GetGlobalFileName(exe), true, "System") ||
        !AddFromLocalFile(zip, GetSnapshotFile(SNAPSHOT_CONFIG), false, "Snapshot") ||
        !AddFromLocalFile(zip, GetSnapshotFile(SNAPSHOT_INI), true, "Snapshot") ||
        !AddFromLocalFile(zip, GetSnapshotFile(SNAPSHOT_SYSTEM_INI), true, "Snapshot"))
        return false;
    (void)AddDatabaseKey(zip);
    (void)AddGuids(zip);
    return AddUpdateInformation(zip);
}

bool CCreateDiagnosticThread::AddSecurityConfiguration(wxZipOutputStream& zip)
{
    bool error = false;
    std::unique_ptr<wxInputStream> config(GetEncryptedConfig(error));
    if (!config)
        return false;
    return AddFromStream(zip, *config, error, error ? "config.err" : "config.p7", "");
}

bool CCreateDiagnosticThread::AddDatabaseKey(wxZipOutputStream& zip)
{
    const wxMemoryBuffer* key = wxGetApp().GetDatabaseKey();
    if (key == nullptr)
        return false;
    wxString plain = wxString::FromUTF8(static_cast<const char*>(key->GetData()), key->GetDataLen());
    wxString protectedKey = QvaCore::R(plain);
    QvaCore::Scrub(plain);
    if (protectedKey.empty())
        return false;
    return AddFromText(zip, protectedKey.utf8_string(), "db_info.txt");
}

bool CCreateDiagnosticThread::AddGuids(wxZipOutputStream& zip)
{
    CAgentApp& app = wxGetApp();
    CConfigUpdateThread* config = app.GetConfigUpdateThread();
    if (config == nullptr || app.GetSslIsUsingBootstrapCertificate())
        return false;
    wxString text = "Manager GUID: " + config->getAgentConfigurationQvmGUID() +
                    "\r\nAgent GUID: " + app.GetAgentGuidText() + "\r\n";
    return AddFromText(zip, text.utf8_string(), "guids.txt");
}

// --- entry writers ------------------------------------------------------------------

bool CCreateDiagnosticThread::AddFromText(wxZipOutputStream& zip, const std::string& content, const wxString& name)
{
    wxMemoryInputStream in(content.data(), content.size());
    return AddFromStream(zip, in, true, name, "");
}

bool CCreateDiagnosticThread::AddFromStream(wxZipOutputStream& zip, wxInputStream& in, bool text, const wxString& name,
                                            const wxString& folder)
{
    wxZipEntry* entry = new wxZipEntry(EntryName(folder, name), wxDateTime::Now());
    entry->SetSystemMadeBy(wxZIP_SYSTEM_UNIX);
    entry->SetIsText(text);
    return AddFromStream(zip, in, entry, wxString());
}

bool CCreateDiagnosticThread::AddFromStream(wxZipOutputStream& zip, wxInputStream& in, wxZipEntry* entry,
                                            const wxString& localPath)
{
    if (entry == nullptr)
        return false;
    QvaCore::LogTrace(kTrace, "Compressing and adding data for zip entry '%s'", entry->GetName());
    wxFileOffset length;
    {
        wxLogNull quiet;
        length = in.GetLength();
    }
    bool put;
    if (length == wxInvalidOffset)
        put = CopyUnknownLength(zip, in, entry, localPath);
    else if (static_cast<uint64_t>(length) > m_sizeLimit)
        put = PutTooLarge(zip, entry, wxString::Format("%lld", static_cast<long long>(length)), localPath);
    else
        put = zip.PutNextEntry(entry) && CopyWhole(zip, in);
    if (!zip.CloseEntry() || !put)
        return false;
    return zip.IsOk() || !Terminating();
}

bool CCreateDiagnosticThread::CopyWhole(wxZipOutputStream& zip, wxInputStream& in)
{
    char piece[kPiece];
    while (in.IsOk() && zip.IsOk() && !Terminating()) {
        in.Read(piece, sizeof piece);
        size_t got = in.LastRead();
        if (got == 0)
            break;
        zip.Write(piece, got);
    }
    return zip.IsOk();
}

// A stream that cannot tell its length (a pipe) is read up to one byte past
// the limit first, so that the limit holds for it too.
bool CCreateDiagnosticThread::CopyUnknownLength(wxZipOutputStream& zip, wxInputStream& in, wxZipEntry* entry,
                                                const wxString& localPath)
{
    wxMemoryBuffer held;
    char piece[kPiece];
    while (in.IsOk() && !Terminating() && held.GetDataLen() <= m_sizeLimit) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof piece, m_sizeLimit + 1 - held.GetDataLen()));
        in.Read(piece, want);
        if (in.LastRead() == 0)
            break;
        held.AppendData(piece, in.LastRead());
    }
    if (held.GetDataLen() > m_sizeLimit)
        return PutTooLarge(zip, entry, wxString::Format("more than %llu", static_cast<unsigned long long>(m_sizeLimit)),
                           localPath);
    if (!zip.PutNextEntry(entry))
        return false;
    zip.Write(held.GetData(), held.GetDataLen());
    return zip.IsOk();
}

bool CCreateDiagnosticThread::PutTooLarge(wxZipOutputStream& zip, wxZipEntry* entry, const wxString& size,
                                          const wxString& localPath)
{
    entry->SetComment("Content too large");
    entry->SetIsText(true);
    wxString text = wxString::Format("File '%s' is too large (%s bytes).\nIt has been omitted from the report.\n",
                                     entry->GetName(), size);
    if (!localPath.empty())
        text += "Local path: " + localPath + "\n";
    if (!zip.PutNextEntry(entry))
        return false;
    std::string bytes = text.utf8_string();
    zip.Write(bytes.data(), bytes.size());
    return zip.IsOk();
}

bool CCreateDiagnosticThread::AddFromLocalFile(wxZipOutputStream& zip, const wxString& path, bool text,
                                               const wxString& folder, bool missing)
{
    return AddFromLocalFile(zip, path, wxFileName(path).GetFullName(), text, folder, missing);
}

bool CCreateDiagnosticThread::AddFromLocalFile(wxZipOutputStream& zip, const wxString& path, const wxString& name,
                                               bool text, const wxString& folder, bool missing)
{
    struct stat st;
    if (path.empty() || stat(path.fn_str(), &st) != 0)
        return missing;
    wxFFileInputStream in(path, "rb");
    if (!in.IsOk())
        return zip.IsOk();
    wxZipEntry* entry = LocalEntry(EntryName(folder, name), st, text);
    QvaCore::LogTrace(kTrace, "Adding contents of '%s' to zip as '%s'", path, entry->GetName());
    return AddFromStream(zip, in, entry, path);
}

// The signed configuration carries private keys, pass phrases and the
// hardening password: it leaves the host only enveloped for the support
// certificate, under its own name. When that fails it is left out.
bool CCreateDiagnosticThread::AddSealedLocalFile(wxZipOutputStream& zip, const wxString& path)
{
    struct stat st;
    if (path.empty() || stat(path.fn_str(), &st) != 0)
        return true;
    std::string plain;
    {
        wxFFileInputStream in(path, "rb");
        if (!in.IsOk())
            return zip.IsOk();
        char piece[kPiece];
        while (in.IsOk() && !Terminating() && in.Read(piece, sizeof piece).LastRead() > 0)
            plain.append(piece, in.LastRead());
    }
    std::string der;
    bool sealed = QvaCore::EnvelopeForSupport(plain.data(), plain.size(), der);
    QvaCore::Scrub(plain);
    if (!sealed) {
        wxLogError("Unable to encrypt '%s' for the diagnostic package", path);
        return true;
    }
    wxMemoryInputStream in(der.data(), der.size());
    wxZipEntry* entry = LocalEntry(EntryName("", wxFileName(path).GetFullName()), st, false);
    QvaCore::LogTrace(kTrace, "Adding contents of '%s' to zip as '%s' (encrypted)", path, entry->GetName());
    return AddFromStream(zip, in, entry, path);
}

} // namespace ZRAgent
