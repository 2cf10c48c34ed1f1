#include "ScheduledTaskThread.h"

#include "qvacore/Trace.h"
#include "rpc/UpdateRecords.h"

#include <algorithm>

namespace ZRAgent {

namespace {

const char kTrace[] = "Task";
const char kSettingName[] = "ScheduledTaskNextRunTimes";
const char kRoamingRequest[] = "<UpdateComponents checkversion=\"false\" rollback=\"false\" url=\"\"/>";

} // namespace

CScheduledTaskThread::CScheduledTaskThread(std::unique_ptr<CScheduledTaskHost> host, uint32_t pollMs)
    : m_host(std::move(host)), m_pollMs(pollMs)
{
    QvaCore::LogTrace("Appl", "thread CScheduledTaskThread created");
}

CScheduledTaskThread::~CScheduledTaskThread()
{
    QvaCore::LogTrace("Appl", "thread CScheduledTaskThread deleted");
}

void CScheduledTaskThread::OnSecurityConfigurationChanged()
{
    QvaCore::LogTrace(kTrace, "OnSecurityConfigurationChanged");
    m_bRecompute = true;
}

void CScheduledTaskThread::OnRun()
{
    LoadAtStart();
    while (!TestDestroy(m_pollMs))
        Poll();
    QvaCore::LogTrace(kTrace, "%.64s::OnExit()", GetThreadName());
}

void CScheduledTaskThread::LoadAtStart()
{
    QvaCore::LogTrace(kTrace, "%.64s::OnRun()", GetThreadName());
    LoadNextRunTimes();
}

void CScheduledTaskThread::LoadNextRunTimes()
{
    wxString text = m_host->GetSetting(kSettingName);
    QvaCore::LogTrace(kTrace, "ScheduledTaskNextRunTimes: %s", text);
    m_runs = ParseNextRunTimes(text);
    m_next = NextTask(m_runs);
}

void CScheduledTaskThread::Poll()
{
    RunDueTasks();
    if (!m_bRecompute.exchange(false))
        return;
    QvaCore::LogTrace(kTrace, "Recomputing next runtimes");
    wxString text;
    if (m_host->HasConfiguration() && m_host->GetNextRunTimes(text))
        m_host->StoreSetting(kSettingName, text);
    LoadNextRunTimes();
}

void CScheduledTaskThread::RunDueTasks()
{
    while (m_next >= 0) {
        CNextRun& run = m_runs[static_cast<size_t>(m_next)];
        int64_t now = m_host->Now();
        QvaCore::LogTrace(kTrace, "Task[%lld] next=%lld. now=%lld", static_cast<long long>(run.id),
                          static_cast<long long>(run.time), static_cast<long long>(now));
        if (now <= run.time)
            return;
        int32_t type = 0;
        if (m_host->HasConfiguration() && m_host->GetScheduledTask(run.id, type)) {
            QvaCore::LogTrace(kTrace, "Triggering task %lld", static_cast<long long>(run.id));
            StartTask(type);
        } else {
            QvaCore::LogTrace(kTrace, "%.64s::OnRun() - failed to trigger task", GetThreadName());
        }
        run.time = 0;
        m_bRecompute = true;
        m_next = NextTask(m_runs);
    }
}

void CScheduledTaskThread::StartTask(int type)
{
    QvaCore::LogTrace(kTrace, "%.64s::StartTask() - type=%d", GetThreadName(), type);
    if (type == kRoamingUpdate)
        RoamingUpdate();
    else
        QvaCore::LogTrace(kTrace, "Unknown scheduled task type [%d]", type);
}

void CScheduledTaskThread::RoamingUpdate()
{
    int heartbeat = m_host->HasConfiguration() ? m_host->GetHeartbeatSeconds() : 0;
    int64_t interval = heartbeat > 0 ? 2 * static_cast<int64_t>(heartbeat) : kRoamingSecondsWithoutHeartbeat;
    int64_t last = std::max(m_host->GetLastAgentToMgr(), m_host->GetLastMgrToAgent());
    int64_t elapsed = m_host->Now() - last;
    QvaCore::LogTrace(kTrace, "QVM last contact was %llds ago.  Roaming if larger than %llds",
                      static_cast<long long>(elapsed), static_cast<long long>(interval));
    if (elapsed < interval) {
        QvaCore::LogTrace(kTrace, "Not roaming, so skipping scheduled update");
        return;
    }
    ZRRpc::CVxUpdateComponents request;
    request.FromXML(kRoamingRequest);
    int code = 0;
    wxString text;
    m_host->RequestVxUpdate(request, code, text);
    if (code != 0)
        QvaCore::LogTrace(kTrace, "Failed task - ComponentUpdate - %s", text);
}

} // namespace ZRAgent
