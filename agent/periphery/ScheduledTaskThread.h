// ZRAgent::CScheduledTaskThread: runs the configuration's scheduled tasks
// at their next-run times. The list of upcoming runs is kept in the
// Settings store ("ScheduledTaskNextRunTimes"), so a run that fell due
// while the agent was down is carried out after the next start. The thread
// polls every 30 s, starts due tasks, and recomputes the list from the
// configuration after any run and after every configuration change. The
// only task type carried out is 19, a component update while the manager
// has not been in contact ("roaming"). Trace area "Task".
#pragma once

#include "NextRunTimes.h"

#include "qvacore/Runnable.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace ZRRpc {
class CVxUpdateComponents;
}

namespace ZRAgent {

// What the thread asks of the application; the default one goes to the
// application object and its configuration thread.
class CScheduledTaskHost
{
public:
    virtual ~CScheduledTaskHost() = default;
    // Seconds since 1970.
    virtual int64_t Now() = 0;
    virtual wxString GetSetting(const wxString& name) = 0;
    virtual void StoreSetting(const wxString& name, const wxString& value) = 0;
    virtual bool HasConfiguration() = 0;
    // The type of the configured task with this id; false when there is none.
    virtual bool GetScheduledTask(int64_t id, int32_t& type) = 0;
    virtual bool GetNextRunTimes(wxString& text) = 0;
    virtual int GetHeartbeatSeconds() = 0;
    virtual int64_t GetLastAgentToMgr() = 0;
    virtual int64_t GetLastMgrToAgent() = 0;
    virtual bool RequestVxUpdate(const ZRRpc::CVxUpdateComponents& request, int& code, wxString& text) = 0;
};
std::unique_ptr<CScheduledTaskHost> MakeApplicationTaskHost();

class CScheduledTaskThread : public QvaCore::CRunnable
{
public:
    static const int kRoamingUpdate = 19;
    static const int64_t kRoamingSecondsWithoutHeartbeat = 1800;

    explicit CScheduledTaskThread(std::unique_ptr<CScheduledTaskHost> host = MakeApplicationTaskHost(),
                                  uint32_t pollMs = 30000);
    ~CScheduledTaskThread() override;

    wxString GetThreadName() const override { return "CScheduledTaskThread"; }

    // The configuration changed: the list is recomputed at the next poll.
    void OnSecurityConfigurationChanged();

    // The loop's steps: the start (the stored list read), and each poll
    // after a wait (due tasks run, then the recompute when asked for).
    void LoadAtStart();
    void Poll();
    void StartTask(int type);
    const CNextRuns& GetNextRuns() const { return m_runs; }

protected:
    void OnRun() override;

private:
    void LoadNextRunTimes();
    void RunDueTasks();
    void RoamingUpdate();

    std::unique_ptr<CScheduledTaskHost> m_host;
    const uint32_t m_pollMs;
    std::atomic<bool> m_bRecompute{false};
    CNextRuns m_runs;
    int m_next = -1;
};

} // namespace ZRAgent
