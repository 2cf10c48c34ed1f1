// The schema pass over the agent's databases, and the identity figures the
// manager asks for.
#include "DatabaseSchema.h"

#include "SqliteDatabase.h"
#include "SqliteEngine.h"

#include <openssl/rand.h>

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cassert>
#include <limits>

namespace ZRAgent {

const SDatabaseInfoOrder kDatabaseInfoOrder[5] = {
    {"qv_agent", DB_AGENT}, {"si", DB_SI}, {"lca", DB_LCA}, {"am", DB_AM}, {"urep", DB_UREP}};

namespace {

const int kMaxUpgradeScripts = 100;

// A database written by a newer agent is replaced, with its journal files.
bool DeleteDatabaseFiles(const wxString& path)
{
    for (const wxChar* suffix : {wxT("-wal"), wxT("-shm")})
        if (wxFileExists(path + suffix))
            wxRemoveFile(path + suffix);
    return !wxFileExists(path) || wxRemoveFile(path);
}

void InsertIdentityRow(CSqliteDatabase& db, const wxString& path)
{
    try {
        if (db.ExecuteScalar("SELECT COUNT(*) FROM DatabaseInfo;") >= 1)
            return;
        wxString host = wxGetFullHostName();
        if (host.empty())
            host = wxGetHostName();
        unsigned char guid[16] = {0};
        if (RAND_bytes(guid, sizeof guid) != 1)
            throw wxSQLite3Exception(WXSQLITE_ERROR, wxT("no random bytes for the database identity"));
        wxSQLite3Statement insert = db.PrepareStatement(
            "INSERT INTO DatabaseInfo (guid, creationTime, createdOnHostname, agentPlatform) VALUES (?1, ?2, ?3, ?4);");
        insert.Bind(1, DbGuidText(guid));
        insert.Bind(2, wxLongLong(DbTimeNowMillis()));
        insert.Bind(3, host);
        insert.Bind(4, DbPlatformString());
        insert.ExecuteUpdate();
    } catch (wxSQLite3Exception& e) {
        wxLogWarning(wxT("Table 'DatabaseInfo' doesn't exist in %s: %s"), path, e.GetMessage());
    }
}

} // namespace

bool DoDatabase(int id, int currentVersion, const char* const* scripts)
{
    assert(scripts != nullptr);
    int scriptCount = 0;
    while (scripts[scriptCount] != nullptr)
        scriptCount++;
    wxString path;
    CSqliteDatabase::GetDatabaseFilename(id, path);
    CSqliteDatabase db;
    if (!db.Open(id, WXSQLITE_JOURNALMODE_WAL, false))
        return false;
    try {
        int version = db.ExecuteScalar("PRAGMA user_version;");
        if (version > currentVersion) {
            db.Close();
            if (!DeleteDatabaseFiles(path)) {
                wxLogError(wxT("!3010!Unable to delete existing unsupported database file."));
                return false;
            }
            if (!db.Open(id, WXSQLITE_JOURNALMODE_WAL, false))
                return false;
            version = db.ExecuteScalar("PRAGMA user_version;");
        }
        for (int loops = 0; loops < kMaxUpgradeScripts && version < currentVersion; loops++) {
            if (version < 0 || version >= scriptCount)
                break; // no script for this version: it stays where it is
            const char* script = scripts[version];
            const int target = version == 0 ? currentVersion : version + 1;
            wxLogInfo(wxT("Updating database %s from schema version %d to version %d"), path, version, target);
            db.ExecuteUpdate(script);
            version = db.ExecuteScalar("PRAGMA user_version;");
        }
        InsertIdentityRow(db, path);
        db.Vacuum();
        db.DumpMemoryStats(CSqliteDatabase::s_TraceMemoryStats, true);
        db.Close();
        DbSecureFile(path);
        return true;
    } catch (wxSQLite3Exception& e) {
        wxLogError(wxT("!3010!Error updating schema of %s: %s"), path, e.GetMessage());
        return false; // the destructor closes, rolling back a half-run script
    }
}

bool PerformSchemaManagement(bool plain, bool encrypted)
{
    for (int id = 0; id < DB_COUNT; id++) {
        const bool isEncrypted = CSqliteDatabase::IsEncrypted(id);
        if ((isEncrypted && !encrypted) || (!isEncrypted && !plain))
            continue;
        if (!DoDatabase(id, *sqlSchemaVersion[id], sqlSchema[id]))
            return false;
    }
    return true;
}

bool GetDbInfoFigures(const QvaCore::CRunnable* thread, int id, SDatabaseInfoFigures& out, int& statusCode,
                      wxString& statusText)
{
    CSqliteDatabase db(thread, "Appl");
    if (!db.Open(id, WXSQLITE_JOURNALMODE_WAL, true))
        return false;
    try {
        wxSQLite3ResultSet row = db.ExecuteQuery("SELECT guid, creationTime from DatabaseInfo LIMIT 1;");
        if (!row.NextRow())
            return false;
        out.guid = row.IsNull(0) ? wxString() : row.GetAsString(0);
        out.creationTime = row.IsNull(1) ? 0 : row.GetInt64(1).GetValue();
        row.Finalize();
        out.version = db.ExecuteScalar("PRAGMA user_version;");
        out.sequenceSum = 0;
        if (db.ExecuteScalar("SELECT COUNT(*) FROM SQLITE_MASTER WHERE NAME='sqlite_sequence' AND TYPE='table';") == 1) {
            try {
                wxSQLite3ResultSet sum = db.ExecuteQuery("SELECT SUM(SEQ) FROM SQLITE_SEQUENCE;");
                if (sum.NextRow())
                    out.sequenceSum = sum.IsNull(0) ? 0 : sum.GetInt64(0).GetValue();
            } catch (wxSQLite3Exception& e) {
                if (!e.GetMessage().EndsWith(wxT("overflow")))
                    throw;
                out.sequenceSum = std::numeric_limits<int64_t>::max();
            }
        }
        db.Close();
        return true;
    } catch (wxSQLite3Exception& e) {
        statusCode = 550;
        statusText = e.GetMessage();
        wxLogError(wxT("!3010!GetDbInfo(%d) - %s"), id, e.GetMessage());
        return false;
    }
}

} // namespace ZRAgent
