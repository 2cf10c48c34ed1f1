// ZRAgent::CLogReaderThread: drains the driver's event records through the
// configuration thread and hands each one to a logger thread it owns:
//
//   slot 0  traffic event logger (CLogMpnpThread): firewall and payload
//   slot 1  always empty
//   slot 2  packet-capture logger (records of type 64)
//
// The loggers exist between the start of OnRun and OnExit. Other threads
// (maintenance, read-back, file names) reach them under a shared lock that
// OnExit takes exclusively before it deletes one, so that no read-back
// still running can touch a deleted logger.
#pragma once

#include "LoggerThread.h"

#include "qvacore/Runnable.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <shared_mutex>

struct qvi_log_entry;

namespace ZRAgent {

class CLogReaderThread : public QvaCore::CRunnable
{
public:
    static const int s_Slots = 3;

    CLogReaderThread();
    ~CLogReaderThread() override;

    wxString GetThreadName() const override { return "CLogReaderThread"; }
    // Also ends a read that waits inside the driver.
    void interrupt() override;

    void OnSecurityConfigurationChanged();
    // Dispatches one record; false when the agent is terminating.
    bool ProcessDriverData(const qvi_log_entry& header, const uint8_t* data, uint32_t length);
    bool FlushDriverData();
    bool PerformCacheMaintenance();
    // driver: 0 firewall, 1 payload; callback: a LogDataCallback.
    bool GetLogData(int driver, long from, long to, const wxString& filter, void* callback, void* context);
    // The event file of driver 0 or 2; false (name empty) for any other.
    bool GetLogFilename(int driver, wxString& name) const;

protected:
    void OnRun() override;
    // Run on the reader thread when OnRun ends: drains, stops and deletes
    // the loggers.
    virtual void OnExit();
    // The logger of a slot (null: none); tests supply their own.
    virtual CLoggerThread* CreateLogger(int slot);

private:
    void ReadRecords();
    CLoggerThread* Logger(int slot) const { return m_loggers[slot]; }

    mutable std::shared_mutex m_slotLock;
    CLoggerThread* m_loggers[s_Slots] = {nullptr, nullptr, nullptr}; // written by the reader thread [m_slotLock]
    uint32_t m_nextMarkerWarning = 0;                                 // reader thread
    std::atomic<uint32_t> m_lastFlushTick{0};
    // One record as handed over: header and at most 2,048 data bytes.
    uint8_t m_record[176 + 2048];
};

} // namespace ZRAgent
