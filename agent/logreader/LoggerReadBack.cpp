// CLoggerThread::GetLogData: the read-back of the event files for the
// manager, oldest copy first, by event kind and time range.
//
// A line of the primary file whose time lies up to maxAge (the cache age
// limit) before `from` is still delivered when it stands past the last line
// an earlier read-back served from that file: the repeat cache writes a line
// up to its age limit after the event, so such a line came too late for the
// read-back whose range it belongs to.
#include "LoggerThread.h"

#include "qvacore/Files.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ZRAgent {

namespace {

const char* const kTrace = "Log";
const size_t kLineBytes = 8192;
const size_t kDatePrefix = 22;

// The time of an event line in seconds: the first time (µs) after the last
// comma, else the date prefix as local time; -1 when neither is there.
long LineTime(const char* line, int lastComma)
{
    if (lastComma >= 0) {
        char* end = nullptr;
        unsigned long long us = strtoull(line + lastComma + 1, &end, 10);
        if (end != line + lastComma + 1 && us != 0)
            return static_cast<long>(us / 1000000);
    }
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    if (sscanf(line, "%4d/%2d/%2d, %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
               &tm.tm_sec) != 6)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<long>(mktime(&tm));
}

} // namespace

// One file of a read-back; false when the callback asked to stop.
struct CLoggerThread::ReadBackFile
{
    CLoggerThread& logger;
    _Driver driver;
    long from;
    long to;
    long maxAge;
    char kind;
    LogDataCallback callback;
    void* context;

    bool Read(const wxString& path, bool primary);
};

bool CLoggerThread::ReadBackFile::Read(const wxString& path, bool primary)
{
    FILE* f = fopen(path.fn_str(), "re");
    if (f == nullptr) {
        int err = errno;
        wxLogWarning("3001|%.64s|%.128s", path, QvaCore::ErrnoToString(err));
        return true;
    }
    uint32_t& served = logger.m_lastLineServed[driver];
    char buf[kLineBytes];
    uint32_t n = 0;
    bool keepGoing = true;
    while (fgets(buf, sizeof buf, f) != nullptr) {
        const uint32_t lineNo = n++;
        int comma3 = -1, lastComma = -1, commas = 0;
        bool bad = false;
        size_t length = 0;
        for (; buf[length] != '\0'; ++length) {
            unsigned char c = static_cast<unsigned char>(buf[length]);
            if (c == '\r' || c == '\n')
                break;
            if (c < 0x20 || c > 0x7E) {
                bad = true;
                break;
            }
            if (c == ',') {
                if (++commas == 3)
                    comma3 = static_cast<int>(length);
                lastComma = static_cast<int>(length);
            }
        }
        if (bad) {
            logger.WarnNonPrintable(path);
            // The rest of the damaged line is read and dropped.
            while (strchr(buf, '\n') == nullptr && fgets(buf, sizeof buf, f) != nullptr)
                n++;
            continue;
        }
        buf[length] = '\0';
        if (length == 0 || comma3 < 1 || buf[comma3 - 1] != kind)
            continue;
        long t = LineTime(buf, lastComma);
        if (t == -1)
            continue;
        if (to != 0 && lineNo == 0 && t > to + maxAge) {
            if (logger.m_trace)
                QvaCore::LogTrace(kTrace, "GetLogData() - Skipping all of file %.128s since it's newer than we want.",
                                  path);
            break;
        }
        // `served` counts the primary file's lines up to the last one
        // served, so that its very first line can be a late one too.
        if (from != 0 && t < from && !(primary && lineNo >= served && t >= from - maxAge))
            continue;
        if (to != 0 && t > to + maxAge) {
            if (logger.m_trace)
                QvaCore::LogTrace(kTrace,
                                  "GetLogData() - Skipping rest of file %.128s since the timestamps are newer than we want.",
                                  path);
            break;
        }
        if (to != 0 && t > to)
            continue;
        std::string line(length > kDatePrefix ? buf + kDatePrefix : "");
        if (primary && lineNo + 1 > served)
            served = lineNo + 1;
        if (!callback(context, t, maxAge, line)) {
            keepGoing = false;
            break;
        }
    }
    fclose(f);
    return keepGoing;
}

bool CLoggerThread::GetLogData(_Driver driver, long from, long to, const wxString& filter, LogDataCallback callback,
                               void* context)
{
    if ((driver != DRIVER_PACKET_FILTER && driver != DRIVER_PAYLOAD_FILTER) || callback == nullptr)
        return false;
    DrainQueue(750);
    std::lock_guard<std::mutex> processing(m_processingLock);
    if (m_trace)
        QvaCore::LogTrace(kTrace, "GetLogData(%lu, %lu, %.128s) for %.32s", static_cast<unsigned long>(from),
                          static_cast<unsigned long>(to), filter, m_driverName);
    FlushBufferedData(true);
    // From here until the walk ends no flush rotates the files.
    {
        std::lock_guard<std::mutex> hold(m_fileLock);
        m_readBackWalking.store(true);
    }
    struct Walking
    {
        std::atomic<bool>& flag;
        ~Walking() { flag.store(false); }
    } walking{m_readBackWalking};

    wxArrayString files;
    if (GetAllLogFiles(m_fileName, files) == static_cast<size_t>(-1)) {
        int err = errno;
        wxLogWarning("3300|%.128s", QvaCore::ErrnoToString(err));
        return false;
    }
    uint64_t records = 0;
    uint32_t age = 0, idle = 0;
    GetCacheParameters(records, age, idle);
    const long maxAge = static_cast<long>((age + 500) / 1000);
    const char kind = driver == DRIVER_PACKET_FILTER ? 'f' : 'd';
    ReadBackFile reader{*this, driver, from, to, maxAge, kind, callback, context};
    for (size_t i = files.size(); i-- > 0;) {
        if (AgentTerminating())
            break;
        const wxString& path = files[i];
        const bool primary = path == m_filePath;
        if (m_trace) {
            QvaCore::LogTrace(kTrace, "GetLogData() - Looking at file %.128s", path);
            if (primary)
                QvaCore::LogTrace(kTrace, "GetLogData() - File is primary");
        }
        if (from != 0) {
            struct stat st;
            if (stat(path.fn_str(), &st) != 0) {
                wxLogSysError("Failed to retrieve file times for '%s'", path);
                continue;
            }
            if (st.st_mtime < from) {
                if (m_trace)
                    QvaCore::LogTrace(kTrace, "GetLogData() - Skipping all of file %s since it's older than we want.",
                                      path);
                continue;
            }
        }
        if (!reader.Read(path, primary))
            return true;
    }
    return true;
}

} // namespace ZRAgent
