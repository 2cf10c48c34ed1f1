#include "UpdateThread.h"

#include "UpdateSources.h"

#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <openssl/rand.h>

#include <wx/filefn.h>
#include <wx/log.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/random.h>

namespace ZRAgent {

const char* const CUpdateThread::s_Trace = "Update";

namespace {

uint64_t RandomWord()
{
    unsigned char bytes[8] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        size_t got = 0;
        while (got < sizeof bytes) {
            ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
    }
    uint64_t word = 0;
    memcpy(&word, bytes, sizeof word);
    return word;
}

} // namespace

CUpdateThread::CUpdateThread() : QvaCore::CRunnable(false, -1, false) {}

CUpdateThread::~CUpdateThread()
{
    ClearSources();
    FreeRequestedSource();
}

void CUpdateThread::FreeRequestedSource()
{
    if (m_RequestedSource.url != nullptr) {
        QvaCore::ScrubBytes(m_RequestedSource.url, wcslen(m_RequestedSource.url) * sizeof(wchar_t));
        free(m_RequestedSource.url);
    }
    m_RequestedSource.url = nullptr;
}

void CUpdateThread::OnRun()
{
    QvaCore::LogTrace(s_Trace, "%.64s::OnRun()", GetThreadName());
    LoadUDL();
    {
        wxMutexLocker hold(m_UpdateMutex);
        UpdateConfig(false);
    }
    while (!Services().IsTerminating() && !TestDestroy(m_PollMs)) {
        wxMutexLocker hold(m_UpdateMutex);
        RunPass();
    }
    UnloadUDL();
    QvaCore::LogTrace(s_Trace, "%.64s::OnExit()", GetThreadName());
}

void CUpdateThread::RunPass()
{
    if (m_bConfigPending.exchange(false))
        UpdateConfig(false);
    switch (m_Action) {
    case 1:
        if (!Services().HasConfigThread()) {
            wxLogError("9102|0|No config set");
            break;
        }
        m_TraceTrap.Clear();
        m_TraceTrap.m_bEnabled = true;
        if (DoUpdate())
            m_TraceTrap.Publish("9100|");
        else
            m_TraceTrap.Publish(m_ErrorEvent);
        m_TraceTrap.Clear();
        m_TraceTrap.m_bEnabled = false;
        break;
    case 2:
        DoRollback();
        break;
    case 0:
        DoNothing();
        return;
    default:
        QvaCore::LogTrace(s_Trace, "Unknown VX action: %d", m_Action);
        m_Action = 0;
        return;
    }
    Services().UpdateLastHeartbeatTimestamp(true);
    m_Action = 0;
}

bool CUpdateThread::RequestUpdate(const ZRRpc::CVxUpdateComponents* request, int& status, wxString& text)
{
    QvaCore::LogTrace(s_Trace, "%.64s::RequestUpdate()", GetThreadName());
    auto refuse = [&](const char* reason) {
        status = 1;
        text = reason;
        QvaCore::LogTrace(s_Trace, "Rejected update: %s", text);
    };
    if (!IsLibraryLoaded()) {
        refuse("Library not loaded");
        return true;
    }
    if (m_UpdateMutex.TryLock() != wxMUTEX_NO_ERROR) {
        refuse("Busy with exisiting update");
        return true;
    }
    if (request != nullptr && request->GetRollback()) {
        QvaCore::LogTrace(s_Trace, "Rollback Requested");
        if (!HasRollback()) {
            status = 1;
            text = "No rollbacks exist";
            QvaCore::LogTrace(s_Trace, "Rejected rollback: %s", text);
        } else {
            m_Action = 2;
            status = 0;
            text.clear();
        }
        m_UpdateMutex.Unlock();
        return true;
    }
    FreeRequestedSource();
    m_Levels[0] = Level();
    if (m_bConfigPending.exchange(false))
        UpdateConfig(false);
    const wxString url = request != nullptr ? request->GetUrl() : wxString();
    if (!url.empty()) {
        m_RequestedSource.url = stringToWc(url.mb_str(wxConvLibc));
        if (m_RequestedSource.url != nullptr) {
            m_Levels[0] = Level{&m_RequestedSource, 1};
            QvaCore::LogTrace(s_Trace, "Requested update from specific source: %ls", m_RequestedSource.url);
        }
    }
    bool any = false;
    for (const Level& level : m_Levels)
        any = any || (level.first != nullptr && level.count != 0);
    if (any) {
        m_Action = 1;
        status = 0;
        text.clear();
    } else {
        refuse("No sources set for update");
    }
    m_UpdateMutex.Unlock();
    return true;
}

void CUpdateThread::OnSecurityConfigurationChanged()
{
    QvaCore::LogTrace(s_Trace, "%.64s::OnSecurityConfigurationChanged()", GetThreadName());
    m_bConfigPending = true;
}

void CUpdateThread::UpdateConfig(bool regionOnly)
{
    QvaCore::LogTrace(s_Trace, "%.64s::UpdateConfig()", GetThreadName());
    ClearSources();
    wxString region;
    if (!Services().GetPatternRegion(region) || region.empty())
        region = "en_default";
    QvaCore::LogTrace(s_Trace, "PatternRegion: %s", region);
    GetLanguage(region, m_Language, m_Region);
    if (regionOnly)
        return;
    if (!Services().GetSources(&m_Sources, &m_Priorities, m_SourceCount, &m_Proxies, m_ProxyCount)) {
        QvaCore::LogTrace(s_Trace, "No Sources");
        ClearSources();
        return;
    }
    GroupLevels();
    for (unsigned i = 1; i < kLevelCount; ++i)
        if (m_Levels[i].count > 1)
            ShuffleLevel(m_Levels[i]);
}

void CUpdateThread::GroupLevels()
{
    unsigned index = 0;
    uint64_t previous = 0;
    for (unsigned i = 0; i < m_SourceCount; ++i) {
        if (index != 0 && m_Priorities[i] == previous) {
            ++m_Levels[index].count;
            continue;
        }
        if (++index >= kLevelCount) {
            QvaCore::LogTrace(s_Trace, "Too many priorities");
            return;
        }
        m_Levels[index] = Level{&m_Sources[i], 1};
        previous = m_Priorities[i];
    }
}

void CUpdateThread::ShuffleLevel(Level& level)
{
    for (unsigned i = 0; i < level.count; ++i) {
        const unsigned r = static_cast<unsigned>(RandomWord() % level.count);
        if (r != i)
            std::swap(level.first[i], level.first[r]);
    }
}

void CUpdateThread::ClearSources()
{
    FreeUpdateSources(m_Sources, m_SourceCount, m_Priorities, m_Proxies, m_ProxyCount);
    m_Sources = nullptr;
    m_Priorities = nullptr;
    m_Proxies = nullptr;
    m_SourceCount = 0;
    m_ProxyCount = 0;
    for (Level& level : m_Levels)
        level = Level();
}

void CUpdateThread::GetLanguage(const wxString& regionText, int& language, int& region)
{
    if (wxMatchWild("ja*", regionText)) {
        language = 4;
        region = 3;
    } else if (wxMatchWild("zh*", regionText)) {
        language = 8;
        region = 5;
    } else {
        language = 1;
        region = 1;
    }
}

} // namespace ZRAgent
