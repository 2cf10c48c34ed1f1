// Prints the integrity events an agent stored, one per line as
// "change<TAB>key<TAB>description lines joined by ;", so that tests of the
// real agent can read its encrypted si.db once it stopped.
//
// Run: agent_integrity_si_events <agent name> <working directory> [counts]
// (QVA_FINGERPRINT_FILE as the agent had it); with "counts" it prints
// "table<TAB>rows" of the tables a reset empties or keeps instead, with
// "changes" the change records waiting for a realtime-change scan as
// "change<TAB>key".
#include "AppHarness.h"

#include "SqliteDatabase.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s <agent name> <working directory> [counts|changes]\n", argv[0]);
        return 2;
    }
    agenttest::Harness h(argv[1], {"-t", "-w", argv[2]});
    if (!h.ok)
        return 1;
    h.app->InitializeSQLite();
    int rc = 1;
    if (h.app->InitDbEncryptionKey()) {
        ZRAgent::CSqliteDatabase db;
        const std::string mode = argc == 4 ? argv[3] : "";
        if (mode == "changes" && db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL, true)) {
            wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT change, keyCanonical FROM RealtimeChanges NATURAL JOIN "
                                                      "ChangeDetails ORDER BY realtimeChangeId, whenChangedFirst;");
            while (rows.NextRow())
                printf("%d\t%s\n", rows.GetInt(0), static_cast<const char*>(rows.GetAsString(1).utf8_str()));
            rows.Finalize();
            db.Close();
            rc = 0;
        } else if (mode == "counts" && db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL, true)) {
            for (const char* table : {"IntegrityRules", "Entitys", "Scans", "IntegrityEvents", "RealtimeChanges"})
                printf("%s\t%d\n", table, db.ExecuteScalar(wxString::Format("SELECT COUNT(*) FROM %s;", table)));
            db.Close();
            rc = 0;
        } else if (db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL, true)) {
            wxSQLite3ResultSet rows = db.ExecuteQuery(
                "SELECT change, key, REPLACE(COALESCE(description, ''), char(10), ';') FROM IntegrityEvents "
                "WHERE change BETWEEN 1 AND 4 ORDER BY integrityEventId;");
            while (rows.NextRow())
                printf("%d\t%s\t%s\n", rows.GetInt(0), static_cast<const char*>(rows.GetAsString(1).utf8_str()),
                       static_cast<const char*>(rows.GetAsString(2).utf8_str()));
            rows.Finalize();
            db.Close();
            rc = 0;
        }
    }
    h.app->ShutdownSQLite();
    return rc;
}
