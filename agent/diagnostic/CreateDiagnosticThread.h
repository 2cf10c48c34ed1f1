// ZRAgent::CCreateDiagnosticThread: builds one diagnostic package, a zip of
// the agent's configuration and state files, logs, script output, process
// and driver dumps and crash data, for support.
//
//   CAgentApp::CreateDiagnostic --start--> OnRun: <diag>/<token>.tmp created
//        (started set) -> base content -> optional content by item bits
//        -> archive closed --OnExit--> renamed to <token>.zip
//   GetDiagnostic sends the .zip once; CleanUpUnclaimedReports removes
//   .tmp and .zip files older than 4 hours.
//
// Every entry is "Agent/[<folder>/]<name>"; an entry larger than the size
// limit is replaced by a text saying so. The configuration leaves the host
// only encrypted for the support certificate (config.p7 and the signed
// configuration file), and the database key only protected by QvaCore::R.
// Trace area "Diag".
//
// Sources: CreateDiagnosticThread.cpp (life, base content, entry writers),
// DiagnosticContent.cpp (the optional content), DiagnosticDriver.cpp (the
// driver dumps), DiagnosticCrash.cpp (crash snapshot and clean-up).
#pragma once

#include "qvacore/Runnable.h"

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

class wxInputStream;
class wxZipOutputStream;
class wxZipEntry;
struct zr_dump_s;

namespace ZRAgent {

class CCreateDiagnosticThread : public QvaCore::CRunnable
{
public:
    enum DiagnosticItem : uint32_t {
        DUMP = 1,
        IDFL = 2,
        LOGS = 4,
        PCAP = 8,
        PROC = 16,
        SAPI = 32,
        SYSI = 64,
        DRVR = 128,
    };
    enum SnapshotFile { SNAPSHOT_CONFIG = 0, SNAPSHOT_INI = 1, SNAPSHOT_SYSTEM_INI = 2 };

    static const char* const s_OurZipFolder; // "Agent"

    CCreateDiagnosticThread(uint32_t items, uint64_t sizeLimit);
    ~CCreateDiagnosticThread() override;

    wxString GetThreadName() const override { return "CCreateDiagnosticThread"; }

    const wxString& GetToken() const { return m_token; }
    // True once the package file was created (and from then on).
    bool IsPackageInProgress() const { return m_started.load(std::memory_order_acquire); }
    int GetStatusCode() const { return m_statusCode; }
    const wxString& GetStatusText() const { return m_statusText; }
    const wxString& GetTarget() const { return m_target; }

    // Start-up: records a new system crash (lastCrash.ini) and snapshots the
    // configuration; event 3700. The form with a crash-dump configuration
    // path is the one the other calls.
    static void CheckForCrashAndSaveSnapshot();
    static void CheckForCrashAndSaveSnapshot(const wxString& dumpConfigPath);
    // Deletes .tmp and .zip files of the diagnostic directory last changed
    // more than 4 hours ago, except the file of a package being written.
    static void CleanUpUnclaimedReports();
    // The host's newest saved crash dump (its time, then its files).
    static bool CrashHappened(wxDateTime& time, wxArrayString& files);
    static bool CrashHappened(const wxString& dumpConfigPath, wxDateTime& time, wxArrayString& files);
    // A snapshot file's path in the diagnostic directory.
    static wxString GetSnapshotFile(SnapshotFile which);
    // The encrypted configuration (DER), or with `error` set the error text;
    // null without a configuration thread. The caller owns the stream.
    static wxInputStream* GetEncryptedConfig(bool& error);

protected:
    void OnRun() override;
    void OnExit() override;

private:
    // The application is ending: copy loops and steps stop.
    static bool Terminating();
    // The package files being written (their threads run), for the clean-up.
    static std::mutex s_writingLock;
    static std::set<wxString> s_writing; // [s_writingLock]
    static bool IsBeingWritten(const wxString& path);
    bool AddContent(wxZipOutputStream& zip);
    bool AddBaseContent(wxZipOutputStream& zip);
    bool AddSecurityConfiguration(wxZipOutputStream& zip);
    bool AddDatabaseKey(wxZipOutputStream& zip);
    bool AddGuids(wxZipOutputStream& zip);
    bool AddLogInspectionXML(wxZipOutputStream& zip);
    bool AddUpdateInformation(wxZipOutputStream& zip);
    bool AddLogs(wxZipOutputStream& zip);
    bool AddProcesses(wxZipOutputStream& zip);
    bool AddSystemInfo(wxZipOutputStream& zip);
    bool AddScriptOutput(wxZipOutputStream& zip, const wxString& scratch, const wxString& folder);
    bool AddCrashDump(wxZipOutputStream& zip);
    bool AddDriverContent(wxZipOutputStream& zip);
    bool AddDriverStatistics(wxZipOutputStream& zip);
    bool AddDriverVariables(wxZipOutputStream& zip);
    bool AddDriverConnTrack(wxZipOutputStream& zip);
    bool AddDriverBlacklist(wxZipOutputStream& zip);
    bool AddDriverConnStates(wxZipOutputStream& zip);

    // Entry writers. The name form makes the entry ("Agent/<folder>/<name>",
    // now, Unix); the entry form takes the entry over.
    bool AddFromStream(wxZipOutputStream& zip, wxInputStream& in, bool text, const wxString& name,
                       const wxString& folder);
    bool AddFromStream(wxZipOutputStream& zip, wxInputStream& in, wxZipEntry* entry, const wxString& localPath);
    bool AddFromText(wxZipOutputStream& zip, const std::string& content, const wxString& name);
    // A missing file gives `missing`.
    bool AddFromLocalFile(wxZipOutputStream& zip, const wxString& path, bool text, const wxString& folder,
                          bool missing = true);
    bool AddFromLocalFile(wxZipOutputStream& zip, const wxString& path, const wxString& name, bool text,
                          const wxString& folder, bool missing);
    bool AddSealedLocalFile(wxZipOutputStream& zip, const wxString& path);
    bool CopyWhole(wxZipOutputStream& zip, wxInputStream& in);
    bool CopyUnknownLength(wxZipOutputStream& zip, wxInputStream& in, wxZipEntry* entry, const wxString& localPath);
    bool PutTooLarge(wxZipOutputStream& zip, wxZipEntry* entry, const wxString& size, const wxString& localPath);

    std::atomic<bool> m_started{false};
    uint32_t m_items;
    int m_statusCode = 0;
    wxString m_statusText;
    uint64_t m_sizeLimit;
    wxString m_target;
    wxString m_token;
    bool m_created = false; // the target is this thread's own file
};

// The printer the driver dumps print through: formats into 1024 bytes and
// writes the text to the printer record's text stream.
void tosprintf(::zr_dump_s* dump, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace ZRAgent
