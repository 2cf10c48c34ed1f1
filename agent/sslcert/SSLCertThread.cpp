#include "SSLCertThread.h"

#include <openssl/crypto.h>

#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/thread.h>

#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "AgentApp.h"
#include "ConfigUpdateThread.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"
#include "qvi.h"
#include "rpc/XMLObject.h"

namespace ZRAgent {

namespace {

const char* const kTrace = "Cert";
const size_t kHeader = 80;
const size_t kAssembly = 65536;
const size_t kSecretMax = 1024;
const size_t kPerWorker = 8;
const uint32_t kWaitMs = 10000;
const uint32_t kIdleMs = 300000;
const uint32_t kCullMs = 10000;
const uint32_t kKeyIdleMs = 60000;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Wipe(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(&s[0], s.size());
}

// The running agent: its configuration thread and terminate flag.
class CAgentKeyPort : public CSSLKeyPort
{
public:
    bool Available() override { return Config() != nullptr; }
    bool GetRequest(qvi_ssl_request& header, const uint8_t*& data, uint32_t& length) override
    {
        CConfigUpdateThread* c = Config();
        return c != nullptr && c->GetDriverSSLRequest(header, data, length);
    }
    bool Respond(const void* answer, uint32_t length) override
    {
        CConfigUpdateThread* c = Config();
        return c != nullptr && c->SSLResponse(answer, length);
    }
    bool GetCredential(int64_t hostId, QvaCore::XMLObject& host, QvaCore::XMLObject& credential) override
    {
        CConfigUpdateThread* c = Config();
        return c != nullptr && c->getSSLCredential(hostId, host, credential);
    }
    void InterruptReader() override
    {
        if (CConfigUpdateThread* c = Config())
            c->interruptSSLRequestReader();
    }
    uint32_t Now() override { return QvaCore::SystemTickCount(); }
    bool Terminating() override
    {
        CAgentApp* app = RunningAgentApp();
        return (app != nullptr && app->IsTerminating()) || QvaCore::CRunnable::IsTerminateFlagSet();
    }

private:
    static CConfigUpdateThread* Config()
    {
        CAgentApp* app = RunningAgentApp();
        return app != nullptr ? app->GetConfigUpdateThread() : nullptr;
    }
};

} // namespace

// ---- Worker -----------------------------------------------------------------------

CSSLCertThreadWorker::CSSLCertThreadWorker(CSSLCertThread& owner, int index, int processor)
    : QvaCore::CRunnable(false, processor, true), m_owner(owner), m_index(index), m_processor(processor)
{
    m_name = wxString::Format("CSSLCertThreadWorker%d", index).Left(31);
}

CSSLCertThreadWorker::~CSSLCertThreadWorker()
{
    ClearKeyCache();
}

bool CSSLCertThreadWorker::Leaving()
{
    return m_owner.Port().Terminating() || TestDestroy(0);
}

void CSSLCertThreadWorker::OnRun()
{
    QvaCore::LogTrace(kTrace, "%.64s::OnRun()", m_name);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(m_processor, &cpus);
    (void)pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
    CSSLKeyPort& port = m_owner.Port();
    uint32_t lastCull = port.Now(), lastWork = lastCull;
    while (!Leaving()) {
        uint32_t now = port.Now();
        if (QvaCore::TickElapsed(lastCull, now) > kCullMs) {
            CullKeyCache();
            lastCull = now;
        }
        std::string item;
        int got;
        while ((got = m_owner.Pop(item)) == 1) {
            QvaCore::LogTrace(kTrace, "%.64s: pulled an item off the work queue.", m_name);
            ProcessSSLCertRequest(reinterpret_cast<const uint8_t*>(item.data()), item.size());
            Wipe(item);
            lastWork = port.Now();
            if (Leaving())
                break;
        }
        if (got < 0) {
            QvaCore::LogTrace(kTrace, "%.64s: shutting down.", m_name);
            break;
        }
        bool idle = QvaCore::TickElapsed(lastWork, port.Now()) > kIdleMs;
        if (!Leaving() && m_owner.WaitForWork(kWaitMs, idle, *this)) {
            QvaCore::LogTrace(kTrace, "%.64s: shutting down since we're idle", m_name);
            break;
        }
    }
    m_active = false;
    ClearKeyCache();
}

CRSAKey* CSSLCertThreadWorker::GetKey(int id)
{
    if (m_invalidate.load())
        ClearKeyCache();
    CSSLKeyPort& port = m_owner.Port();
    auto it = m_keys.find(id);
    if (it != m_keys.end()) {
        QvaCore::LogTrace(kTrace, "%.64s: found existing key for SSL configuration %d in my private key cache",
                          m_name, id);
        it->second.lastUse = port.Now();
        return it->second.key.get();
    }
    if (!port.Available())
        return nullptr;
    QvaCore::XMLObject host("SslHostConfiguration"), credential("SslCredential");
    if (!port.GetCredential(id, host, credential)) {
        wxString name = host.GetAttribute("name");
        wxLogError("%.64s::GetKey() - unable to locate SSL credential for SSL host configuration '%.128s' with ID %d",
                   m_name, name.empty() ? wxString("<Not Found>") : name, id);
        return nullptr;
    }
    CRSAKey* key = CRSAKey::Create(credential, nullptr);
    if (key == nullptr)
        return nullptr;
    QvaCore::LogTrace(kTrace, "%.64s: adding key for SSL configuration %d to my private key cache", m_name, id);
    m_keys[id] = Entry{port.Now(), std::unique_ptr<CRSAKey>(key)};
    return key;
}

bool CSSLCertThreadWorker::ProcessSSLCertRequest(const uint8_t* request, size_t size)
{
    if (size < kHeader)
        return false;
    CRSAKey* key = GetKey(static_cast<int>(Le32(request + 4)));
    if (key == nullptr) {
        m_owner.SendSSLCertResponse(request, nullptr, 0);
        return false;
    }
    uint32_t method = Le32(request + 64), length = Le32(request);
    uint8_t major = request[68], minor = request[69];
    size_t skip = (major == 3 && minor == 0) ? 0 : 2;
    if (method != 1) {
        wxLogError("%.64s::ProcessSSLCertRequest() - Unsupported key exchange method = %d", m_name,
                   static_cast<int>(method));
    } else if (major < 3) {
        wxLogError("%.64s::ProcessSSLCertRequest() - Unsupported Protocol version", m_name);
    } else if (length < skip || length - skip > kSecretMax || length > size - kHeader) {
        wxLogError("%.64s::ProcessSSLCertRequest() - premaster key too large", m_name);
    } else {
        uint8_t secret[kSecretMax];
        unsigned long n = 0;
        bool sent = key->Decrypt(length - skip, request + kHeader + skip, secret, sizeof secret, n) &&
                    m_owner.SendSSLCertResponse(request, secret, n);
        OPENSSL_cleanse(secret, sizeof secret);
        if (sent)
            return true;
    }
    m_owner.SendSSLCertResponse(request, nullptr, 0);
    return true;
}

void CSSLCertThreadWorker::CullKeyCache()
{
    if (m_invalidate.load()) {
        ClearKeyCache();
        return;
    }
    uint32_t now = m_owner.Port().Now();
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (QvaCore::TickElapsed(it->second.lastUse, now) > kKeyIdleMs) {
            QvaCore::LogTrace(kTrace, "%.64s: removing key for SSL configuration %d from my private key cache due to "
                                      "inactivity", m_name, it->first);
            it = m_keys.erase(it);
        } else {
            ++it;
        }
    }
}

void CSSLCertThreadWorker::ClearKeyCache()
{
    QvaCore::LogTrace(kTrace, "%.64s::ClearKeyCache()", m_name);
    m_keys.clear();
    m_invalidate = false;
}

void CSSLCertThreadWorker::InvalidateKeyCache()
{
    QvaCore::LogTrace(kTrace, "%.64s::InvalidateKeyCache()", m_name);
    m_invalidate = true;
}

// ---- The reader and the pool -------------------------------------------------------

CSSLCertThread::CSSLCertThread() : QvaCore::CRunnable(false, -1, true)
{
    m_ownedPort.reset(new CAgentKeyPort);
    m_port = m_ownedPort.get();
    CAgentApp* app = RunningAgentApp();
    wxFileConfig* ini = app != nullptr ? app->GetIniConfig() : nullptr;
    long perCpu = ini != nullptr ? ini->ReadLong("SSL/ThreadsPerCpu", 2) : 2;
    long queueMax = ini != nullptr ? ini->ReadLong("SSL/QueueSizeMax", -1) : -1;
    Init(wxThread::GetCPUCount(), perCpu, queueMax);
    QvaCore::LogTrace("Appl", "thread CSSLCertThread created");
}

CSSLCertThread::CSSLCertThread(int processors, long threadsPerCpu, long queueSizeMax, CSSLKeyPort* port)
    : QvaCore::CRunnable(false, -1, true), m_port(port)
{
    Init(processors, threadsPerCpu < 0 ? 2 : threadsPerCpu, queueSizeMax);
}

void CSSLCertThread::Init(int processors, long threadsPerCpu, long queueSizeMax)
{
    m_processors = processors > 0 ? static_cast<size_t>(processors) : 1;
    long limit = static_cast<long>(m_processors) * threadsPerCpu;
    m_workerLimit = limit > 0 ? static_cast<size_t>(limit) : 1;
    m_queueLimit = queueSizeMax >= 0 ? static_cast<size_t>(queueSizeMax) : 128 * m_workerLimit;
    m_trace = QvaCore::LogTraceIsEnabled(kTrace);
}

CSSLCertThread::~CSSLCertThread()
{
    if (m_ownedPort)
        QvaCore::LogTrace("Appl", "thread CSSLCertThread deleted");
    ShutdownWorkerThreads();
    std::lock_guard<std::mutex> hold(m_queueLock);
    for (std::string& s : m_queue)
        Wipe(s);
}

void CSSLCertThread::OnRun()
{
    QvaCore::LogTrace(kTrace, "CSSLCertThread::OnRun()");
    CAgentApp* app = RunningAgentApp();
    if ((m_ownedPort && app != nullptr && app->IsTestMode()) || !m_port->Available()) {
        OnExit();
        return;
    }
    ManageWorkerThreads(0);
    while (!m_port->Terminating() && !TestDestroy(0)) {
        qvi_ssl_request header;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (!m_port->Available() || !m_port->GetRequest(header, data, length)) {
            if (TestDestroy(250))
                break;
            continue;
        }
        if (!ProcessDriverData(&header, data, length))
            break;
    }
    OnExit();
}

bool CSSLCertThread::ProcessDriverData(const qvi_ssl_request* request, const uint8_t* data, uint32_t dataLength)
{
    QvaCore::LogTrace(kTrace, "ProcessDriverData(dataLen=%u)", dataLength);
    uint32_t announced = Le32(request->bytes);
    if (dataLength < announced || dataLength > kAssembly - kHeader) {
        wxLogWarning("SSL decryption request contained bad data: preMasterLen=%d, dataLen=%u",
                     static_cast<int>(announced), dataLength);
        return !m_port->Terminating();
    }
    size_t queued;
    bool full;
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        full = m_queue.size() >= m_queueLimit;
        if (!full) {
            std::string item(reinterpret_cast<const char*>(request->bytes), kHeader);
            item.append(reinterpret_cast<const char*>(data), dataLength);
            m_queue.push_back(std::move(item));
        }
        queued = m_queue.size();
    }
    if (full) {
        // answered at once, outside the queue mutex
        SendSSLCertResponse(request->bytes, nullptr, 0);
        wxLogError("CSSLCertThread::ProcessDriverData() - SSL decryption queue size exceeded.");
    } else {
        ManageWorkerThreads(queued);
        m_wake.notify_one();
    }
    if (m_trace)
        QvaCore::LogTrace(kTrace, "Added %llu items to the queue.  Queue size is currently %llu",
                          static_cast<unsigned long long>(full ? 0 : 1), static_cast<unsigned long long>(queued));
    return !m_port->Terminating();
}

void CSSLCertThread::ManageWorkerThreads(size_t queued)
{
    std::lock_guard<std::mutex> hold(m_slotLock);
    if (m_slots.empty())
        m_slots.assign(m_workerLimit, nullptr);
    size_t active = 0;
    for (CSSLCertThreadWorker*& w : m_slots) {
        if (w != nullptr && !w->IsActive()) {
            w->join();
            delete w;
            w = nullptr;
        } else if (w != nullptr) {
            active++;
        }
    }
    size_t want = (queued + kPerWorker - 1) / kPerWorker;
    for (size_t i = 0; i < m_slots.size() && active < want; i++) {
        if (m_slots[i] != nullptr)
            continue;
        m_slots[i] = new CSSLCertThreadWorker(*this, static_cast<int>(i), static_cast<int>(i % m_processors));
        if (m_slots[i]->start(50, true, 0)) {
            active++;
        } else {
            delete m_slots[i];
            m_slots[i] = nullptr;
        }
    }
}

int CSSLCertThread::Pop(std::string& item)
{
    std::lock_guard<std::mutex> hold(m_queueLock);
    if (m_queue.empty())
        return 0;
    if (m_queue.front().empty())
        return -1; // the marker stays for the other workers
    item.swap(m_queue.front());
    m_queue.pop_front();
    return 1;
}

bool CSSLCertThread::WaitForWork(uint32_t ms, bool idle, CSSLCertThreadWorker& w)
{
    std::unique_lock<std::mutex> hold(m_queueLock);
    if (m_queue.empty() && idle) {
        w.m_active = false; // pool sizing counts it out from now on
        return true;
    }
    m_wake.wait_for(hold, std::chrono::milliseconds(ms),
                    [&] { return !m_queue.empty() || w.isExitRequested() || m_port->Terminating(); });
    return false;
}

bool CSSLCertThread::SendSSLCertResponse(const uint8_t* request, const void* preMaster, unsigned long length)
{
    if (length > kSecretMax)
        return false;
    uint8_t answer[72 + kSecretMax] = {};
    std::memcpy(answer + 8, request + 8, 56);
    if (length != 0) {
        uint32_t n = static_cast<uint32_t>(length);
        answer[0] = uint8_t(n), answer[1] = uint8_t(n >> 8), answer[2] = uint8_t(n >> 16), answer[3] = uint8_t(n >> 24);
        std::memcpy(answer + 64, preMaster, length);
    }
    bool ok = m_port->Available() && m_port->Respond(answer, static_cast<uint32_t>(72 + length));
    OPENSSL_cleanse(answer, sizeof answer);
    return ok;
}

void CSSLCertThread::OnSecurityConfigurationChanged()
{
    QvaCore::LogTrace("Appl", "thread CSSLCertThread OnSecurityConfigurationChanged");
    std::lock_guard<std::mutex> hold(m_slotLock);
    for (CSSLCertThreadWorker* w : m_slots)
        if (w != nullptr && w->isRunning())
            w->InvalidateKeyCache();
}

void CSSLCertThread::interrupt()
{
    m_port->InterruptReader();
    QvaCore::CRunnable::interrupt();
}

void CSSLCertThread::OnExit()
{
    ShutdownWorkerThreads();
}

void CSSLCertThread::ShutdownWorkerThreads()
{
    std::lock_guard<std::mutex> hold(m_slotLock);
    if (m_slots.empty())
        return;
    for (CSSLCertThreadWorker* w : m_slots)
        if (w != nullptr && w->isRunning())
            w->requestExit();
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        m_queue.push_back(std::string());
    }
    m_wake.notify_all();
    QvaCore::LogTrace(kTrace, "Waiting for %llu worker threads to shut down.",
                      static_cast<unsigned long long>(m_workerLimit));
    for (CSSLCertThreadWorker*& w : m_slots) {
        if (w == nullptr)
            continue;
        w->requestExit();
        w->interrupt();
        w->join();
        delete w;
        w = nullptr;
    }
    m_slots.clear();
    std::lock_guard<std::mutex> q(m_queueLock);
    if (!m_queue.empty() && m_queue.back().empty())
        m_queue.pop_back();
}

size_t CSSLCertThread::ActiveWorkers()
{
    std::lock_guard<std::mutex> hold(m_slotLock);
    size_t n = 0;
    for (CSSLCertThreadWorker* w : m_slots)
        if (w != nullptr && w->IsActive())
            n++;
    return n;
}

size_t CSSLCertThread::QueueLength()
{
    std::lock_guard<std::mutex> hold(m_queueLock);
    return m_queue.size();
}

} // namespace ZRAgent
