#include "IntegrityRowWriter.h"

namespace ZRAgent {

void CConnectionTurn::TakeForScanner()
{
    std::unique_lock<std::mutex> hold(m_Lock);
    ++m_ScannerWaiting;
    m_Given.wait(hold, [&] { return !m_bTaken; });
    --m_ScannerWaiting;
    m_bTaken = true;
}

void CConnectionTurn::TakeForWriter()
{
    std::unique_lock<std::mutex> hold(m_Lock);
    m_Given.wait(hold, [&] { return !m_bTaken && m_ScannerWaiting == 0; });
    m_bTaken = true;
}

void CConnectionTurn::Give()
{
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_bTaken = false;
    }
    m_Given.notify_all();
}

CIntegrityRowWriter::CIntegrityRowWriter(CConnectionTurn& connection) : m_Connection(connection)
{
    m_Thread = std::thread([this] { Run(); });
}

CIntegrityRowWriter::~CIntegrityRowWriter()
{
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Queue.clear();
        m_bStop = true;
    }
    m_Wake.notify_all();
    m_Thread.join();
}

void CIntegrityRowWriter::Add(const wxString& key, Job job)
{
    std::unique_lock<std::mutex> hold(m_Lock);
    m_Wake.wait(hold, [&] { return m_Queue.size() < kMaxQueued || m_Failure; });
    ThrowFailure();
    m_Queue.emplace_back(key, std::move(job));
    hold.unlock();
    m_Wake.notify_all();
}

void CIntegrityRowWriter::Drain()
{
    std::unique_lock<std::mutex> hold(m_Lock);
    m_Wake.wait(hold, [&] { return (m_Queue.empty() && !m_bRunning) || m_Failure; });
    // A failure drops the queue: wait for the job that failed to be done.
    m_Wake.wait(hold, [&] { return !m_bRunning; });
    ThrowFailure();
}

void CIntegrityRowWriter::Discard()
{
    std::unique_lock<std::mutex> hold(m_Lock);
    m_Queue.clear();
    m_Wake.wait(hold, [&] { return !m_bRunning; });
    m_Failure = nullptr;
    m_FailureKey.clear();
}

wxString CIntegrityRowWriter::TakeFailedKey()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    wxString key;
    key.swap(m_ThrownKey);
    return key;
}

void CIntegrityRowWriter::ThrowFailure()
{
    m_ThrownKey.clear();
    if (!m_Failure)
        return;
    std::exception_ptr failure = m_Failure;
    m_Failure = nullptr;
    m_ThrownKey.swap(m_FailureKey);
    std::rethrow_exception(failure);
}

void CIntegrityRowWriter::Run()
{
    std::unique_lock<std::mutex> hold(m_Lock);
    for (;;) {
        m_Wake.wait(hold, [&] { return m_bStop || !m_Queue.empty(); });
        if (m_bStop)
            break;
        std::pair<wxString, Job> job = std::move(m_Queue.front());
        m_Queue.pop_front();
        m_bRunning = true;
        hold.unlock();
        std::exception_ptr failure;
        m_Connection.TakeForWriter();
        try {
            job.second();
        } catch (...) {
            failure = std::current_exception();
        }
        m_Connection.Give();
        // What the job holds goes before the lock is taken again: the
        // scanner waits for the lock to queue its next job.
        job.second = Job();
        hold.lock();
        m_bRunning = false;
        if (failure) {
            // What was queued after the failing job belonged to the same
            // transaction, which the scanner now rolls back.
            m_Queue.clear();
            m_Failure = failure;
            m_FailureKey = job.first;
        }
        m_Wake.notify_all();
    }
}

} // namespace ZRAgent
