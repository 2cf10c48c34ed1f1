// The application services of the update threads, as a test sets them, and
// a log target that keeps the agent events and traces.
#pragma once

#include "SyncoraThread.h"
#include "UpdateServices.h"
#include "UpdateSources.h"

#include "qvacore/Trace.h"

#include <wx/log.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace updatetest {

struct SourceSpec
{
    const char* url;
    uint64_t priority;
};

class FakeServices : public ZRAgent::CUpdateServices
{
public:
    FakeServices() { ZRAgent::SetUpdateServices(this); }
    ~FakeServices() override { ZRAgent::SetUpdateServices(nullptr); }

    bool IsTerminating() const override
    {
        if (terminateAfterCalls >= 0 && ++terminatingCalls > terminateAfterCalls)
            return true;
        return terminating.load();
    }
    bool UpdateLastHeartbeatTimestamp(bool now) override
    {
        heartbeats += now ? 1 : 0;
        return true;
    }
    bool HasConfigThread() const override { return hasConfig; }
    bool GetPatternRegion(wxString& out) const override
    {
        out = region;
        return !region.empty();
    }
    bool GetSources(UDLRELAY_Source** out, uint64_t** priorities, unsigned& count, UDLRELAY_Proxy** proxies,
                    unsigned& proxyCount) const override
    {
        count = proxyCount = 0;
        *out = nullptr;
        *priorities = nullptr;
        *proxies = nullptr;
        if (sources.empty())
            return false;
        *out = static_cast<UDLRELAY_Source*>(calloc(sources.size(), sizeof(UDLRELAY_Source)));
        *priorities = static_cast<uint64_t*>(calloc(sources.size(), sizeof(uint64_t)));
        for (size_t i = 0; i < sources.size(); ++i) {
            (*out)[i].url = ZRAgent::stringToWc(sources[i].url);
            (*priorities)[i] = sources[i].priority;
        }
        count = static_cast<unsigned>(sources.size());
        return true;
    }
    bool IsRelayEnabled() const override { return relay; }
    wxString GetLibraryDirectory() const override { return libDir; }
    wxString GetWorkingDirectory() const override { return workDir; }
    ZRAgent::CSyncoraThread* GetVxThread() const override { return vxThread; }

    std::atomic<bool> terminating{false};
    int terminateAfterCalls = -1; // the flag reads as set after this many reads
    mutable int terminatingCalls = 0;
    int heartbeats = 0;
    bool hasConfig = true;
    wxString region;
    std::vector<SourceSpec> sources;
    bool relay = false;
    wxString libDir;
    wxString workDir;
    ZRAgent::CSyncoraThread* vxThread = nullptr;
};

// The update client with one pass of its loop at the test's call.
class CTestSyncora : public ZRAgent::CSyncoraThread
{
public:
    void Pass()
    {
        wxMutexLocker hold(m_UpdateMutex);
        RunPass();
    }
    // Queues a request and carries it out; the request's status.
    int Request(const std::string& url, bool rollback)
    {
        ZRRpc::CVxUpdateComponents request;
        request.SetUrl(url);
        request.SetRollback(rollback);
        int status = -1;
        wxString text;
        RequestUpdate(&request, status, text);
        if (status == 0)
            Pass();
        return status;
    }
};

// Keeps every message logged while it lives (agent events and the traces of
// the areas it enables).
class LogCapture : public wxLog
{
public:
    explicit LogCapture(std::initializer_list<const char*> areas = {}) : m_old(wxLog::SetActiveTarget(this))
    {
        wxLog::SetLogLevel(wxLOG_Max);
        wxLog::SetVerbose(true);
        for (const char* a : areas)
            QvaCore::EnableTraceArea(a);
    }
    ~LogCapture() override
    {
        QvaCore::DisableAllTraceAreas();
        wxLog::SetActiveTarget(m_old);
    }
    std::vector<std::string> Lines()
    {
        wxLog::FlushActive();
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    // The first line that starts with (or, with anywhere, holds) the text.
    bool Has(const std::string& text, bool anywhere = false)
    {
        for (const std::string& l : Lines())
            if (anywhere ? l.find(text) != std::string::npos : l.compare(0, text.size(), text) == 0)
                return true;
        return false;
    }
    std::string Find(const std::string& prefix)
    {
        for (const std::string& l : Lines())
            if (l.compare(0, prefix.size(), prefix) == 0)
                return l;
        return std::string();
    }
    int Count(const std::string& text)
    {
        int n = 0;
        for (const std::string& l : Lines())
            n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(msg.utf8_string());
    }

private:
    wxLog* m_old;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace updatetest
