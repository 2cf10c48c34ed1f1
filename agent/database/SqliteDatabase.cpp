// The agent's SQLite connection: open by id, keying, plain-to-encrypted
// conversion, busy waits and the small helpers. Process-wide set-up lives in
// SqliteSetup.cpp.
#include "SqliteDatabase.h"

#include "SqliteEngine.h"

#include "qvacore/Bytes.h"
#include "qvacore/Runnable.h"

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <atomic>
#include <cassert>
#include <cstring>
#include <string>

namespace ZRAgent {

unsigned CSqliteDatabase::s_DbMaxWaitMsec = 120000;
unsigned CSqliteDatabase::s_DbSleepMsec = 3000;
const char* const CSqliteDatabase::s_TraceMemoryStats = "SQL-Mem";

wxMutex CSqliteDatabase::s_DbBusyMutex[DB_COUNT];
wxCondition* CSqliteDatabase::s_pDbBusy[DB_COUNT] = {
    new wxCondition(s_DbBusyMutex[0]), new wxCondition(s_DbBusyMutex[1]),
    new wxCondition(s_DbBusyMutex[2]), new wxCondition(s_DbBusyMutex[3]),
    new wxCondition(s_DbBusyMutex[4])};

namespace {

// Database exceptions that leave a thread's body are logged by the thread
// base with their message.
wxString DescribeSqliteException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const wxSQLite3Exception& e) {
        return e.GetMessage();
    } catch (...) {
    }
    return wxString();
}

const bool s_describerInstalled = (QvaCore::CRunnable::SetExceptionDescriber(&DescribeSqliteException), true);

// The name SQLite is given for `path`. SQLite takes file names as UTF-8: a
// path whose bytes are not UTF-8 (kept as such by the byte conversion) goes
// as a "file:" URI with every other byte percent-encoded, so that SQLite
// opens the path's exact bytes. Connections are opened with URI names on
// (`flags`), so that an attached file may be named the same way; the agent's
// paths are absolute, so none is taken for a URI by accident.
wxString SqliteFileName(const wxString& path, int& flags)
{
    flags |= WXSQLITE_OPEN_URI;
    const std::string bytes = QvaCore::ToBytes(path);
    const wxScopedCharBuffer utf8 = path.utf8_str();
    if (bytes == std::string(utf8.data(), utf8.length()))
        return path;
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : bytes) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '.' || c == '_' || c == '-' || c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return wxString::FromAscii(uri.c_str());
}

// Policy per id 0..4; ids above 4 answer plain, NORMAL, no hash.
const bool kEncrypted[DB_COUNT] = {false, true, true, true, true};
const CSqliteDatabase::SyncMode kSyncMode[DB_COUNT] = {
    CSqliteDatabase::SYNC_FULL, CSqliteDatabase::SYNC_NORMAL, CSqliteDatabase::SYNC_OFF,
    CSqliteDatabase::SYNC_NORMAL, CSqliteDatabase::SYNC_NORMAL};
const bool kNeedsHash[DB_COUNT] = {false, false, true, false, false};

ISqliteEnvironment* s_pEnvironment = nullptr; // [I] set once before the first open

// Connections of each id waiting in BusyHandler for the busy condition.
std::atomic<int> s_DbWaiters[DB_COUNT];

bool ValidId(int id) { return id >= 0 && id < DB_COUNT; }

int PrimaryCode(const wxSQLite3Exception& e) { return e.GetErrorCode() & 0xff; }

// Closes after a failure; a connection that never opened has nothing to close.
void CloseQuietly(wxSQLite3Database& db)
{
    try {
        db.Close();
    } catch (wxSQLite3Exception&) {
    }
}

void RemoveIfPresent(const wxString& path)
{
    if (wxFileExists(path))
        wxRemoveFile(path);
}

} // namespace

wxString SqlcipherRawKeyLiteral(const wxMemoryBuffer& key)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(key.GetData());
    wxString text = wxT("x'");
    for (size_t i = 0; i < key.GetDataLen(); i++) {
        text += wxUniChar(hex[p[i] >> 4]);
        text += wxUniChar(hex[p[i] & 15]);
    }
    text += wxT("'");
    return text;
}

bool IsPlainSqlIdentifier(const wxString& name)
{
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.length(); i++) {
        wxUniChar c = name[i];
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (!alpha && !(digit && i > 0))
            return false;
    }
    return true;
}

CSqliteDatabase::CSqliteDatabase(const QvaCore::CRunnable* pOwner, const char* traceName)
    : m_pOwner(pOwner), m_TraceName(traceName), m_BusyStartTick(DbTickCount()), m_DbId(DB_NONE)
{
}

CSqliteDatabase::~CSqliteDatabase() = default; // the base closes an open connection

void CSqliteDatabase::SetEnvironment(ISqliteEnvironment* env) { s_pEnvironment = env; }

ISqliteEnvironment* CSqliteDatabase::GetEnvironment() { return s_pEnvironment; }

void CSqliteDatabase::GetDatabaseFilename(int id, wxString& path)
{
    static wxMutex s_FilenameMutex; // serialises the copy of the application's paths
    wxMutexLocker lock(s_FilenameMutex);
    if (!ValidId(id)) {
        wxLogError(wxT("Invalid database ID %d supplied to CSqliteDatabase::GetDatabaseFilename()"), id);
        path.clear();
        return;
    }
    path = s_pEnvironment ? s_pEnvironment->GetDatabasePath(id) : wxString();
}

bool CSqliteDatabase::IsEncrypted(int id) { return ValidId(id) && kEncrypted[id]; }

CSqliteDatabase::SyncMode CSqliteDatabase::GetSynchronousMode(int id)
{
    return ValidId(id) ? kSyncMode[id] : SYNC_NORMAL;
}

bool CSqliteDatabase::NeedsHashFunction(int id) { return ValidId(id) && kNeedsHash[id]; }

// Keys the connection just opened. A 32-byte key goes in as SQLCipher's raw
// key, so no key derivation runs; any other length is a pass phrase. SQLCipher
// 3 encrypts 1024-byte pages by default while every schema script sets a page
// size of 4096, so the cipher page size must follow every key.
void CSqliteDatabase::ApplyKey(const wxMemoryBuffer& key)
{
    sqlite3* db = static_cast<sqlite3*>(GetDatabaseHandle());
    assert(db != nullptr);
    int rc;
    if (key.GetDataLen() == 32) {
        const std::string literal(SqlcipherRawKeyLiteral(key).utf8_str());
        rc = sqlite3_key(db, literal.data(), static_cast<int>(literal.size()));
    } else {
        rc = sqlite3_key(db, key.GetData(), static_cast<int>(key.GetDataLen()));
    }
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxT("sqlite3_key() failed"));
    ExecuteUpdate("PRAGMA cipher_page_size = 4096;");
}

// Opens `path` with `flags`, keyed when `key` is given, with this object's
// busy handler installed.
bool CSqliteDatabase::OpenKeyed(const wxString& path, int flags, const wxMemoryBuffer* key)
{
    const wxString name = SqliteFileName(path, flags);
    wxSQLite3Database::Open(name, wxEmptyString, flags);
    if (key)
        ApplyKey(*key);
    SetBusyHandler(&CSqliteDatabase::BusyHandler, this);
    return true;
}

// A plain database from before encryption: SQLCipher cannot re-key a plain
// file, so its content is exported into a keyed sibling "<path>.tmp" that then
// replaces the file. True when the file now is encrypted; false with the
// message logged when it cannot be converted.
bool CSqliteDatabase::ConvertPlainToEncrypted(const wxString& path, int flags, const wxMemoryBuffer& key)
{
    const wxString tmpPath = path + wxT(".tmp");
    RemoveIfPresent(tmpPath);
    try {
        OpenKeyed(path, flags, nullptr);
        int version = ExecuteScalar("PRAGMA user_version;");
        wxSQLite3Statement attach = PrepareStatement("ATTACH DATABASE ?1 AS qva_encrypt KEY ?2;");
        int uriFlags = 0;
        attach.Bind(1, SqliteFileName(tmpPath, uriFlags));
        if (key.GetDataLen() == 32)
            attach.Bind(2, SqlcipherRawKeyLiteral(key));
        else
            attach.Bind(2, static_cast<const unsigned char*>(key.GetData()), static_cast<int>(key.GetDataLen()));
        attach.ExecuteUpdate();
        attach.Finalize();
        ExecuteUpdate("PRAGMA qva_encrypt.cipher_page_size = 4096;");
        ExecuteQuery("SELECT sqlcipher_export('qva_encrypt');").Finalize();
        ExecuteUpdate(wxString::Format(wxT("PRAGMA qva_encrypt.user_version = %d;"), version));
        ExecuteUpdate("DETACH DATABASE qva_encrypt;");
        wxSQLite3Database::Close();
    } catch (wxSQLite3Exception& e) {
        CloseQuietly(*this);
        RemoveIfPresent(tmpPath);
        if (PrimaryCode(e) == SQLITE_NOTADB) {
            wxLogError(wxT("!3010!Unable to access encrypted database %s. The agent will have to be removed and re-installed."),
                       path);
        } else {
            // Going on with the plain connection would keep the store
            // unencrypted without anyone knowing: the open fails instead.
            wxLogError(wxT("!3010!CSqliteDatabase::Open('%s'): %s"), path, e.GetMessage());
        }
        return false;
    }
    // Until the rename the plain file and its journal files still hold the
    // data: they go only once the encrypted copy has replaced it.
    if (!wxRenameFile(tmpPath, path, true)) {
        RemoveIfPresent(tmpPath);
        wxLogError(wxT("!3010!CSqliteDatabase::Open('%s'): %s"), path, wxString(wxT("cannot replace the plain database file")));
        return false;
    }
    // The plain file's journal files belong to the old content.
    RemoveIfPresent(path + wxT("-wal"));
    RemoveIfPresent(path + wxT("-shm"));
    return true;
}

bool CSqliteDatabase::Open(int id, wxSQLite3JournalMode journalMode, bool readOnly)
{
    if (!ValidId(id))
        return false;
    wxString path;
    GetDatabaseFilename(id, path);
    if (path.empty() || !path.EndsWith(wxT(".db"))) {
        wxLogError(wxT("Internal error - filename for DB number %d is invalid!"), id);
        return false;
    }
    m_DbId = id;
    const int flags = readOnly ? WXSQLITE_OPEN_READONLY : (WXSQLITE_OPEN_READWRITE | WXSQLITE_OPEN_CREATE);
    const bool encrypted = IsEncrypted(id);
    wxMemoryBuffer key;
    if (encrypted && (!s_pEnvironment || !s_pEnvironment->GetDatabaseKey(key) || key.GetDataLen() == 0)) {
        wxLogError(wxT("Attempt to open an encrypted database before the database key is available."));
        return false;
    }

    bool retried = false;
    bool converted = false;
    try {
        for (;;) {
            OpenKeyed(path, flags, encrypted ? &key : nullptr);
            if (!encrypted)
                break;
            try {
                SetSynchronousMode(GetSynchronousMode(id)); // the probe: the first read of the file
                break;
            } catch (wxSQLite3Exception& e) {
                const int code = PrimaryCode(e);
                // A read-only connection cannot convert: it fails below.
                if (code == SQLITE_NOTADB && !converted && !readOnly) {
                    CloseQuietly(*this);
                    if (!ConvertPlainToEncrypted(path, flags, key))
                        return false;
                    converted = true;
                    continue;
                }
                if ((code == SQLITE_CORRUPT || code == SQLITE_FULL) && !retried) {
                    CloseQuietly(*this);
                    retried = true;
                    continue;
                }
                throw;
            }
        }
        if (NeedsHashFunction(id)) {
            wxSQLite3AggregateFunction* hash = s_pEnvironment ? s_pEnvironment->GetHashAggregate() : nullptr;
            if (hash == nullptr || !CreateFunction(wxT("hash"), 2, *hash))
                throw wxSQLite3Exception(WXSQLITE_ERROR, wxT("cannot register the SQL function hash"));
        }
        if (!readOnly) {
            SetSynchronousMode(GetSynchronousMode(id));
            SetJournalMode(journalMode, wxEmptyString);
        }
        return true;
    } catch (wxSQLite3Exception& e) {
        wxLogError(wxT("!3010!CSqliteDatabase::Open('%s'): %s"), path, e.GetMessage());
        CloseQuietly(*this);
        return false;
    }
}

void CSqliteDatabase::Commit()
{
    wxSQLite3Database::Commit();
    WakeWaitingThread();
}

void CSqliteDatabase::Close()
{
    if (IsOpen())
        wxSQLite3Database::Close();
    WakeWaitingThread();
}

void CSqliteDatabase::Rollback()
{
    // Waiters are woken even when there was no transaction left to roll back
    // (an INSERT OR ROLLBACK that failed has ended it already).
    struct Wake {
        CSqliteDatabase& db;
        ~Wake() { db.WakeWaitingThread(); }
    } wake{*this};
    wxSQLite3Database::Rollback(wxEmptyString);
}

void CSqliteDatabase::RollbackAfterError() noexcept
{
    try {
        if (IsOpen() && !GetAutoCommit())
            Rollback();
    } catch (wxSQLite3Exception&) {
    }
}

void CSqliteDatabase::Vacuum()
{
    ExecuteUpdate("vacuum;");
    WakeWaitingThread();
}

void CSqliteDatabase::WakeWaitingThread()
{
    if (!ValidId(m_DbId))
        return;
    // Nobody to hand the database to: no pause. A writer committing key
    // after key would otherwise spend most of its time in this sleep.
    if (s_DbWaiters[m_DbId].load() == 0)
        return;
    if (wxCondition* cond = s_pDbBusy[m_DbId])
        cond->Signal(); // without the mutex: a missed wake-up costs at most one step
    wxMilliSleep(1);    // let the woken thread take the database
}

void CSqliteDatabase::SetSynchronousMode(SyncMode mode)
{
    ExecuteUpdate(wxString::Format(wxT("pragma synchronous=%d;"), static_cast<int>(mode)));
}

void CSqliteDatabase::SetBusyHandler(int (*handler)(void*, int), void* context)
{
    sqlite3_busy_handler(static_cast<sqlite3*>(GetDatabaseHandle()), handler, context);
}

int CSqliteDatabase::GetFreePageCount() { return ExecuteScalar("pragma freelist_count;"); }

int CSqliteDatabase::BusyHandler(void* context, int count)
{
    if (context != nullptr)
        return static_cast<CSqliteDatabase*>(context)->BusyHandler(count);
    if (static_cast<uint64_t>(count) * s_DbSleepMsec > s_DbMaxWaitMsec)
        return 0;
    wxMilliSleep(s_DbSleepMsec);
    return 1;
}

wxString CSqliteDatabase::OwnerName() const
{
    return m_pOwner ? DbThreadName(m_pOwner) : wxString(wxT("<Unknown>"));
}

int CSqliteDatabase::BusyHandler(int count)
{
    uint32_t elapsed = 0;
    if (count == 0)
        m_BusyStartTick = DbTickCount();
    else
        elapsed = DbTickCount() - m_BusyStartTick; // unsigned: a tick wrap is harmless
    if (elapsed > s_DbMaxWaitMsec) {
        if (m_pOwner)
            wxLogError(wxT("Thread %s timed out waiting on a locked database."), OwnerName());
        return 0;
    }
    if (ValidId(m_DbId) && s_pDbBusy[m_DbId] != nullptr) {
        wxCondError err;
        {
            wxMutexLocker lock(s_DbBusyMutex[m_DbId]);
            ++s_DbWaiters[m_DbId];
            err = s_pDbBusy[m_DbId]->WaitTimeout(s_DbSleepMsec);
            --s_DbWaiters[m_DbId];
        }
        if (err != wxCOND_NO_ERROR && count != 0 && m_TraceName && DbTraceEnabled(m_TraceName))
            DbTrace(m_TraceName,
                    wxString::Format(wxT("Waiting %u msec (%d retries) on a locked DB - timeout or other error for thread %s"),
                                     elapsed, count, OwnerName()));
    } else {
        wxMilliSleep(s_DbSleepMsec);
    }
    const bool terminating = s_pEnvironment && s_pEnvironment->IsTerminating();
    return terminating ? 0 : 1;
}

void CSqliteDatabase::AttachDatabase(const wxString& path, const wxString& alias, bool plain)
{
    if (!IsPlainSqlIdentifier(alias))
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxT("invalid database alias"));
    wxString sql = wxT("ATTACH ?1 AS ") + alias;
    if (plain)
        sql += wxT(" KEY ''");
    sql += wxT(";");
    wxSQLite3Statement stmt = PrepareStatement(sql);
    int uriFlags = 0;
    stmt.Bind(1, SqliteFileName(path, uriFlags));
    stmt.ExecuteUpdate();
}

void CSqliteDatabase::DetachDatabase(const wxString& alias)
{
    if (!IsPlainSqlIdentifier(alias))
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxT("invalid database alias"));
    ExecuteUpdate(wxT("DETACH ") + alias + wxT(";"));
}

void CSqliteDatabase::StatusConnection(int op, int& current, int& highWater, bool reset)
{
    int rc = sqlite3_db_status(static_cast<sqlite3*>(GetDatabaseHandle()), op, &current, &highWater, reset ? 1 : 0);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxT("sqlite3_db_status() failed"));
}

} // namespace ZRAgent
