// CLoggerThread: construction, the record queue and the logger loop, the
// per-record pipeline, syslog and the repeat cache. The event file and its
// rotation are in LoggerFiles.cpp, the read-back in LoggerReadBack.cpp, the
// record-field formatters in LoggerFormat.cpp.
#include "LoggerThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"
#include "LogRecord.h"

#include "qvacore/Files.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/app.h>
#include <wx/log.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace ZRAgent {

namespace {

const char* const kTrace = "Log";
const uint32_t kMinAge = 60000;
const uint32_t kMaxAge = 3600000;
const uint32_t kMinIdle = 10000;
// How long the logger waits for a hand-over before it looks at its exit
// flags again.
const auto kWaitSlice = std::chrono::milliseconds(250);

wxString LogDirectory()
{
    CAgentApp* app = RunningAgentApp();
    if (app != nullptr && app->IsTestMode())
        return app->GetWorkDir() + "/log";
    wxString name = wxTheApp != nullptr ? wxTheApp->GetAppName() : wxString("qv_agent");
    return "/var/log/" + name;
}

} // namespace

std::mutex CLoggerThread::m_InitCS;

CConfigUpdateThread* CLoggerThread::RefreshPacketLogSettings(uint32_t& tick, const char* owner, PacketLogCache& cache)
{
    CAgentApp* app = RunningAgentApp();
    CConfigUpdateThread* config = app != nullptr ? app->GetConfigUpdateThread() : nullptr;
    if (config == nullptr)
        return nullptr;
    uint32_t now = config->getConfigurationTickCount();
    if (now == tick)
        return nullptr;
    tick = now;
    if (m_trace)
        QvaCore::LogTrace(kTrace, "%.64s::ProcessLogEntry() - getting updated settings from config.", owner);
    int fileSize = 0, fileCount = 0;
    std::list<IpSpace>* hosts = nullptr;
    config->getAgentConfigurationPacketFilterLog(fileSize, fileCount, hosts, cache.records, cache.age, cache.idle);
    if (fileSize > 0)
        SetMaxFileSize(fileSize);
    if (fileCount > 0)
        SetNumberOfOldCopies(fileCount - 1);
    SetExcludedHosts(hosts);
    return config;
}

CLoggerThread::CLoggerThread(const char* syslogSource, const char* fileName)
    : QvaCore::CRunnable(false, -1, true), m_syslog(syslogSource != nullptr ? syslogSource : ""),
      m_fileName(wxString::FromUTF8(fileName))
{
    m_trace = QvaCore::LogTraceIsEnabled(kTrace);
    m_directory = LogDirectory();
    m_filePath = m_directory + "/" + m_fileName;
    std::lock_guard<std::mutex> hold(m_InitCS);
    struct stat st;
    if (stat(m_directory.fn_str(), &st) != 0 && !MakeDirectory(m_directory))
        wxLogError("6003|%.128s", m_directory);
    QvaCore::SecureFileOrDirectory(m_directory, false);
}

CLoggerThread::~CLoggerThread()
{
    m_syslog.Close();
    FlushBufferedData(true);
    delete m_excludedHosts;
}

bool CLoggerThread::AgentTerminating()
{
    CAgentApp* app = RunningAgentApp();
    return app != nullptr && app->IsTerminating();
}

uint32_t CLoggerThread::TickNow() const
{
    return QvaCore::SystemTickCount();
}

void CLoggerThread::SetDriverName(const wxString& name)
{
    m_driverName = name;
    m_syslogPrefix = std::string(name.utf8_str()) + ": ";
}

void CLoggerThread::SetExcludedHosts(std::list<IpSpace>* hosts)
{
    if (hosts == m_excludedHosts)
        return;
    delete m_excludedHosts;
    m_excludedHosts = hosts;
}

// --- queue and loop ------------------------------------------------------------

bool CLoggerThread::QueueReceivedLogData(const void* bytes, size_t length)
{
    std::lock_guard<std::mutex> processing(m_processingLock);
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        if (m_queue.size() < s_QueueLimit)
            m_queue.emplace_back(static_cast<const char*>(bytes), length);
        else
            wxLogError("%.64s - log record queue size exceeded.", GetThreadName());
        m_queueCond.notify_one();
    }
    return true;
}

void CLoggerThread::DrainQueue(uint32_t ms)
{
    std::this_thread::yield();
    if (m_trace)
        QvaCore::LogTrace(kTrace, "DrainQueue(): waiting up to %u msec for our queue of events awaiting formatting to empty",
                          ms);
    const uint32_t start = TickNow();
    const uint32_t step = ms / 16 != 0 ? ms / 16 : 1;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_queueLock);
            if (m_queue.empty())
                return;
        }
        if (QvaCore::TickElapsed(start, TickNow()) >= ms || AgentTerminating())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
}

void CLoggerThread::OnRun()
{
    const wxString name = GetThreadName();
    QvaCore::LogTrace(kTrace, "%.64s::OnRun()", name);
    if (m_filePath.empty()) {
        wxLogError("%.64s::OnRun() - log file path and name not initialized.", name);
        return;
    }
    struct stat st;
    if (stat(m_filePath.fn_str(), &st) == 0)
        QvaCore::SecureFileOrDirectory(m_filePath, false);
    ConvertOldLogs();

    // One mutex for the queue and its condition, and the emptiness test
    // under it, so that no hand-over is missed between test and wait.
    // While more records wait, the event file stays open from one record to
    // the next (at most s_BurstRecords of them): it is closed, and its size
    // checked, after the last record of a burst.
    std::unique_lock<std::mutex> hold(m_queueLock);
    int burst = 0;
    while (!AgentTerminating() && !TestDestroy(0)) {
        if (m_queue.empty()) {
            m_queueCond.wait_for(hold, kWaitSlice);
            continue;
        }
        std::string record = std::move(m_queue.front());
        m_queue.pop_front();
        if (record.empty()) {
            QvaCore::LogTrace(kTrace, "%.64s: shutting down.", name);
            break;
        }
        const bool closeFile = m_queue.empty() || ++burst >= s_BurstRecords;
        if (closeFile)
            burst = 0;
        hold.unlock();
        WriteLogDataToCache(record.data(), record.size(), closeFile);
        hold.lock();
    }
    hold.unlock();
    OnExit();
}

void CLoggerThread::OnExit()
{
    std::lock_guard<std::mutex> processing(m_processingLock);
    SendQueuedSyslog();
    FlushBufferedData(true);
}

// --- one record --------------------------------------------------------------------

void CLoggerThread::WriteLogDataToCache(const void* bytes, size_t length, bool closeFile)
{
    if (m_trace)
        QvaCore::LogTrace(kTrace, "WriteLogDataToCache(recordSize=%llu) for %.32s",
                          static_cast<unsigned long long>(length), m_driverName);
    if (length == 0)
        return;
    std::string text;
    long long firstTime = 0;
    long long lastTime = 0;
    bool logged = BinaryToAscii(bytes, length, text, firstTime, lastTime) &&
                  ProcessLogData(text, firstTime, bytes, length);
    // The end of a burst sends the held syslog messages and closes the file
    // whether this record was logged or not.
    if (closeFile)
        SendQueuedSyslog();
    if (!logged) {
        if (closeFile)
            CloseAndRotateFile();
        return;
    }
    uint32_t count = length >= LogRecord::kHeaderBytes ? LogRecord::U32(bytes, LogRecord::kRepeat) : 1;
    CacheRecord(text, firstTime, lastTime, count, closeFile);
}

bool CLoggerThread::SendQueuedSyslog()
{
    if (m_syslog.SendQueued())
        return true;
    wxLogSysError("CLoggerThread::SyslogSend() - send failed");
    return false;
}

bool CLoggerThread::ProcessLogData(const std::string& text, long long firstTime, const void* record, size_t length)
{
    if (m_trace)
        QvaCore::LogTrace(kTrace, "ProcessLogData() for %.32s", m_driverName);
    if (text.empty())
        return false;
    m_syslog.UpdateConfig();
    bool logged = ProcessLogEntry(text, firstTime, record);
    if (logged) {
        long when = static_cast<long>(firstTime / 1000000);
        SyslogSend(text, record, length, when);
    }
    bool analysed = AnalyzeLogEntry(text, firstTime, record);
    return logged && analysed;
}

bool CLoggerThread::AnalyzeLogEntry(const std::string& /*text*/, const long long& /*firstTime*/,
                                    const void* /*record*/)
{
    return true;
}

bool CLoggerThread::SyslogFormat(const void* /*record*/, size_t /*length*/, std::string& /*message*/)
{
    return false;
}

bool CLoggerThread::SyslogSend(const std::string& text, const void* record, size_t length, const long& time)
{
    if (!m_syslog.IsEnabled() || m_syslog.GetHost().empty())
        return true;
    if (m_trace)
        QvaCore::LogTrace(kTrace, "SyslogSend()");
    if (!m_syslog.Open())
        return false;
    std::string message;
    if (!SyslogFormat(record, length, message))
        message = text;
    if (!m_syslog.GetSyslogFormatCEF())
        message.insert(0, m_syslogPrefix);
    // Held until the end of the burst (or a full queue), then sent together.
    if (!m_syslog.Queue(message.c_str(), static_cast<time_t>(time))) {
        wxLogSysError("CLoggerThread::SyslogSend() - send failed");
        return false;
    }
    return true;
}

// --- repeat cache ---------------------------------------------------------------------

bool CLoggerThread::CacheRecord(const std::string& text, int64_t firstTime, int64_t lastTime, uint32_t count,
                                bool closeFile)
{
    {
        std::lock_guard<std::mutex> hold(m_cacheLock);
        const uint32_t now = TickNow();
        auto found = m_cache.find(text);
        if (found == m_cache.end()) {
            CBufferedLogRecord entry;
            entry.firstTick = entry.lastTick = now;
            entry.firstTime = firstTime;
            entry.lastTime = lastTime;
            entry.count = count;
            m_cache.emplace(text, entry);
            if (m_trace)
                QvaCore::LogTrace(kTrace, "CacheRecord() - added %.32s record to cache. Size of cache is now %llu records",
                                  m_driverName, static_cast<unsigned long long>(m_cache.size()));
        } else {
            CBufferedLogRecord& entry = found->second;
            entry.count += count;
            entry.lastTick = now;
            if (firstTime < entry.firstTime)
                entry.firstTime = firstTime;
            if (lastTime > entry.lastTime)
                entry.lastTime = lastTime;
            if (m_trace)
                QvaCore::LogTrace(kTrace, "CacheRecord() - incremented count to %u for cached %.32s record that is %lu msec old",
                                  entry.count, m_driverName,
                                  static_cast<unsigned long>(QvaCore::TickElapsed(entry.firstTick, now)));
        }
    }
    return FlushBufferedData(false, closeFile);
}

bool CLoggerThread::FlushBufferedData(bool all, bool closeFile)
{
    std::lock_guard<std::mutex> hold(m_cacheLock);
    return FlushBufferedDataHaveLock(all, closeFile);
}

bool CLoggerThread::FlushBufferedDataHaveLock(bool all, bool closeFile)
{
    bool ok = true;
    const uint32_t now = TickNow();
    auto candidate = m_cache.end();
    uint32_t candidateAge = 0;
    uint32_t candidateIdle = 0;
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        const uint32_t age = QvaCore::TickElapsed(it->second.firstTick, now);
        const uint32_t idle = QvaCore::TickElapsed(it->second.lastTick, now);
        if (!all && (age > candidateAge || (age == candidateAge && idle >= candidateIdle))) {
            candidate = it;
            candidateAge = age;
            candidateIdle = idle;
        }
        if (!all && age < m_cacheAge && idle < m_cacheIdle) {
            ++it;
            continue;
        }
        if (m_trace)
            QvaCore::LogTrace(kTrace,
                              "FlushBufferedData() - flushing %.32s record with repeat count %u of age %lu msec last touched %lu msec ago",
                              m_driverName, it->second.count, static_cast<unsigned long>(age),
                              static_cast<unsigned long>(idle));
        if (!WriteRecord(it->first, it->second))
            ok = false;
        if (it == candidate) {
            candidate = m_cache.end();
            candidateAge = candidateIdle = 0;
        }
        it = m_cache.erase(it);
    }
    if (m_cache.size() > m_cacheRecords) {
        if (candidate == m_cache.end()) {
            wxLogWarning("FlushBufferedData() - %.32s cache is too big, but we didn't locate the oldest record!",
                         m_driverName);
        } else {
            if (m_trace)
                QvaCore::LogTrace(kTrace, "FlushBufferedData() - %.32s cache is too big, flushing oldest (%lu msec) record",
                                  m_driverName, static_cast<unsigned long>(candidateAge));
            if (!WriteRecord(candidate->first, candidate->second))
                ok = false;
            m_cache.erase(candidate);
        }
    }
    if (closeFile && !CloseAndRotateFile())
        ok = false;
    return ok;
}

void CLoggerThread::SetCacheParameters(uint64_t records, uint32_t age, uint32_t idle)
{
    if (records > s_MaxCacheRecords)
        records = s_MaxCacheRecords;
    if (records == 0) {
        age = idle = 0;
    } else {
        age = age < kMinAge ? kMinAge : age > kMaxAge ? kMaxAge : age;
        idle = idle < kMinIdle ? kMinIdle : idle > age ? age : idle;
    }
    std::lock_guard<std::mutex> hold(m_cacheLock);
    m_cacheRecords = records;
    m_cacheAge = age;
    m_cacheIdle = idle;
    while (m_cache.size() > m_cacheRecords && FlushBufferedDataHaveLock(false)) {
    }
}

void CLoggerThread::GetCacheParameters(uint64_t& records, uint32_t& age, uint32_t& idle) const
{
    std::lock_guard<std::mutex> hold(m_cacheLock);
    records = m_cacheRecords;
    age = m_cacheAge;
    idle = m_cacheIdle;
}

size_t CLoggerThread::GetCacheSize() const
{
    std::lock_guard<std::mutex> hold(m_cacheLock);
    return m_cache.size();
}

bool CLoggerThread::CacheMaintenance()
{
    std::lock_guard<std::mutex> processing(m_processingLock);
    return FlushBufferedData(false);
}

} // namespace ZRAgent
