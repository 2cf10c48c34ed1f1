// STAND-IN of the diagnostic package thread; replaced by the diagnostic
// component (agent/diagnostic/).
// Its life is scripted for tests: by default it opens its package at once
// and writes until asked to leave; the script "fail" ends it at once with
// its own status code and text.
#pragma once

#include "CrashDump.h"
#include "StubThread.h"

#include <atomic>
#include <cstdint>

namespace ZRAgent {

class CCreateDiagnosticThread : public CStubThread
{
public:
    enum Script { SCRIPT_WRITE = 0, SCRIPT_FAIL = 1 };

    CCreateDiagnosticThread() : CCreateDiagnosticThread(0, 0) {}
    CCreateDiagnosticThread(uint32_t items, uint64_t sizeLimit)
        : CStubThread("CCreateDiagnosticThread"), m_items(items), m_sizeLimit(sizeLimit),
          m_token(wxString::Format("%u", NextToken()))
    {
    }
    // Start-up check for a new system crash dump: nothing on this platform yet.
    static void CheckForCrashAndSaveSnapshot() { QvaCore::LogTrace("Appl", "stub CheckForCrashAndSaveSnapshot"); }
    // Removal of stale diagnostic packages: nothing is kept yet.
    static void CleanUpUnclaimedReports() {}
    // The host's newest saved crash dump (its time, then unix.N and vmcore.N).
    static bool CrashHappened(wxDateTime& time, wxArrayString& files)
    {
        return FindNewestCrashDump(kDumpAdmConfigPath, time, files);
    }

    const wxString& GetToken() const { return m_token; }
    // True while the package file is open (being written).
    bool IsPackageInProgress() const { return m_inProgress.load(std::memory_order_acquire); }
    int GetStatusCode() const { return m_statusCode; }
    const wxString& GetStatusText() const { return m_statusText; }

    static std::atomic<int>& ScriptFor() { static std::atomic<int> script{SCRIPT_WRITE}; return script; }
    static unsigned NextToken() { static std::atomic<unsigned> next{1000}; return ++next; }

protected:
    void OnRun() override
    {
        if (ScriptFor().load() == SCRIPT_FAIL) {
            m_statusCode = 500;
            m_statusText = "stub diagnostic failed";
            return;
        }
        m_inProgress.store(true, std::memory_order_release);
        while (!TestDestroy(20)) {
        }
        m_inProgress.store(false, std::memory_order_release);
    }

private:
    uint32_t m_items;
    uint64_t m_sizeLimit;
    wxString m_token;
    std::atomic<bool> m_inProgress{false};
    int m_statusCode = 200;
    wxString m_statusText;
};

} // namespace ZRAgent
