// Schema scripts of the agent database and of the lca, am and urep event
// stores. The integrity database's scripts are in IntegritySchema.cpp.
//
// Names are written unquoted, so that a statement read back from
// sqlite_master can be qualified with another schema name.
#include "DatabaseSchema.h"

namespace ZRAgent {

#define SCHEMA_DATABASE_INFO \
    "CREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER, createdOnHostname TEXT, agentPlatform TEXT);\n"

// ---- agent database (id 0) -------------------------------------------------

#define AGENT_SETTINGS                                                           \
    "CREATE TABLE Settings (name TEXT, value TEXT, valueBinary BLOB);\n"         \
    "CREATE UNIQUE INDEX Settings_Name ON Settings (name);\n"

const int sqlSchemaAgentVersion = 3;
const char* const sqlSchemaAgent[] = {
    // [0] create version 3
    "PRAGMA page_size = 4096;\n"
    "BEGIN TRANSACTION;\n"
    SCHEMA_DATABASE_INFO
    "CREATE TABLE AgentEvents (jTime INTEGER, severity INTEGER, data TEXT, time INTEGER, code INTEGER);\n"
    "CREATE INDEX idx_AgentEvents_jTime ON AgentEvents (jTime);\n"
    AGENT_SETTINGS
    "PRAGMA user_version = 3;\n"
    "COMMIT TRANSACTION;\n",
    // [1] 1 -> 2
    "BEGIN TRANSACTION;\n"
    SCHEMA_DATABASE_INFO
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n",
    // [2] 2 -> 3
    "BEGIN TRANSACTION;\n"
    AGENT_SETTINGS
    "PRAGMA user_version = 3;\n"
    "COMMIT TRANSACTION;\n",
    nullptr};

// ---- log-inspection events, lca (id 1) -------------------------------------

const int sqlSchemaLcaVersion = 2;
const char* const sqlSchemaLca[] = {
    // [0] create version 2
    "PRAGMA page_size = 4096;\n"
    "BEGIN TRANSACTION;\n"
    SCHEMA_DATABASE_INFO
    "CREATE TABLE LogInspectionEvents (logInspectionEventId INTEGER PRIMARY KEY AUTOINCREMENT, recorded INTEGER, "
    "logInspectionRuleId INTEGER, ruleId INTEGER, level INTEGER, groups TEXT, hostname TEXT, programName TEXT, "
    "log TEXT, location TEXT, sourceIP TEXT(40), sourcePort TEXT(40), destinationIP TEXT(40), "
    "destinationPort TEXT(40), protocol TEXT, action TEXT, sourceUser TEXT, destinationUser TEXT, id TEXT, "
    "status TEXT, command TEXT, url TEXT, data TEXT, systemName TEXT, fullLog TEXT, description TEXT);\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n",
    // [1] 1 -> 2
    "BEGIN TRANSACTION;\n"
    "ALTER TABLE LogInspectionEvents ADD COLUMN description TEXT;\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n",
    nullptr};

// ---- anti-malware events, am (id 3) ----------------------------------------

#define AM_SPYWARE                                                                                          \
    "CREATE TABLE AntiMalwareSpywareEvents (eventId INTEGER PRIMARY KEY AUTOINCREMENT, amConfigId INTEGER, " \
    "recordTime INTEGER, spywareName TEXT, scanType INTEGER, scanAction INTEGER, scanResultAction INTEGER, " \
    "errorCode INTEGER, quarantineFileId TEXT, quarantineFileSizeBytes INT);\n"                              \
    "CREATE TABLE AntiMalwareSpywareEventItems (itemId INTEGER PRIMARY KEY AUTOINCREMENT, eventId INTEGER, " \
    "infectedResource TEXT, resourceType INTEGER, spywareType INTEGER, riskLevel INTEGER, scanAction INTEGER, " \
    "scanResultAction INTEGER, errorCode INTEGER);\n"                                                        \
    "CREATE TRIGGER AntiMalwareSpywareEvents_Delete AFTER DELETE ON AntiMalwareSpywareEvents FOR EACH ROW "  \
    "BEGIN DELETE FROM AntiMalwareSpywareEventItems WHERE eventId = OLD.eventId; END;\n"

const int sqlSchemaAmVersion = 3;
const char* const sqlSchemaAm[] = {
    // [0] create version 3
    "PRAGMA page_size = 4096;\n"
    "BEGIN TRANSACTION;\n"
    SCHEMA_DATABASE_INFO
    "CREATE TABLE AntiMalwareEvents (eventId INTEGER PRIMARY KEY AUTOINCREMENT, amConfigId INTEGER, "
    "recordTime INTEGER, infectedFilePath TEXT, malwareName TEXT, scanType INTEGER, scanResultAction1 INTEGER, "
    "scanResultAction2 INTEGER, scanAction1 INTEGER, scanAction2 INTEGER, errorCode INTEGER, "
    "quarantineFileId TEXT, quarantineFileSizeBytes INT);\n"
    AM_SPYWARE
    "PRAGMA user_version = 3;\n"
    "COMMIT TRANSACTION;\n",
    // [1] 1 -> 2
    "BEGIN TRANSACTION;\n"
    "ALTER TABLE AntiMalwareEvents ADD COLUMN amConfigId INTEGER;\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n",
    // [2] 2 -> 3
    "BEGIN TRANSACTION;\n"
    AM_SPYWARE
    "PRAGMA user_version = 3;\n"
    "COMMIT TRANSACTION;\n",
    nullptr};

// ---- URL-reputation events, urep (id 4) ------------------------------------
// An upgraded database declares category INTEGER(1) default 0 and ip with
// default 0, a new one category INTEGER and ip TEXT: both are history and kept.

const int sqlSchemaUrepVersion = 3;
const char* const sqlSchemaUrep[] = {
    // [0] create version 3
    "PRAGMA page_size = 4096;\n"
    "BEGIN TRANSACTION;\n"
    SCHEMA_DATABASE_INFO
    "CREATE TABLE SiteRatingEvents (siteRatingEventId INTEGER PRIMARY KEY AUTOINCREMENT, recordTime INTEGER, "
    "url TEXT, riskLevel INTEGER, blockReason INTEGER, detectOnly INTEGER(1) default 0, category INTEGER, ip TEXT);\n"
    "PRAGMA user_version = 3;\n"
    "COMMIT TRANSACTION;\n",
    // [1] 1 -> 2
    "BEGIN TRANSACTION;\n"
    "ALTER TABLE SiteRatingEvents ADD COLUMN detectOnly INTEGER(1) default 0;\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n",
    // [2] 2 -> 3
    "BEGIN TRANSACTION;\n"
    "ALTER TABLE SiteRatingEvents ADD COLUMN category INTEGER(1) default 0;\n"
    "ALTER TABLE SiteRatingEvents ADD COLUMN ip TEXT default 0;\n"
    "PRAGMA user_version = 3;\n"
    "COMMIT TRANSACTION;\n",
    nullptr};

const char* const* const sqlSchema[5] = {sqlSchemaAgent, sqlSchemaLca, sqlSchemaSi, sqlSchemaAm, sqlSchemaUrep};
const int* const sqlSchemaVersion[5] = {&sqlSchemaAgentVersion, &sqlSchemaLcaVersion, &sqlSchemaSiVersion,
                                        &sqlSchemaAmVersion, &sqlSchemaUrepVersion};

} // namespace ZRAgent
