// ZRAgent::CConfigUpdateThread: the update queue, the start-up load, the
// main loop, the stored configuration file and the ini overrides.
//
// One update request is shared by its submitter and the thread:
//
//   submitter: create (refs 1) -> queue -> wait for done or the deadline
//   thread:    take from the queue (refs 2, under the queue lock) -> apply
//              -> done := true, signal -> drop its reference
//
// Who deletes the request is decided under the queue lock: a submitter that
// finds its request still queued removes it and owns it alone; otherwise
// both drop a reference there and the last one deletes it.
#include "ConfigUpdateThread.h"

#include "AgentApp.h"
#include "PacketDriverInterface.h"
#include "PayloadDriverInterface.h"
#include "TestFaults.h"

#include "qvacore/Files.h"
#include "qvacore/Text.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace ZRAgent {

const char* const CConfigUpdateThread::s_NullDevice = "/dev/null";

namespace {

const char* const kTrace = "Cfg";
const int kDefaultWaitSeconds = 120;

CIniConfig* Ini()
{
    CAgentApp* app = RunningAgentApp();
    return app != nullptr ? app->GetIniConfig() : nullptr;
}

} // namespace

// One queued update. The submitter holds `lock` from before the request is
// queued until its wait ends (the wait releases it).
class CConfigUpdateData
{
public:
    std::mutex lock;
    std::condition_variable cond;                            // bound to lock
    bool done = false;                                       // [lock]
    bool result = false;                                     // [lock]
    wxString digest;                                         // set before queuing
    wxString document;                                       // set before queuing
    std::unique_ptr<ZRRpc::CSecurityConfiguration> config;   // taken by the thread
    int refs = 1;                                            // [s_PendingUpdateListCS]

    ~CConfigUpdateData() { QvaCore::Scrub(document); }
};

namespace {

// Pending requests in arrival order; a null entry asks for a re-apply.
std::mutex s_PendingUpdateListCS;
std::deque<CConfigUpdateData*> s_PendingUpdateList; // [s_PendingUpdateListCS]

bool UpdatesPending()
{
    std::lock_guard<std::mutex> queue(s_PendingUpdateListCS);
    return !s_PendingUpdateList.empty();
}

// The thread's end of a request it took (its reference, counted under the
// queue lock): the submitter learns the result and the last one deletes it.
void FinishRequest(CConfigUpdateData* request, bool ok)
{
    {
        std::lock_guard<std::mutex> wake(request->lock);
        request->result = ok;
        request->done = true;
        request->cond.notify_all();
    }
    bool last = false;
    {
        std::lock_guard<std::mutex> queue(s_PendingUpdateListCS);
        last = --request->refs == 0;
    }
    if (last)
        delete request;
}

} // namespace

// Joinable: the owner's join waits until OnRun has returned, so the object
// is never deleted under a running thread.
std::atomic<uint32_t> CConfigUpdateThread::s_configGeneration{0};

CConfigUpdateThread::CConfigUpdateThread() : QvaCore::CRunnable(false, -1, true)
{
    s_configGeneration.fetch_add(1, std::memory_order_acq_rel);
    CAgentApp* app = RunningAgentApp();
    if (app != nullptr && app->IsTestMode())
        m_devicePath = s_NullDevice;
    else
        m_devicePath = DefaultDriverDevice();
    QvaCore::LogTrace(kTrace, "CConfigUpdateThread()");
    QvaCore::LogTrace("Appl", "thread CConfigUpdateThread created");
}

CConfigUpdateThread::~CConfigUpdateThread()
{
    QvaCore::LogTrace(kTrace, "~CConfigUpdateThread()");
    QvaCore::LogTrace("Appl", "thread CConfigUpdateThread deleted");
    CConfigUpdateThread::CloseDriver();
    std::lock_guard<std::mutex> hold(m_configLock);
    QvaCore::Scrub(m_signedDocument);
    m_config.reset();
    s_configGeneration.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t CConfigUpdateThread::getConfigurationTickCount() const
{
    std::lock_guard<std::mutex> hold(m_configLock);
    return m_configTick;
}

wxString CConfigUpdateThread::getConfigurationDigest() const
{
    std::lock_guard<std::mutex> hold(m_configLock);
    return m_digest;
}

// --- submission -----------------------------------------------------------

bool CConfigUpdateThread::Update(ZRRpc::CSecurityConfiguration* config, const wxString& document,
                                 const wxString& digest, wxString* error)
{
    wxFileConfig* ini = Ini();
    long waitSeconds = ini != nullptr ? ini->ReadLong("ConfigurationUpdateWaitInSec", kDefaultWaitSeconds)
                                      : kDefaultWaitSeconds;
    if (waitSeconds < 0)
        waitSeconds = 0;

    CConfigUpdateData* request = new CConfigUpdateData;
    request->digest = digest;
    request->document = document;
    request->config.reset(config);

    bool done = false;
    bool result = false;
    {
        std::unique_lock<std::mutex> wait(request->lock);
        bool refused;
        {
            std::lock_guard<std::mutex> queue(s_PendingUpdateListCS);
            refused = m_updatesClosed;
            if (!refused)
                s_PendingUpdateList.push_back(request);
        }
        if (refused) {
            // The thread has ended: nobody would take the request.
            QvaCore::LogTrace(kTrace, "Update() - the update thread has ended; request refused.");
            done = true;
        } else {
            Awaken();
            QvaCore::LogTrace(kTrace, "Update() - waiting up to %d seconds for update to complete.",
                              static_cast<int>(waitSeconds));
            done = request->cond.wait_for(wait, std::chrono::seconds(waitSeconds),
                                          [request] { return request->done; });
            result = done && request->result;
        }
    }
    if (!done) {
        wxLogError("5002|");
        if (error != nullptr)
            *error = "Operation timed out";
    } else if (!result && error != nullptr) {
        *error = "Update failed - check agent events for cause";
    }

    bool last = false;
    {
        std::lock_guard<std::mutex> queue(s_PendingUpdateListCS);
        auto it = std::find(s_PendingUpdateList.begin(), s_PendingUpdateList.end(), request);
        if (it != s_PendingUpdateList.end()) {
            s_PendingUpdateList.erase(it);
            QvaCore::LogTrace(kTrace, "Update() - request was not picked up by the update thread, deleting it.");
            last = true;
        } else {
            last = --request->refs == 0;
        }
    }
    if (last)
        delete request;

    if (result) {
        QvaCore::LogTrace(kTrace, "Update() - configuration applied successfully.");
        OnSecurityConfigurationChanged();
    } else if (error != nullptr) {
        QvaCore::LogTrace(kTrace, "Update() - %.256s", *error);
    }
    return result;
}

bool CConfigUpdateThread::Update(const ZRRpc::CSignedSecurityConfiguration& signedConfig, wxString& error)
{
    ZRRpc::CSecurityConfiguration* config = nullptr;
    wxString document;
    wxString digest;
    if (!ValidateSignedConfig(signedConfig, config, document, digest, error, nullptr, nullptr)) {
        delete config;
        return false;
    }
    bool ok = Update(config, document, digest, &error);
    QvaCore::Scrub(document);
    return ok;
}

bool CConfigUpdateThread::Update()
{
    {
        std::lock_guard<std::mutex> queue(s_PendingUpdateListCS);
        if (!m_updatesClosed)
            s_PendingUpdateList.push_back(nullptr);
    }
    Awaken();
    return true;
}

bool CConfigUpdateThread::Reset()
{
    bool ok = Update(new ZRRpc::CSecurityConfiguration, wxString(), wxString(), nullptr);
    if (ok) {
        BlacklistClear(0, false);
        BlacklistClear(1, false);
    }
    return ok;
}

// --- start-up -------------------------------------------------------------

// Reads and checks the stored file; false when the agent must end.
bool CConfigUpdateThread::LoadStoredConfiguration()
{
    CAgentApp* app = RunningAgentApp();
    wxString path = app != nullptr ? app->GetConfigFilePath() : wxString();
    std::ifstream in;
    if (!path.empty())
        in.open(path.fn_str(), std::ios::binary);
    if (!in.is_open()) {
        std::lock_guard<std::mutex> hold(m_configLock);
        m_config.reset(new ZRRpc::CSecurityConfiguration);
        ConfigChangedHaveLock();
        QvaCore::Scrub(m_signedDocument);
        m_signedDocument.clear();
        return true;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    ZRRpc::CSignedSecurityConfiguration stored;
    std::lock_guard<std::mutex> hold(m_configLock);
    if (in.bad() || !stored.FromXMLBytes(bytes.str())) {
        wxLogError("Unable to load signed security profile from file %.128s", path);
        return false;
    }
    ZRRpc::CSecurityConfiguration* config = nullptr;
    wxString error;
    if (!ValidateStoredConfig(stored, config, m_signedDocument, m_digest, error)) {
        delete config;
        return false;
    }
    m_config.reset(config);
    ConfigChangedHaveLock();
    ApplyOverrides();
    return true;
}

void CConfigUpdateThread::OnRun()
{
    QvaCore::LogTrace(kTrace, "OnRun()");
    InstallRuleWriters();
    if (!LoadStoredConfiguration()) {
        if (CAgentApp* app = RunningAgentApp())
            app->Terminate(false);
        OnExit();
        return;
    }
    OpenDriver(true);
    wxFileConfig* ini = Ini();
    wxString trace;
    if (ini != nullptr && ini->Read("DriverTrace", &trace)) {
        char buf[1024];
        QvaCore::strcpy_safe(buf, sizeof buf, trace.utf8_str());
        SetDriverTrace(buf);
    }
    {
        std::lock_guard<std::mutex> hold(m_configLock);
        m_configTick = QvaCore::SystemTickCount();
    }
    if (!TestFaultActive("config-never"))
        m_configLoaded.store(true, std::memory_order_release);
    UpdateKernelLoop();
    OnExit();
}

void CConfigUpdateThread::OnExit()
{
    QvaCore::LogTrace(kTrace, "OnExit()");
    FailPendingUpdates();
    CloseDriver();
    RemoveRuleWriters();
}

// --- main loop ------------------------------------------------------------

// One kernel update, for the first queue entry if there is one. True when
// the update succeeded.
bool CConfigUpdateThread::ServeOneEntry()
{
    CConfigUpdateData* request = nullptr;
    {
        std::lock_guard<std::mutex> queue(s_PendingUpdateListCS);
        if (!s_PendingUpdateList.empty()) {
            request = s_PendingUpdateList.front();
            s_PendingUpdateList.pop_front();
            if (request != nullptr) {
                ++request->refs;
                QvaCore::LogTrace(kTrace, "UpdateKernelLoop() - dequeued a config update request from another thread.");
            }
        }
    }
    if (request != nullptr) {
        std::lock_guard<std::mutex> hold(m_configLock);
        m_digest = request->digest;
        QvaCore::Scrub(m_signedDocument);
        m_signedDocument = request->document;
        m_config = std::move(request->config);
        if (!m_config)
            m_config.reset(new ZRRpc::CSecurityConfiguration);
        ConfigChangedHaveLock();
        ApplyOverrides();
    }
    bool ok = UpdateKernel();
    if (ok) {
        std::lock_guard<std::mutex> hold(m_configLock);
        m_configTick = QvaCore::SystemTickCount();
    }
    if (request != nullptr)
        FinishRequest(request, ok);
    return ok;
}

// At the thread's end: the requests still queued fail at once, and later
// submissions are refused, instead of their submitters waiting out the
// update wait for a thread that is gone.
void CConfigUpdateThread::FailPendingUpdates()
{
    std::deque<CConfigUpdateData*> left;
    {
        std::lock_guard<std::mutex> queue(s_PendingUpdateListCS);
        m_updatesClosed = true;
        left.swap(s_PendingUpdateList);
        for (CConfigUpdateData* request : left)
            if (request != nullptr)
                ++request->refs;
    }
    for (CConfigUpdateData* request : left) {
        if (request == nullptr)
            continue;
        QvaCore::LogTrace(kTrace, "OnExit() - failing a config update request the thread did not serve.");
        FinishRequest(request, false);
    }
}

// True when the loop must end: at this thread's own exit request. The
// terminate flag alone does not end it, since the application stops this
// thread last (after the driver's readers, which use its driver handle,
// and the connections, which may wait for an update); until then it keeps
// serving the queue.
bool CConfigUpdateThread::MustLeave(uint32_t ms)
{
    if (!IsTerminateFlagSet())
        return TestDestroy(ms) && isExitRequested();
    // TestDestroy no longer waits once the flag is set: poll instead.
    for (uint32_t waited = 0; !isExitRequested(); waited += s_StopPollMs) {
        if (waited >= ms || UpdatesPending())
            return false;
        wxMilliSleep(s_StopPollMs);
    }
    return true;
}

// The fixed pause between two kernel updates; false when the thread must
// leave.
bool CConfigUpdateThread::SleepThrottle()
{
    for (uint32_t slept = 0; slept < s_ThrottleMs; slept += 100) {
        if (isExitRequested())
            return false;
        wxMilliSleep(100);
    }
    return true;
}

void CConfigUpdateThread::UpdateKernelLoop()
{
    bool updateNow = true;
    bool driverOpen = IsDriverOpen();
    uint32_t lastUpdate = 0;
    bool haveUpdated = false;
    QvaCore::LogTrace(kTrace, "UpdateKernelLoop()");
    for (;;) {
        QvaCore::LogTrace(kTrace, "UpdateKernelLoop() doing");
        bool throttle = false;
        bool checkDriver = true;
        if (updateNow) {
            bool ok = ServeOneEntry();
            lastUpdate = QvaCore::SystemTickCount();
            haveUpdated = true;
            if (ok) {
                driverOpen = !IsMachineOffline();
                checkDriver = false;
            }
        }
        // qva_filter went away: its new instance gets a new handle and,
        // having no filter image, the configuration again.
        if (RenewDriverIfLost()) {
            driverOpen = false;
            checkDriver = true;
        }
        if (checkDriver) {
            ReopenDriverIfClosed();
            bool open = IsDriverOpen();
            if (open != driverOpen && !IsMachineOffline()) {
                driverOpen = open;
                if (open) {
                    QvaCore::LogTrace(kTrace, "UpdateKernelLoop() - driver just came back up; forcing an update.");
                    throttle = true;
                }
            }
        }
        if (!throttle) {
            if (UpdatesPending()) {
                QvaCore::LogTrace(kTrace, "UpdateKernelLoop() - We still have configurations - set bUpdateKernelNow again");
                throttle = true;
            } else {
                QvaCore::LogTrace(kTrace, "UpdateKernelLoop() done");
                if (MustLeave(s_IdleMs))
                    return;
                if (UpdatesPending()) {
                    throttle = true;
                } else {
                    updateNow = false;
                    if (MustLeave(0))
                        return;
                    continue;
                }
            }
        }
        // Throttle: at least s_ThrottleMs after the previous kernel update.
        updateNow = true;
        if (haveUpdated && QvaCore::TickElapsed(lastUpdate, QvaCore::SystemTickCount()) < s_ThrottleMs) {
            QvaCore::LogTrace(kTrace, "UpdateKernelLoop() - wait 2000 msec");
            if (!SleepThrottle())
                return;
        }
        if (MustLeave(0))
            return;
    }
}

// --- stored file ----------------------------------------------------------

bool CConfigUpdateThread::SaveCurrentConfig()
{
    QvaCore::LogTrace(kTrace, "SaveCurrentConfig()");
    CAgentApp* app = RunningAgentApp();
    if (app == nullptr)
        return false;
    wxString path = app->GetConfigFilePath();
    wxString document;
    {
        std::lock_guard<std::mutex> hold(m_configLock);
        document = m_signedDocument;
    }
    if (document.empty()) {
        if (wxFileName::FileExists(path))
            wxRemoveFile(path);
        wxString image = app->GetWorkDir() + "/config.bin";
        if (wxFileName::FileExists(image))
            wxRemoveFile(image);
        return true;
    }
    wxString tmp = path + ".tmp";
    int fd = open(tmp.fn_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        wxLogError("2003|%.128s|%.128s", tmp, QvaCore::ErrnoToString(errno));
        return false;
    }
    QvaCore::SecureFileOrDirectory(tmp, false);
    std::string bytes(document.utf8_str());
    QvaCore::Scrub(document);
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    int writeErr = errno;
    QvaCore::Scrub(bytes);
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(tmp.fn_str());
        wxLogError("2003|%.128s|%.128s", tmp, QvaCore::ErrnoToString(writeErr));
        return false;
    }
    if (rename(tmp.fn_str(), path.fn_str()) != 0) {
        int err = errno;
        unlink(tmp.fn_str());
        wxLogError("2003|%.128s|%s", path, QvaCore::ErrnoToString(err));
        return false;
    }
    QvaCore::SecureFileOrDirectory(path, false);
    return true;
}

void CConfigUpdateThread::ConfigChangedHaveLock()
{
    s_configGeneration.fetch_add(1, std::memory_order_acq_rel);
    m_hostIdentityRead = false;
    m_hostIdentity.clear();
    m_hostId = 0;
}

// --- overrides ------------------------------------------------------------

void CConfigUpdateThread::ApplyOverrides()
{
    QvaCore::LogTrace(kTrace, "ApplyOverrides()");
    if (!m_config)
        return;
    QvaCore::XMLObject* agent = m_config->GetAgentConfiguration();
    if (agent == nullptr || !agent->GetAttributeBool("allowOverrides", false))
        return;
    CIniConfig* ini = Ini();
    if (ini == nullptr)
        return;
    // The path is moved for the enumeration: no other thread reads the ini
    // data meanwhile.
    auto hold = ini->Hold();
    wxString oldPath = ini->GetPath();
    ini->SetPath("/Override");
    wxString key;
    long cookie = 0;
    for (bool more = ini->GetFirstEntry(key, cookie); more; more = ini->GetNextEntry(key, cookie)) {
        wxString value = ini->Read(key, wxString());
        wxString rest;
        if (key.StartsWith("IP:", &rest))
            m_config->ReplaceIpList(rest, value);
        else if (key.StartsWith("MAC:", &rest))
            m_config->ReplaceMacList(rest, value);
        else if (key.StartsWith("Port:", &rest))
            m_config->ReplacePortList(rest, value);
    }
    ini->SetPath(oldPath);
}

void ExpandEnvariable(QvaCore::XMLObjectList& list)
{
    static const std::regex variable("[${][[:print:]]+[}]", std::regex::extended);
    for (size_t i = 0; i < list.GetCount(); ++i) {
        QvaCore::XMLObject* record = list.GetItem(i);
        wxString text = record->GetAttribute("items");
        std::vector<std::pair<wxString, wxString>> pairs;
        wxStringTokenizer tokens(text, ",", wxTOKEN_STRTOK);
        while (tokens.HasMoreTokens()) {
            wxString token = tokens.GetNextToken();
            if (!std::regex_search(std::string(token.utf8_str()), variable))
                continue;
            wxString upper = token.Upper();
            wxString expanded = wxExpandEnvVars(upper);
            if (expanded == upper)
                continue;
            bool seen = false;
            for (const auto& p : pairs)
                seen = seen || p.first == token;
            if (!seen)
                pairs.emplace_back(token, expanded);
        }
        if (pairs.empty())
            continue;
        QvaCore::LogTrace(kTrace, "Before replacing environment variables: %s", text);
        for (const auto& p : pairs)
            text.Replace(p.first, p.second);
        record->SetAttribute("items", text);
        QvaCore::LogTrace(kTrace, "After replacing environment variables: %s", text);
    }
}

} // namespace ZRAgent
