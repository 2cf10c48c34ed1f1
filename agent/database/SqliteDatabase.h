// ZRAgent::CSqliteDatabase: the agent's connection to one of its five SQLite
// databases, opened by id.
//
// The engine under wxSQLite3 is SQLCipher (see agent/database.cmake): every
// sqlite3_* call of wxSQLite3 resolves to it, and the encrypted databases are
// keyed through the connection handle with sqlite3_key. The key, the file
// paths and the terminate flag come from the application through
// CSqliteDatabase::SetEnvironment, so that the class can be used (and
// tested) without the application object.
//
// Connections are short-lived and owned by one thread. A connection that finds
// its database locked waits on a condition of that database in steps of
// s_DbSleepMsec (3 s) up to s_DbMaxWaitMsec (120 s); every Commit, Rollback,
// Vacuum and Close wakes one waiter.
#ifndef ZRAGENT_SQLITE_DATABASE_H
#define ZRAGENT_SQLITE_DATABASE_H

#include <wx/buffer.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/wxsqlite3.h>

#include <cstdint>

namespace QvaCore {
class CRunnable;
}

namespace ZRAgent {

// Database ids; a plain integer throughout the agent.
enum _Database {
    DB_AGENT = 0, // <workdir>/<exe>.db, plain
    DB_LCA = 1,   // lca.db, log-inspection events
    DB_SI = 2,    // si.db, integrity monitoring
    DB_AM = 3,    // am.db, anti-malware events
    DB_UREP = 4,  // urep.db, URL-reputation events
    DB_NONE = 5   // an object that was never opened
};
enum { DB_COUNT = 5 };

// What the database layer needs of the application. The application object
// installs its own; tests install theirs.
class ISqliteEnvironment {
public:
    virtual ~ISqliteEnvironment() = default;
    // Full path of the database file of id 0..4; empty when not known.
    virtual wxString GetDatabasePath(int id) const = 0;
    // The key of the encrypted databases; false while there is none yet.
    virtual bool GetDatabaseKey(wxMemoryBuffer& key) const = 0;
    // True once the agent is shutting down: busy waits end at their next step.
    virtual bool IsTerminating() const = 0;
    // The aggregate behind the SQL function "hash" of the integrity database,
    // or null when the application holds none.
    virtual wxSQLite3AggregateFunction* GetHashAggregate() const = 0;
};

// Resets a prepared statement and clears its bindings when the scope ends,
// also on an exception, so that it is ready for its next use.
struct StatementScope {
    wxSQLite3Statement& st;
    ~StatementScope()
    {
        st.Reset();
        st.ClearBindings();
    }
};

// Resets a prepared statement when the scope ends, for one whose every
// parameter is bound again at each use: its bindings need no clearing.
struct StatementResetScope {
    wxSQLite3Statement& st;
    ~StatementResetScope() { st.Reset(); }
};

class CSqliteDatabase : public wxSQLite3Database {
public:
    enum SyncMode { SYNC_OFF = 0, SYNC_NORMAL = 1, SYNC_FULL = 2 };

    CSqliteDatabase(const QvaCore::CRunnable* pOwner = nullptr, const char* traceName = nullptr);
    ~CSqliteDatabase() override;

    // Opens database `id` (0..4). False on any failure, with the reason logged;
    // the connection is closed again in every failing case.
    bool Open(int id, wxSQLite3JournalMode journalMode, bool readOnly = false);

    void Commit();
    void Close();
    void Rollback();
    // Ends the transaction a failed statement left open, if any; never
    // throws: a rollback that fails leaves it to the connection, which ends
    // it when it closes.
    void RollbackAfterError() noexcept;
    void Vacuum();
    void WakeWaitingThread();

    void SetSynchronousMode(SyncMode mode);
    void SetBusyHandler(int (*handler)(void*, int), void* context);
    int GetFreePageCount();

    // ATTACH of `path` (bound, never pasted) under `alias`; `plain` attaches an
    // unencrypted file to a keyed connection. The alias must be an identifier.
    void AttachDatabase(const wxString& path, const wxString& alias, bool plain);
    void DetachDatabase(const wxString& alias);
    // Re-creates `table` with its indexes and triggers of database `source` in
    // database `target`; optionally continues its AUTOINCREMENT counter there.
    void CloneTableSchema(const wxString& source, const wxString& target, const wxString& table,
                          bool copySequence);

    void DumpMemoryStats(const char* traceArea, bool reset);
    void StatusConnection(int op, int& current, int& highWater, bool reset);

    int GetDbId() const { return m_DbId; }
    const QvaCore::CRunnable* GetOwner() const { return m_pOwner; }

    // The raw SQLite handle (sqlite3*), for the few calls wxSQLite3 lacks.
    void* GetHandle() { return GetDatabaseHandle(); }

    static void SetEnvironment(ISqliteEnvironment* env);
    static ISqliteEnvironment* GetEnvironment();

    static void GetDatabaseFilename(int id, wxString& path);
    static bool IsEncrypted(int id);
    static SyncMode GetSynchronousMode(int id);
    static bool NeedsHashFunction(int id);

    static int BusyHandler(void* context, int count);

    // Process-wide memory set-up before the first connection, and its release
    // after the last one. Each step is tried; the first failure is thrown.
    static void InitializeSQLite();
    static void ShutdownSQLite();
    static void Status(int op, int& current, int& highWater, bool reset);

    // Busy-wait timing (milliseconds). Tests shorten them.
    static unsigned s_DbMaxWaitMsec;
    static unsigned s_DbSleepMsec;

    static const int s_LookasideSlotSize = 128;
    static const int s_LookasideNumSlots = 256;
    static const int s_PageCacheSlots = 1024;
    static const int s_PageSize = 4096;
    static const int s_ScratchSlotSize = 24576;
    static const int s_ScratchSlots = 3;
    static int s_HeapSoftLimit;
    static const char* const s_TraceMemoryStats; // "SQL-Mem"

private:
    int BusyHandler(int count);
    bool OpenKeyed(const wxString& path, int flags, const wxMemoryBuffer* key);
    void ApplyKey(const wxMemoryBuffer& key);
    bool ConvertPlainToEncrypted(const wxString& path, int flags, const wxMemoryBuffer& key);
    wxString OwnerName() const;

    const QvaCore::CRunnable* m_pOwner; // [I] thread that uses the object, may be null
    const char* m_TraceName;            // [I] trace area of busy and memory lines, may be null
    uint32_t m_BusyStartTick;           // tick of the first busy callback of a wait
    int m_DbId;                         // set by Open; DB_NONE until then

    // s_DbBusyMutex[i] guards the wait on s_pDbBusy[i]; wakers signal without it.
    static wxMutex s_DbBusyMutex[DB_COUNT];
    static wxCondition* s_pDbBusy[DB_COUNT];
    static void* s_pSQLitePageCache;
    static void* s_pSQLiteScratchBuffer;
};

// Hex text of a key as SQLCipher's raw-key literal x'...', so that opening a
// connection skips the key derivation.
wxString SqlcipherRawKeyLiteral(const wxMemoryBuffer& key);

// True when `name` is a plain SQL identifier ([A-Za-z_][A-Za-z0-9_]*), the only
// form accepted where a name cannot be a bound parameter.
bool IsPlainSqlIdentifier(const wxString& name);

} // namespace ZRAgent

#endif
