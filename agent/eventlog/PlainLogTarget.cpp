#include "PlainLogTarget.h"

#include "qvacore/Bytes.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace ZRAgent {

namespace {

const char* LevelName(wxLogLevel level)
{
    switch (level) {
    case wxLOG_FatalError: return "fatal";
    case wxLOG_Error: return "error";
    case wxLOG_Warning: return "warning";
    case wxLOG_Message: return "message";
    case wxLOG_Status: return "status";
    case wxLOG_Info: return "info";
    case wxLOG_Debug: return "debug";
    case wxLOG_Trace: return "trace";
    default: return "log";
    }
}

} // namespace

void CPlainLogTarget::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    char stamp[32];
    struct tm tmv;
    time_t t = info.timestamp;
    localtime_r(&t, &tmv);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
    std::string line = std::string(stamp) + " " + LevelName(level) + ": " + QvaCore::ToBytes(msg) + "\n";
    std::lock_guard<std::mutex> hold(m_lock);
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

} // namespace ZRAgent
