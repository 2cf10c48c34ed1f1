// GetLogData: traffic event records of a time range, one line each.
#include "AgentApp.h"
#include "CommandHandler.h"
#include "LogDataCollector.h"

#include "qvacore/Trace.h"

#include <cstdlib>
#include <ctime>

namespace ZRAgent {

namespace {

const char* const kTrace = "Cmd";
const int kMaxRecords = 5000;

// C atoi of a query value; 0 when absent.
long QueryNumber(const MapStringToString& params, const char* name)
{
    auto it = params.find(name);
    return it == params.end() ? 0 : atol(it->second.utf8_string().c_str());
}

void Note(LogDataCollection& c, const char* text)
{
    if (!c.noted) {
        QvaCore::LogTrace(kTrace, "%s", text);
        c.noted = true;
    }
}

} // namespace

bool GetLogDataCB(void* context, long time, long window, const std::string& line)
{
    if (wxGetApp().IsTerminating())
        return false;
    LogDataCollection& c = *static_cast<LogDataCollection*>(context);
    if (c.records.size() < static_cast<size_t>(c.limit)) {
        c.records.emplace_back(time, line);
        return true;
    }
    if (!c.limitReached) {
        c.limitReached = true;
        c.firstExcessTime = time;
    }
    if (!c.keepOldest) {
        c.records.pop_front();
        Note(c, "GetLogDataCB() - hit our limit; removing oldest records.");
        c.records.emplace_back(time, line);
        return true;
    }
    if (time > c.firstExcessTime + window) {
        QvaCore::LogTrace(kTrace, "GetLogDataCB() - hit our limit; stopping further processing.");
        return false;
    }
    if (time > c.firstExcessTime) {
        Note(c, "GetLogDataCB() - hit our limit; checking for more out of order records.");
        return true;
    }
    c.records.emplace_back(time, line);
    return true;
}

bool CCommandHandler::GetLogData(CConnectionThread*, const wxString& query, wxInputStream&, int& status,
                                 wxString& statusText, wxOutputStream& reply, wxInputStream*&)
{
    QvaCore::LogTrace(kTrace, "GetLogData()");
    const long now = static_cast<long>(time(nullptr));
    MapStringToString params;
    if (!ParseQueryString(query, params))
        return false;
    long start = QueryNumber(params, "start");
    long end = QueryNumber(params, "end");
    long driver = QueryNumber(params, "driver");
    long max = QueryNumber(params, "max");
    // 0, negative values and values above the largest all mean the largest.
    if (static_cast<unsigned long>(max - 1) > static_cast<unsigned long>(kMaxRecords - 1))
        max = kMaxRecords;
    if (start < 0)
        start += now;
    if (end < 0)
        end += now;
    if (end != 0 && end < start) {
        status = 400;
        statusText = "End time predates start time";
        return true;
    }
    if (static_cast<unsigned long>(driver) > 1) {
        status = 400;
        statusText = "Driver value out of range";
        return true;
    }
    LogDataCollection collection;
    collection.limit = static_cast<int>(max);
    collection.keepOldest = params.count("tn") != 0;
    const wxString pattern = params["pattern"]; // empty when absent
    if (!wxGetApp().GetLogData(static_cast<int>(driver), start, end, pattern, reinterpret_cast<void*>(&GetLogDataCB),
                               &collection))
        return false;
    if (collection.limitReached) {
        status = 206;
        statusText = "Results truncated";
    }
    for (const auto& record : collection.records) {
        reply.Write(record.second.data(), record.second.size());
        reply.Write("\n", 1);
    }
    return true;
}

} // namespace ZRAgent
