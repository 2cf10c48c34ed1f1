// ZRAgent::CSSLCertThread: the SSL key service. It reads the driver's SSL
// key requests (the encrypted pre-master secret of a connection the driver
// decrypts passively), queues them, and a pool of workers decrypts each
// with the private key of the SSL host configuration it names and answers
// the driver; every request taken gets an answer (an empty one on any
// failure), so that the driver never holds a connection in vain.
//
// The pool grows by one worker per 8 queued requests up to CPUs x
// "SSL/ThreadsPerCpu" (default 2); a worker ends after 300 s without work,
// deciding so under the queue mutex with the queue empty, so that no request
// queued meanwhile is stranded. Each worker caches its keys for 60 s after
// their last use, until a configuration change. A full queue ("SSL/
// QueueSizeMax", default 128 per worker) is answered at once. Secrets are
// wiped from every buffer that held them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvacore/Runnable.h"
#include "RSAKey.h"

struct qvi_ssl_request;

namespace QvaCore {
class XMLObject;
}

namespace ZRAgent {

// What the key service asks of the rest of the agent: the configuration
// thread's request reads, answers and credentials, and the clock.
class CSSLKeyPort
{
public:
    virtual ~CSSLKeyPort() = default;
    virtual bool Available() = 0; // a configuration thread is there
    virtual bool GetRequest(qvi_ssl_request& header, const uint8_t*& data, uint32_t& length) = 0;
    virtual bool Respond(const void* answer, uint32_t length) = 0;
    virtual bool GetCredential(int64_t hostId, QvaCore::XMLObject& host, QvaCore::XMLObject& credential) = 0;
    virtual void InterruptReader() = 0;
    virtual uint32_t Now() = 0; // milliseconds
    virtual bool Terminating() = 0;
};

class CSSLCertThread;

class CSSLCertThreadWorker : public QvaCore::CRunnable
{
public:
    CSSLCertThreadWorker(CSSLCertThread& owner, int index, int processor);
    ~CSSLCertThreadWorker() override;
    wxString GetThreadName() const override { return m_name; }

    CRSAKey* GetKey(int hostConfigurationId);
    bool ProcessSSLCertRequest(const uint8_t* request, size_t size);
    void CullKeyCache();
    void ClearKeyCache();
    void InvalidateKeyCache();
    // False once the worker has decided to end (idle or shutdown).
    bool IsActive() const { return m_active.load(); }

protected:
    void OnRun() override;

private:
    friend class CSSLCertThread;
    struct Entry
    {
        uint32_t lastUse;
        std::unique_ptr<CRSAKey> key;
    };
    using IntToRSAKeyPtrMap = std::unordered_map<int, Entry>;

    bool Leaving();

    CSSLCertThread& m_owner;
    const int m_index;
    const int m_processor;
    wxString m_name;
    IntToRSAKeyPtrMap m_keys;
    std::atomic<bool> m_invalidate{false};
    std::atomic<bool> m_active{true};
};

class CSSLCertThread : public QvaCore::CRunnable
{
public:
    // Limits from the agent's ini data; a port of the running agent.
    CSSLCertThread();
    // Tests: explicit processor count, ini values (-1: default) and port.
    CSSLCertThread(int processors, long threadsPerCpu, long queueSizeMax, CSSLKeyPort* port);
    ~CSSLCertThread() override;

    wxString GetThreadName() const override { return "CSSLCertThread"; }

    bool ProcessDriverData(const qvi_ssl_request* request, const uint8_t* data, uint32_t dataLength);
    void ManageWorkerThreads(size_t queued);
    bool SendSSLCertResponse(const uint8_t* request, const void* preMaster, unsigned long length);
    void OnSecurityConfigurationChanged();
    void interrupt() override;
    void OnExit();
    void ShutdownWorkerThreads();
    virtual bool CacheMaintenance() { return true; }

    size_t WorkerLimit() const { return m_workerLimit; }
    size_t QueueLimit() const { return m_queueLimit; }
    size_t ActiveWorkers();
    size_t QueueLength();
    CSSLKeyPort& Port() { return *m_port; }

protected:
    void OnRun() override;

private:
    friend class CSSLCertThreadWorker;
    void Init(int processors, long threadsPerCpu, long queueSizeMax);
    // The next request for a worker: 1 taken, 0 none, -1 shutdown marker.
    int Pop(std::string& item);
    // Waits up to ms for work; true when the worker may end for idleness
    // (queue empty, decided under the queue mutex).
    bool WaitForWork(uint32_t ms, bool idle, CSSLCertThreadWorker& w);

    std::unique_ptr<CSSLKeyPort> m_ownedPort;
    CSSLKeyPort* m_port;
    std::mutex m_queueLock;
    std::condition_variable m_wake; // [m_queueLock]
    std::deque<std::string> m_queue; // [m_queueLock]; "" is the shutdown marker
    std::mutex m_slotLock;           // the slots against OnSecurityConfigurationChanged
    std::vector<CSSLCertThreadWorker*> m_slots;
    size_t m_processors = 1, m_workerLimit = 1, m_queueLimit = 128;
    bool m_trace = false;
};

} // namespace ZRAgent
