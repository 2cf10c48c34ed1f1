// Schema scripts of the agent's five databases and the schema pass that
// creates and upgrades them.
//
// Each database has a script array: [0] creates the current schema from an
// empty file (SQLite reports version 0 for it), [v] for v >= 1 raises a
// database of version v by one step; the array ends with a null entry. The
// version lives in SQLite's user_version pragma. Every statement of a script
// stands on its own line.
#ifndef ZRAGENT_DATABASE_SCHEMA_H
#define ZRAGENT_DATABASE_SCHEMA_H

#include <wx/string.h>

#include <cstdint>

namespace QvaCore {
class CRunnable;
}
namespace ZRRpc {
class CDatabaseInfo;
class CDatabaseInfos;
}

namespace ZRAgent {

extern const char* const sqlSchemaAgent[];
extern const int sqlSchemaAgentVersion; // 3
extern const char* const sqlSchemaLca[];
extern const int sqlSchemaLcaVersion;   // 2
extern const char* const sqlSchemaSi[];
extern const int sqlSchemaSiVersion;    // 25
extern const char* const sqlSchemaAm[];
extern const int sqlSchemaAmVersion;    // 3
extern const char* const sqlSchemaUrep[];
extern const int sqlSchemaUrepVersion;  // 3

// By database id (agent, lca, si, am, urep).
extern const char* const* const sqlSchema[5];
extern const int* const sqlSchemaVersion[5];

// The schema pass of one database (see SchemaManager.cpp). False when the
// database cannot be opened, replaced or upgraded; the reason is logged.
bool DoDatabase(int id, int currentVersion, const char* const* scripts);

// Runs DoDatabase over the plain ids (plain) and the encrypted ids (encrypted),
// in id order; false at the first failure.
bool PerformSchemaManagement(bool plain, bool encrypted);

// The identity and figures of one database, as the manager asks for them.
struct SDatabaseInfoFigures {
    wxString guid;
    int64_t creationTime = 0;
    int version = 0;
    int64_t sequenceSum = 0;
};

// Reads database `id` read-only. False with status untouched when it cannot be
// opened or holds no identity row; false with statusCode 550 and the message in
// statusText on a database error.
bool GetDbInfoFigures(const QvaCore::CRunnable* thread, int id, SDatabaseInfoFigures& out, int& statusCode,
                      wxString& statusText);

// Names under which the manager knows the databases, in the order it gets
// them: "qv_agent", "si", "lca", "am", "urep" with their ids.
struct SDatabaseInfoOrder {
    const char* name;
    int id;
};
extern const SDatabaseInfoOrder kDatabaseInfoOrder[5];

// The manager's records (AgentAppDatabase.cpp): one database, or null; all of
// them in the order above, leaving out those that yield none. The caller owns
// the result.
ZRRpc::CDatabaseInfo* GetDbInfo(const QvaCore::CRunnable* thread, int id, int& statusCode, wxString& statusText);
ZRRpc::CDatabaseInfos* GetDatabaseInfo(const QvaCore::CRunnable* thread, int& statusCode, wxString& statusText);

} // namespace ZRAgent

#endif
