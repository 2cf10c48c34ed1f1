// ZRAgent::CIntegrityRowWriter: a thread of its own that runs a scanner's
// writes to si.db in the order given, so that the scanner reads, hashes and
// records the next keys while SQLite writes the ones before.
//
// The scanner and the writer share one connection, used by one thread at a
// time: a job runs holding the connection's turn, and the scanner takes it
// around its own statements. A job that fails drops
// the jobs queued after it; the scanner gets its exception at its next Add
// or Drain, as if its own write had failed there.
#pragma once

#include <wx/string.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace ZRAgent {

// The turn to use a connection shared by a scanner and its writer. The
// scanner goes first: a writer with jobs queued would otherwise take the
// turn again after every job while the scanner waits for a read.
class CConnectionTurn
{
public:
    void TakeForScanner();
    void TakeForWriter();
    void Give();

    // The scanner's turn for a scope.
    struct SScannerTurn
    {
        explicit SScannerTurn(CConnectionTurn& turn) : m_Turn(turn) { m_Turn.TakeForScanner(); }
        ~SScannerTurn() { m_Turn.Give(); }
        CConnectionTurn& m_Turn;
    };

private:
    std::mutex m_Lock;
    std::condition_variable m_Given;
    bool m_bTaken = false;      // [m_Lock]
    int m_ScannerWaiting = 0;   // [m_Lock]
};

class CIntegrityRowWriter
{
public:
    typedef std::function<void()> Job;

    // `connection`'s turn is taken while a job runs.
    explicit CIntegrityRowWriter(CConnectionTurn& connection);
    // Drops the jobs not run yet and waits for the one running.
    ~CIntegrityRowWriter();

    // Queues `job`, written for `key`; waits while many jobs are queued.
    // Throws the failure of an earlier job (see Drain).
    void Add(const wxString& key, Job job);
    // Waits until every queued job has run. The exception of a job that
    // failed is thrown here or by the next Add, once.
    void Drain();
    // Drops the jobs not run yet, waits for the one running and forgets a
    // failure not thrown yet.
    void Discard();
    // The key of the job whose failure was thrown last, emptied on reading
    // (empty when the last failure was not the writer's).
    wxString TakeFailedKey();

private:
    void Run();
    // Throws the held failure, if any [m_Lock held].
    void ThrowFailure();

    static const size_t kMaxQueued = 256;

    CConnectionTurn& m_Connection;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<std::pair<wxString, Job>> m_Queue; // [m_Lock]
    bool m_bRunning = false;                      // [m_Lock] a job is running
    bool m_bStop = false;                         // [m_Lock]
    std::exception_ptr m_Failure;                 // [m_Lock] not thrown yet
    wxString m_FailureKey;                        // [m_Lock] its key
    wxString m_ThrownKey;                         // [m_Lock] the key of the failure thrown last
    std::thread m_Thread;                         // last: started once the rest is in place
};

} // namespace ZRAgent
