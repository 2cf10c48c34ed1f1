// ZRAgent::CLoggerThread: the base of the log reader's logger threads.
//
// Per logger: a bounded queue of driver records handed over by the reader,
// the per-record pipeline (text, filter, syslog, analysis, repeat cache),
// the repeat cache that merges identical lines, the event file with its
// rotation into numbered copies, and the read-back of those files.
//
// Event line (text mode), written in one piece:
//
//   "%Y/%m/%d, %H:%M:%S, " text ", %u, %llu, %llu" "\n"
//    local first time      record text  count, last and first time (µs)
//
// Files: <directory>/<name>, copies <name>.1 (newest) .. <name>.N.
//
// Locks, in their order: processing -> queue (hand-over); processing ->
// cache -> file (read-back, maintenance, exit); cache -> file (every
// flush). The logger thread never takes the processing lock while it works
// on a record. While a read-back walks the files, rotation is held off: the
// file grows and is rotated at the first flush after the read-back.
#pragma once

#include "DriverInterface.h"

#include "Syslogger.h"

#include "qvacore/Runnable.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>

namespace ZRAgent {

class CConfigUpdateThread;

// The traffic logs: firewall events, payload events (one file with the
// firewall events), packet capture.
enum _Driver { DRIVER_PACKET_FILTER = 0, DRIVER_PAYLOAD_FILTER = 1, DRIVER_PACKET_CAPTURE = 2 };

// Read-back callback: (context, event time in seconds, cache age limit in
// seconds, line without its date and time); false stops the read-back.
typedef bool (*LogDataCallback)(void* context, long time, long maxAge, const std::string& line);

class CLoggerThread : public QvaCore::CRunnable
{
public:
    struct CBufferedLogRecord
    {
        uint32_t firstTick = 0;
        int64_t firstTime = 0;
        uint32_t lastTick = 0;
        int64_t lastTime = 0;
        uint32_t count = 0;
    };

    static const size_t s_QueueLimit = 512;
    static const uint64_t s_MaxCacheRecords = 1024;
    // Records of one burst written before the file is closed (and its size
    // checked) even though more are queued.
    static const int s_BurstRecords = 256;
    // Event lines held for the open file before they are written in one
    // call; all of them are written before the file is closed.
    static const size_t s_PendingBytes = 16384;

    CLoggerThread(const char* syslogSource, const char* fileName);
    ~CLoggerThread() override;

    // --- hand-over and work (reader, application, command threads) -----
    // Queues a copy of one record; length 0 is the signal to end. Always
    // true: a full queue drops the record with a message.
    bool QueueReceivedLogData(const void* bytes, size_t length);
    virtual bool CacheMaintenance();
    virtual bool GetLogData(_Driver driver, long from, long to, const wxString& filter, LogDataCallback callback,
                            void* context);
    virtual void OnSecurityConfigurationChanged() {}
    virtual void SetDriverName(const wxString& name);
    // Waits up to `ms` for the queue to empty (read-back).
    void DrainQueue(uint32_t ms);

    // --- settings --------------------------------------------------------
    void SetCacheParameters(uint64_t records, uint32_t age, uint32_t idle);
    void SetNumberOfOldCopies(int n) { m_oldCopies = n; }
    void SetMaxFileSize(int64_t kib) { m_maxFileSizeKiB = kib; }
    void GetCacheParameters(uint64_t& records, uint32_t& age, uint32_t& idle) const;
    int GetNumberOfOldCopies() const { return m_oldCopies; }
    int64_t GetMaxFileSize() const { return m_maxFileSizeKiB; }
    const wxString& GetFilePath() const { return m_filePath; }
    const wxString& GetDirectory() const { return m_directory; }
    size_t GetCacheSize() const;

    // --- files -----------------------------------------------------------
    // The file itself and its numbered copies (full paths), sorted by
    // VersionNumberCompare; (size_t)-1 when the directory cannot be listed.
    size_t GetAllLogFiles(const wxString& name, wxArrayString& files) const;
    // Numeric extension of a minus that of b (0 for none or non-numeric).
    static int VersionNumberCompare(const wxString& a, const wxString& b);
    // The copy number of a file name: 0 for the name itself, N for name.N,
    // -1 for any other name.
    static long CopyNumber(const wxString& base, const wxString& fileName);

    // --- record-field formatters (LoggerFormat.cpp) ------------------------
    static bool HostIsInList(uint32_t address, const std::list<IpSpace>* list);
    static bool HostIsInList(const uint8_t (&address)[16], const std::list<IpSpace>* list);
    static bool HasPorts(const void* record);
    static void AppendInterfaceAddress(char* buffer, size_t size, const uint8_t* bytes, size_t length);
    static void AppendProtocol(char* buffer, size_t size, const void* record);
    static void AppendTCPFlags(char* buffer, size_t size, const void* record);
    static void AppendICMP(char* buffer, size_t size, const void* record);
    static void AppendFragFlags(char* buffer, size_t size, const void* record);
    static void AppendHostIdentity(char* buffer, size_t size);
    static void AppendInterfaceInfoSyslog(char* buffer, size_t size, bool incoming, const uint8_t* ifAddr,
                                          size_t ifAddrLen, const uint8_t* ethernet);
    static void AppendInterfaceInfoCEF(int format, char* buffer, size_t size, const uint8_t* ethernet);
    static void AppendIPsSyslog(int format, char* buffer, size_t size, const void* record);
    static void AppendLengthSyslog(char* buffer, size_t size, uint16_t length, const char* key);
    static void AppendFragFlagsSyslog(int format, char* buffer, size_t size, const void* record);
    static void AppendProtocolSyslog(int format, char* buffer, size_t size, const void* record);
    static void AppendPortsSyslog(int format, char* buffer, size_t size, const void* record);
    static void AppendTCPFlagsSyslog(int format, char* buffer, size_t size, const void* record);
    static void AppendICMPSyslog(int format, char* buffer, size_t size, const void* record);
    static void AppendRepeatCountSyslog(int format, char* buffer, size_t size, const void* record);
    // The name of an EtherType ("IP", "ARP", ... or "%#x").
    static void AppendEtherType(char* buffer, size_t size, uint16_t type);

protected:
    void OnRun() override;
    // Run on the logger thread when the loop ends: writes out the cache.
    virtual void OnExit();

    // --- subclass hooks (logger thread) -----------------------------------
    virtual bool AnalyzeLogEntry(const std::string& text, const long long& firstTime, const void* record);
    virtual bool BinaryToAscii(const void* record, size_t length, std::string& text, long long& firstTime,
                               long long& lastTime) = 0;
    virtual bool ConvertOldLogs() { return true; }
    virtual bool ProcessLogEntry(const std::string& text, const long long& firstTime, const void* record) = 0;
    virtual bool SyslogFormat(const void* record, size_t length, std::string& message);
    virtual bool WriteFileHeader() { return true; }

    // --- services for the subclasses ---------------------------------------
    bool WriteRecord(const std::string& text, const CBufferedLogRecord& entry);
    // Closes the event file and rotates it when it reached its size.
    bool CloseAndRotateFile();
    // Raw bytes to the open event file, the file lock held (file header).
    bool WriteRawData(const char* bytes, size_t length);
    bool FileIsOpen() const { return m_fd >= 0; }
    bool SyslogSend(const std::string& text, const void* record, size_t length, const long& time);
    // Sends the syslog messages SyslogSend holds.
    bool SendQueuedSyslog();
    void WarnNonPrintable(const wxString& path);
    CSyslogger& Syslog() { return m_syslog; }
    const wxString& DriverName() const { return m_driverName; }
    bool Tracing() const { return m_trace; }
    void SetRaw(bool raw) { m_raw = raw; }
    void SetExcludedHosts(std::list<IpSpace>* hosts);
    const std::list<IpSpace>* ExcludedHosts() const { return m_excludedHosts; }

    // The cache limits of the packet-filter log settings.
    struct PacketLogCache {
        unsigned long records = 0;
        int age = 0;
        int idle = 0;
    };
    // Reads the packet-filter log settings again when the configuration
    // changed since `tick` (which it then moves on), and applies the file
    // size, the number of old copies and the excluded hosts. Returns the
    // configuration thread when it read them, null when nothing changed.
    CConfigUpdateThread* RefreshPacketLogSettings(uint32_t& tick, const char* owner, PacketLogCache& cache);

    // Clocks and the write call, replaced by tests.
    virtual uint32_t TickNow() const;
    virtual ssize_t WriteBytes(int fd, const void* bytes, size_t length);

    static bool AgentTerminating();

    mutable std::mutex m_processingLock;

private:
    friend class CLoggerThreadAccess;
    struct ReadBackFile;

    void WriteLogDataToCache(const void* bytes, size_t length, bool closeFile = true);
    bool ProcessLogData(const std::string& text, long long firstTime, const void* record, size_t length);
    bool CacheRecord(const std::string& text, int64_t firstTime, int64_t lastTime, uint32_t count,
                     bool closeFile = true);
    bool FlushBufferedData(bool all, bool closeFile = true);
    bool FlushBufferedDataHaveLock(bool all, bool closeFile = true);
    bool OpenEventFileHaveFileLock();
    void CloseFileHaveFileLock();
    bool WritePendingHaveFileLock();
    bool RotateFiles();
    bool RemoveOldFiles(bool oldestOnly);
    bool RemoveOldestFile();
    static bool MakeDirectory(const wxString& directory);

    // Repeat cache.
    mutable std::mutex m_cacheLock;
    std::map<std::string, CBufferedLogRecord> m_cache; // [m_cacheLock]
    uint64_t m_cacheRecords = 128;                      // [m_cacheLock]
    uint32_t m_cacheAge = 1800000;                      // [m_cacheLock]
    uint32_t m_cacheIdle = 900000;                      // [m_cacheLock]

    // Event file.
    std::mutex m_fileLock;
    int m_fd = -1; // [m_fileLock]
    std::string m_pending; // [m_fileLock] lines for m_fd not written yet
    bool m_raw = false;
    bool m_trace = false;
    wxString m_driverName;
    wxString m_lastUnreadableFile;
    std::atomic<int64_t> m_maxFileSizeKiB{1024};
    std::atomic<int> m_oldCopies{7};
    std::list<IpSpace>* m_excludedHosts = nullptr; // owned; logger thread
    bool m_outOfSpaceWarned = false;               // [m_fileLock]
    // Rotation held off while a read-back walks the files.
    std::atomic<bool> m_readBackWalking{false};
    bool m_rotationDeferred = false; // [m_fileLock]

    CSyslogger m_syslog;
    std::string m_syslogPrefix;

    // Record queue.
    std::mutex m_queueLock;
    std::condition_variable m_queueCond; // [m_queueLock]
    std::deque<std::string> m_queue;     // [m_queueLock]

    wxString m_filePath;
    wxString m_directory;
    wxString m_fileName;

protected:
    // Last line served by the read-back, per driver 0 and 1; reset by every
    // rotation. [m_cacheLock] for rotation, [m_processingLock] for read-back.
    uint32_t m_lastLineServed[2] = {0, 0};

private:
    static std::mutex m_InitCS;
};

} // namespace ZRAgent
