// Busy waits: a writer blocked by another connection waits on the database's
// condition, wakes when the other commits, gives up after the limit and at
// shutdown.
#include "DbTestSupport.h"

#include "qvacore/Runnable.h"

#include <chrono>
#include <thread>

using ZRAgent::CSqliteDatabase;
using namespace dbtest;
using Clock = std::chrono::steady_clock;

namespace {

class NamedOwner : public QvaCore::CRunnable {
public:
    wxString GetThreadName() const override { return wxT("DbWriter"); }

protected:
    void OnRun() override {}
};

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Runs one insert on its own connection in a thread; records how it ended.
struct Writer {
    std::thread thread;
    std::atomic<bool> done{false};
    bool failed = false;
    Clock::time_point finished;

    void Start(CaptureLog* log, const QvaCore::CRunnable* owner)
    {
        thread = std::thread([this, log, owner] {
            wxLog::SetThreadActiveTarget(log);
            CSqliteDatabase db(owner, "SQLTEST");
            if (db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL)) {
                try {
                    db.ExecuteUpdate("INSERT INTO t VALUES (2);");
                } catch (wxSQLite3Exception&) {
                    failed = true;
                }
            } else {
                failed = true;
            }
            finished = Clock::now();
            done = true;
            wxLog::SetThreadActiveTarget(nullptr);
        });
    }
};

} // namespace

class SqliteLock : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        holder.reset(new CSqliteDatabase);
        ASSERT_TRUE(holder->Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL));
        holder->ExecuteUpdate("CREATE TABLE t (x);");
        holder->Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
        holder->ExecuteUpdate("INSERT INTO t VALUES (1);");
    }
    void TearDown() override
    {
        holder.reset();
        DbTest::TearDown();
    }
    std::unique_ptr<CSqliteDatabase> holder;
};

TEST_F(SqliteLock, commitWakesTheWaiterAtOnce)
{
    Writer w;
    w.Start(log, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(w.done.load()) << "the writer must wait for the lock";
    holder->Commit();
    const Clock::time_point committed = Clock::now();
    w.thread.join();
    EXPECT_FALSE(w.failed);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(w.finished - committed).count();
    EXPECT_LT(ms, 1500) << "woken by the commit, not by the 3 s step";
    EXPECT_EQ(holder->ExecuteScalar("SELECT COUNT(*) FROM t;"), 2);
}

TEST_F(SqliteLock, gives_up_after_the_limit_naming_the_owner)
{
    CSqliteDatabase::s_DbSleepMsec = 50;
    CSqliteDatabase::s_DbMaxWaitMsec = 300;
    NamedOwner owner;
    const Clock::time_point start = Clock::now();
    Writer w;
    w.Start(log, &owner);
    w.thread.join();
    EXPECT_TRUE(w.failed);
    EXPECT_GE(MsSince(start), 300);
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_TRUE(log->Contains("Thread DbWriter timed out waiting on a locked database."));

    // Without an owner the wait ends the same way, silently.
    log->Clear();
    Writer anonymous;
    anonymous.Start(log, nullptr);
    anonymous.thread.join();
    EXPECT_TRUE(anonymous.failed);
    EXPECT_FALSE(log->Contains("timed out"));
}

TEST_F(SqliteLock, terminateEndsTheWaitWithinOneStep)
{
    CSqliteDatabase::s_DbSleepMsec = 300;
    Writer w;
    w.Start(log, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    env.terminating = true;
    const Clock::time_point set = Clock::now();
    w.thread.join();
    EXPECT_TRUE(w.failed);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(w.finished - set).count(), 1000);
}
