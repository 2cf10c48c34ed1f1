// CLogReaderThread: the read loop, the dispatch of one record, the driver
// log flush, maintenance, read-back routing and the end of the loggers.
#include "LogReaderThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"
#include "LogMpnpThread.h"
#include "LogPcapThread.h"
#include "LogRecord.h"

#include "qvi.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/app.h>
#include <wx/log.h>

#include <cstring>
#include <mutex>

namespace ZRAgent {

using namespace LogRecord;

namespace {

const char* const kTrace = "Log";
const uint32_t kRetryMillis = 250;
const uint32_t kMarkerWarningSeconds = 600;
const int16_t kCaptureType = 64;
const int16_t kReasonNoAllow = 123;
const int16_t kReasonOpenPort = 141;
const uint8_t kDfNotification = 0x40;

bool Terminating()
{
    CAgentApp* app = RunningAgentApp();
    return app != nullptr && app->IsTerminating();
}

bool TestMode()
{
    CAgentApp* app = RunningAgentApp();
    return app != nullptr && app->IsTestMode();
}

bool IsInterfaceNotification(int16_t reason)
{
    return reason == -900 || reason == -901 || reason == -902;
}

} // namespace

CLogReaderThread::CLogReaderThread() : QvaCore::CRunnable(false, -1, true)
{
    QvaCore::LogTrace("Appl", "thread CLogReaderThread created");
}

CLogReaderThread::~CLogReaderThread()
{
    // Loggers are gone after OnExit; a reader that never ran has none.
    for (CLoggerThread*& logger : m_loggers) {
        delete logger;
        logger = nullptr;
    }
    QvaCore::LogTrace("Appl", "thread CLogReaderThread deleted");
}

CLoggerThread* CLogReaderThread::CreateLogger(int slot)
{
    if (slot == 0)
        return new (std::nothrow) CLogMpnpThread;
    if (slot == 2)
        return new (std::nothrow) CLogPcapThread;
    return nullptr;
}

void CLogReaderThread::interrupt()
{
    if (CConfigUpdateThread* config = RunningConfigThread())
        config->interruptLogReader();
    QvaCore::CRunnable::interrupt();
}

void CLogReaderThread::OnSecurityConfigurationChanged()
{
    QvaCore::LogTrace(kTrace, "CLogReaderThread::OnSecurityConfigurationChanged()");
    std::shared_lock<std::shared_mutex> hold(m_slotLock);
    for (CLoggerThread* logger : m_loggers)
        if (logger != nullptr)
            logger->OnSecurityConfigurationChanged();
}

// --- the thread ------------------------------------------------------------------

void CLogReaderThread::OnRun()
{
    QvaCore::LogTrace(kTrace, "CLogReaderThread::OnRun()");
    if (RunningConfigThread() == nullptr)
        return;
    for (int slot = 0; slot < s_Slots; ++slot) {
        CLoggerThread* logger = slot == 1 ? nullptr : CreateLogger(slot);
        if (logger != nullptr)
            logger->start(80, true, 0);
        std::unique_lock<std::shared_mutex> hold(m_slotLock);
        m_loggers[slot] = logger;
    }
    while (!Terminating() && !TestDestroy(0)) {
        if (TestMode()) {
            // Test mode never reads the driver.
            if (TestDestroy(0xFFFFFFFFu))
                break;
            continue;
        }
        if (RunningConfigThread() == nullptr) {
            if (TestDestroy(kRetryMillis))
                break;
            continue;
        }
        ReadRecords();
    }
    OnExit();
}

void CLogReaderThread::ReadRecords()
{
    while (!Terminating() && !TestDestroy(0)) {
        CConfigUpdateThread* config = RunningConfigThread();
        if (config == nullptr)
            return;
        qvi_log_entry header;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (!config->GetDriverLog(header, data, length)) {
            TestDestroy(kRetryMillis);
            if (Terminating())
                return;
            continue;
        }
        if (!ProcessDriverData(header, data, length))
            return;
    }
}

bool CLogReaderThread::ProcessDriverData(const qvi_log_entry& header, const uint8_t* data, uint32_t length)
{
    QvaCore::LogTrace(kTrace, "ProcessDriverData(packetDataLen=%u)", length);
    const uint8_t* h = header.bytes;
    const uint8_t flags2 = U8(h, kDataFlags);
    const uint32_t seconds = U32(h, kTimeSec);
    if ((flags2 & kDfMarker) && seconds > m_nextMarkerWarning) {
        m_nextMarkerWarning = seconds + kMarkerWarningSeconds;
        wxLogWarning("6010|");
    }
    if (U32(h, kSize) != kHeaderBytes) {
        wxLogWarning("CLogReaderThread::ProcessDriverData() - record size value is greater than amount of data read.");
        return !Terminating();
    }
    const int16_t reason = I16(h, kReason);
    const bool capture = I16(h, kType) == kCaptureType;
    if (!capture && (flags2 & kDfNotification) && IsInterfaceNotification(reason)) {
        if (CAgentApp* app = RunningAgentApp())
            app->OnInterfacesChanged();
        return !Terminating();
    }

    // One contiguous copy: the header and the data behind it, bounded.
    const size_t dataBytes = data != nullptr ? (length < kMaxData ? length : kMaxData) : 0;
    memcpy(m_record, h, kHeaderBytes);
    if (dataBytes != 0)
        memcpy(m_record + kHeaderBytes, data, dataBytes);
    if ((U8(h, kDataFlags) & kDfData) && U16(h, kDataLen) > dataBytes) {
        uint16_t delivered = static_cast<uint16_t>(dataBytes);
        memcpy(m_record + kDataLen, &delivered, sizeof delivered);
    }
    if (!capture && reason == kReasonNoAllow && CLoggerThread::HasPorts(h)) {
        CAgentApp* app = RunningAgentApp();
        if (app != nullptr && app->IsListenPortOpen(Protocol(h), DestinationPort(h))) {
            int16_t rewritten = kReasonOpenPort;
            memcpy(m_record + kReason, &rewritten, sizeof rewritten);
        }
    }
    {
        std::shared_lock<std::shared_mutex> hold(m_slotLock);
        if (CLoggerThread* logger = Logger(capture ? 2 : 0))
            logger->QueueReceivedLogData(m_record, kHeaderBytes + dataBytes);
    }
    return !Terminating();
}

void CLogReaderThread::OnExit()
{
    CAgentApp* app = RunningAgentApp();
    for (int slot = 0; slot < s_Slots; ++slot) {
        CLoggerThread* logger = Logger(slot);
        if (logger == nullptr)
            continue;
        logger->QueueReceivedLogData("", 0);
        if (app != nullptr) {
            app->StopThread(logger);
        } else {
            logger->requestExit();
            logger->interrupt();
            logger->join();
        }
        {
            std::unique_lock<std::shared_mutex> hold(m_slotLock);
            m_loggers[slot] = nullptr;
        }
        delete logger;
    }
}

// --- services --------------------------------------------------------------------------

bool CLogReaderThread::FlushDriverData()
{
    if (TestMode())
        return true;
    m_lastFlushTick.store(QvaCore::SystemTickCount());
    CConfigUpdateThread* config = RunningConfigThread();
    if (config == nullptr)
        return false;
    bool ok = config->FlushDriverLogs();
    QvaCore::LogTrace(kTrace, "Flushed driver logs");
    return ok;
}

bool CLogReaderThread::PerformCacheMaintenance()
{
    CConfigUpdateThread* config = RunningConfigThread();
    const uint32_t interval =
        config != nullptr ? static_cast<uint32_t>(config->getAgentConfigurationFlushDriverLogsSeconds()) * 1000u : 0u;
    if (interval != 0 && QvaCore::TickElapsed(m_lastFlushTick.load(), QvaCore::SystemTickCount()) > interval)
        FlushDriverData();
    if (Terminating())
        return true;
    std::shared_lock<std::shared_mutex> hold(m_slotLock);
    bool result = true;
    if (CLoggerThread* logger = Logger(0))
        result = logger->CacheMaintenance();
    if (Terminating())
        return result;
    if (CLoggerThread* logger = Logger(1))
        if (!logger->CacheMaintenance())
            result = false;
    return result;
}

bool CLogReaderThread::GetLogData(int driver, long from, long to, const wxString& filter, void* callback,
                                  void* context)
{
    if (driver < 0 || driver > 1)
        return false;
    std::shared_lock<std::shared_mutex> hold(m_slotLock);
    if (Terminating() || Logger(0) == nullptr)
        return TestMode();
    FlushDriverData();
    return Logger(0)->GetLogData(static_cast<_Driver>(driver), from, to, filter,
                                 reinterpret_cast<LogDataCallback>(callback), context);
}

bool CLogReaderThread::GetLogFilename(int driver, wxString& name) const
{
    name.clear();
    if (driver != 0 && driver != 2)
        return false;
    std::shared_lock<std::shared_mutex> hold(m_slotLock);
    if (CLoggerThread* logger = Logger(driver))
        name = logger->GetFilePath();
    return !name.empty();
}

} // namespace ZRAgent
