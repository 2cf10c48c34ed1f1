// Schema scripts of the integrity database si.db (version 25). The rows are
// the integrity monitor's; this file only holds the schema and its history.
//
// Upgraded databases carry columns added by ALTER TABLE at the end of their
// tables, so readers and writers name their columns.
#include "DatabaseSchema.h"

namespace ZRAgent {

// A flag column.
#define F(c) ", " #c " INTEGER(1) DEFAULT 0"

#define SET_HEAD "entitySetId INTEGER PRIMARY KEY AUTOINCREMENT, integrityRuleId INTEGER, onChange INTEGER(1) DEFAULT 0"

#define SET_TABLE(table, type, columns)                                                                  \
    "CREATE TABLE " #table " (" SET_HEAD columns ");\n"                                                  \
    "CREATE TRIGGER " #table "_Delete AFTER DELETE ON " #table " FOR EACH ROW BEGIN DELETE FROM "       \
    "IncludeExcludes WHERE entitySetId = OLD.entitySetId AND entityType = '" type "'; END;\n"

#define FILE_COMMON_1                                                                                    \
    ", directory TEXT, directorySearchBase TEXT, directoryRegEx TEXT" F(followLinks) F(includeRemovable) \
    F(monitorCreated) F(monitorLastModified) F(monitorLastAccessed) F(monitorOwner) F(monitorGroup)       \
    F(monitorPermissions) F(monitorFlags)
#define FILE_COMMON_2 F(monitorSymLinkPath) F(monitorInodeNumber) F(monitorInodeGenerationNumber) F(monitorDeviceNumber)
#define FILE_TAIL F(monitorSize) F(monitorSha1) F(monitorSha256) F(monitorMd5) F(monitorBlocksAllocated) \
    F(monitorGrowing) F(monitorShrinking)

#define FILESETS SET_TABLE(FileSets, "File", FILE_COMMON_1 F(monitorFlagsAll) FILE_COMMON_2 FILE_TAIL)
#define DIRECTORYSETS SET_TABLE(DirectorySets, "Directory", FILE_COMMON_1 F(monitorFlagsAll) FILE_COMMON_2)
#define GROUPSETS_COLS(g) F(monitorDescription) g F(monitorMembers) F(monitorSubGroups)
#define GROUPSETS SET_TABLE(GroupSets, "Group", GROUPSETS_COLS(F(monitorGroup)))
#define INSTALLEDSOFTWARESETS                                                                           \
    SET_TABLE(InstalledSoftwareSets, "InstalledSoftware",                                                \
              F(monitorInstalledDate) F(monitorInstallLocation) F(monitorManufacturer) F(monitorName)    \
              F(monitorParent) F(monitorSize) F(monitorVersion))
#define PORTSETS_COLS(created, listeners) \
    created F(monitorGroup) listeners F(monitorPath) F(monitorProcess) F(monitorProcessId) F(monitorUser)
#define PORTSETS SET_TABLE(PortSets, "Port", PORTSETS_COLS(F(monitorCreated), F(monitorListeners)))
#define PROCESSSETS                                                                                      \
    SET_TABLE(ProcessSets, "Process",                                                                    \
              F(monitorCommandLine) F(monitorGroup) F(monitorParent) F(monitorPath) F(monitorProcess)    \
              F(monitorThreads) F(monitorUser))
#define REGISTRYKEYSETS                                                                                  \
    SET_TABLE(RegistryKeySets, "RegistryKey",                                                            \
              ", registryKey TEXT, registryKeySearchBase TEXT, registryKeyRegEx TEXT" F(monitorOwner)    \
              F(monitorGroup) F(monitorPermissions) F(monitorClass) F(monitorLastModified)               \
              F(monitorSecurityDescriptorSize))
#define REGISTRYVALUESETS                                                                                \
    SET_TABLE(RegistryValueSets, "RegistryValue",                                                        \
              ", registryKey TEXT, registryKeySearchBase TEXT, registryKeyRegEx TEXT" F(monitorSize)     \
              F(monitorSha1) F(monitorSha256) F(monitorMd5) F(monitorType))
#define SERVICESETS_COLS(displayName, processId)                                                          \
    F(monitorOwner) F(monitorGroup) F(monitorPermissions) F(monitorBinaryPathName) F(monitorDescription) \
    displayName F(monitorState) F(monitorStartType) F(monitorLogOnAs) F(monitorFirstFailure)             \
    F(monitorSecondFailure) F(monitorSubsequentFailures) F(monitorResetFailCountAfter) F(monitorRunProgram) \
    F(monitorDependsOn) F(monitorLoadOrderGroup) F(monitorRebootMessage) processId
#define SERVICESETS SET_TABLE(ServiceSets, "Service", SERVICESETS_COLS(F(monitorDisplayName), F(monitorProcessId)))
#define USERSETS                                                                                            \
    SET_TABLE(UserSets, "User",                                                                             \
              F(monitorCannotChangePassword) F(monitorDescription) F(monitorDisabled) F(monitorFullName)    \
              F(monitorGroup) F(monitorGroups) F(monitorHomeDriveLetter) F(monitorHomeFolder)               \
              F(monitorLockedOut) F(monitorLogonScript) F(monitorLogonShell)                                \
              F(monitorPasswordExpiredDaysBeforeDisabled) F(monitorPasswordExpiry)                          \
              F(monitorPasswordExpiryInDays) F(monitorPasswordHasExpired) F(monitorPasswordLastChanged)     \
              F(monitorPasswordMinDaysBetweenChanges) F(monitorPasswordNeverExpires)                        \
              F(monitorPasswordWarningDays) F(monitorProfilePath) F(monitorUser))
#define WQLSETS SET_TABLE(WqlSets, "Wql", ", namespace TEXT, wql TEXT, provider TEXT, timeout INTEGER")

// The rule trigger over a list of set tables, always in alphabetical order.
#define RULE_DEL(table) " DELETE FROM " #table " WHERE integrityRuleId = OLD.integrityRuleId;"
#define RULE_TRIGGER(deletes) \
    "CREATE TRIGGER IntegrityRules_Delete AFTER DELETE ON IntegrityRules FOR EACH ROW BEGIN" deletes " END;\n"
#define RULE_TRIGGER_REPLACE(deletes) "DROP TRIGGER IF EXISTS IntegrityRules_Delete;\n" RULE_TRIGGER(deletes)

#define RULES_ALL                                                                                           \
    RULE_DEL(DirectorySets) RULE_DEL(FileSets) RULE_DEL(GroupSets) RULE_DEL(InstalledSoftwareSets)         \
    RULE_DEL(PortSets) RULE_DEL(ProcessSets) RULE_DEL(RegistryKeySets) RULE_DEL(RegistryValueSets)         \
    RULE_DEL(ServiceSets) RULE_DEL(UserSets) RULE_DEL(WqlSets)

#define REALTIME_CHANGES                                                                                    \
    "CREATE TABLE RealtimeChanges (realtimeChangeId INTEGER PRIMARY KEY AUTOINCREMENT, entityType TEXT, "   \
    "keyCanonical TEXT, entitySetIds TEXT);\n"                                                              \
    "CREATE INDEX RealtimeChanges_EntityType_KeyCanonical ON RealtimeChanges (entityType, keyCanonical);\n" \
    "CREATE TRIGGER RealtimeChanges_Delete AFTER DELETE ON RealtimeChanges FOR EACH ROW BEGIN "             \
    "DELETE FROM ChangeDetails WHERE realtimeChangeId = OLD.realtimeChangeId; END;\n"                       \
    "CREATE TABLE ChangeDetails (realtimeChangeId INTEGER, change INTEGER, whenChangedFirst INTEGER, "      \
    "whenChangedLast INTEGER, keyCanonicalOld TEXT, user TEXT, process TEXT);\n"                            \
    "CREATE INDEX ChangeDetails_RealtimeChangeId ON ChangeDetails (realtimeChangeId);\n"                    \
    "CREATE INDEX ChangeDetails_WhenChangedFirst ON ChangeDetails (whenChangedFirst);\n"                    \
    "CREATE INDEX ChangeDetails_WhenChangedLast ON ChangeDetails (whenChangedLast);\n"                      \
    "CREATE VIEW RealtimeChangeDetails AS SELECT * FROM RealtimeChanges NATURAL LEFT JOIN ChangeDetails;\n"

#define SCAN_ENTITY_SET_IDS "CREATE TABLE ScanEntitySetIds (scanId INTEGER, entityType TEXT, entitySetId INTEGER);\n"
#define SCANS_TRIGGER                                                                                       \
    "CREATE TRIGGER Scans_Delete AFTER DELETE ON Scans FOR EACH ROW BEGIN "                                 \
    "DELETE FROM Subscans WHERE scanId = OLD.scanId; DELETE FROM ScanEntitySetIds WHERE scanId = OLD.scanId; " \
    "DELETE FROM ScanIntegrityRuleIds WHERE scanId = OLD.scanId; END;\n"
// The content digests by value, for the rename detection of a scan for
// changes (queries name the three digest names, so that this index serves).
#define DIGEST_INDEX "CREATE INDEX Attributes_Digests ON Attributes (value) WHERE name IN ('md5','sha1','sha256');\n"
#define ENTITY_ATTRIBUTES_VIEW "CREATE VIEW EntityAttributes AS SELECT * FROM Entitys NATURAL LEFT JOIN Attributes;\n"

#define UPGRADE(statements, to) "BEGIN TRANSACTION;\n" statements "PRAGMA user_version = " #to ";\n" "COMMIT TRANSACTION;\n"
#define ADD_FLAG(table, column) "ALTER TABLE " #table " ADD COLUMN " #column " INTEGER(1) DEFAULT 0;\n"

const int sqlSchemaSiVersion = 25;
const char* const sqlSchemaSi[] = {
    // [0] create version 25
    "PRAGMA page_size = 4096;\n"
    "BEGIN TRANSACTION;\n"
    "CREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER, createdOnHostname TEXT, agentPlatform TEXT);\n"
    "CREATE TABLE IntegrityRules (integrityRuleId INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, identifier TEXT, "
    "confidential INTEGER(1) DEFAULT 0, type INTEGER, severity INTEGER, allowOnChange INTEGER(1) DEFAULT 0, hash BLOB);\n"
    RULE_TRIGGER(RULES_ALL)
    FILESETS DIRECTORYSETS GROUPSETS INSTALLEDSOFTWARESETS PORTSETS PROCESSSETS REGISTRYKEYSETS
    REGISTRYVALUESETS SERVICESETS USERSETS WQLSETS
    "CREATE TABLE IncludeExcludes (includeExcludeId INTEGER PRIMARY KEY AUTOINCREMENT, entityType TEXT, "
    "entitySetId INTEGER, exclude INTEGER(1));\n"
    "CREATE TRIGGER IncludeExcludes_Delete AFTER DELETE ON IncludeExcludes FOR EACH ROW BEGIN "
    "DELETE FROM Patterns WHERE includeExcludeId = OLD.includeExcludeId; "
    "DELETE FROM Features WHERE includeExcludeId = OLD.includeExcludeId; END;\n"
    "CREATE TABLE Patterns (includeExcludeId INTEGER, pattern TEXT, regExPattern TEXT, caseSensitive INTEGER(1) DEFAULT 2);\n"
    "CREATE TABLE Features (includeExcludeId INTEGER, name TEXT, value TEXT, caseSensitive INTEGER(1) DEFAULT 2);\n"
    "CREATE VIEW IncludeExcludePatterns AS SELECT * FROM Patterns NATURAL JOIN IncludeExcludes;\n"
    "CREATE VIEW IncludeExcludeFeatures AS SELECT * FROM Features NATURAL JOIN IncludeExcludes;\n"
    "CREATE TABLE Entitys (entityId INTEGER PRIMARY KEY AUTOINCREMENT, entityType TEXT, entitySetId INTEGER, "
    "integrityRuleId INTEGER, integrityRuleSeverity INTEGER, keyCanonical TEXT, key TEXT, whenScanned INTEGER, "
    "attributeHash BLOB, supercededBy INTEGER);\n"
    "CREATE TRIGGER Entitys_Delete AFTER DELETE ON Entitys FOR EACH ROW BEGIN "
    "DELETE FROM Attributes WHERE entityId = OLD.entityId; END;\n"
    "CREATE INDEX Entitys_KeyCanonical ON Entitys (keyCanonical);\n"
    "CREATE TABLE Attributes (attributeId INTEGER PRIMARY KEY AUTOINCREMENT, entityId INTEGER, name TEXT, "
    "value TEXT, friendlyValue TEXT, internalValue TEXT);\n"
    "CREATE UNIQUE INDEX Attributes_EntityId_Name ON Attributes (entityId, name);\n"
    "CREATE INDEX Attributes_EntityId ON Attributes (entityId);\n"
    DIGEST_INDEX
    ENTITY_ATTRIBUTES_VIEW
    "CREATE TABLE Scans (scanId INTEGER PRIMARY KEY AUTOINCREMENT, startTime INTEGER, endTime INTEGER, "
    "startingHighestExistingEntityId INTEGER, endingHighestExistingEntityId INTEGER, incrementalScan INTEGER(1));\n"
    SCANS_TRIGGER
    SCAN_ENTITY_SET_IDS
    "CREATE TABLE ScanIntegrityRuleIds (scanId INTEGER, integrityRuleId INTEGER);\n"
    "CREATE TABLE Subscans (subscanId INTEGER PRIMARY KEY AUTOINCREMENT, scanId INTEGER, startTime INTEGER, "
    "endTime INTEGER, entityType TEXT, scanStep INTEGER, numEntitiesDeleted INTEGER, checkpointInfo TEXT);\n"
    "CREATE TABLE IntegrityEvents (integrityEventId INTEGER PRIMARY KEY AUTOINCREMENT, recorded INTEGER, "
    "status INTEGER, integrityRuleId INTEGER, change INTEGER, severity INTEGER, wasEntity INTEGER, "
    "isEntity INTEGER, user TEXT, process TEXT, entityType TEXT, key TEXT, description TEXT);\n"
    REALTIME_CHANGES
    "PRAGMA user_version = 25;\n"
    "COMMIT TRANSACTION;\n",
    // [1] 1 -> 2
    UPGRADE("ALTER TABLE Subscans ADD COLUMN numEntitiesDeleted INTEGER;\n", 2),
    // [2] 2 -> 3: the rows of RegistryKeySets do not survive
    UPGRADE("DROP TABLE RegistryKeySets;\n" REGISTRYKEYSETS, 3),
    // [3] 3 -> 4
    UPGRADE(RULE_TRIGGER_REPLACE(RULE_DEL(DirectorySets) RULE_DEL(FileSets) RULE_DEL(RegistryKeySets)
                                     RULE_DEL(RegistryValueSets)),
            4),
    // [4] 4 -> 5: the version only, without a transaction
    "PRAGMA user_version = 5;\n",
    // [5] 5 -> 6
    UPGRADE("CREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER, createdOnHostname TEXT, agentPlatform TEXT);\n",
            6),
    // [6] 6 -> 7
    UPGRADE("DROP VIEW IF EXISTS EntityAttributes;\n" ENTITY_ATTRIBUTES_VIEW, 7),
    // [7] 7 -> 8
    UPGRADE(SET_TABLE(ServiceSets, "Service", SERVICESETS_COLS("", ""))
                RULE_TRIGGER_REPLACE(RULE_DEL(DirectorySets) RULE_DEL(FileSets) RULE_DEL(RegistryKeySets)
                                         RULE_DEL(RegistryValueSets) RULE_DEL(ServiceSets)),
            8),
    // [8] 8 -> 9
    UPGRADE(INSTALLEDSOFTWARESETS RULE_TRIGGER_REPLACE(
                RULE_DEL(DirectorySets) RULE_DEL(FileSets) RULE_DEL(InstalledSoftwareSets)
                    RULE_DEL(RegistryKeySets) RULE_DEL(RegistryValueSets) RULE_DEL(ServiceSets)),
            9),
    // [9] 9 -> 10
    UPGRADE(ADD_FLAG(ServiceSets, monitorDisplayName), 10),
    // [10] 10 -> 11
    UPGRADE("ALTER TABLE Features ADD COLUMN caseSensitive INTEGER(1) DEFAULT 2;\n", 11),
    // [11] 11 -> 12
    UPGRADE(ADD_FLAG(ServiceSets, monitorProcessId), 12),
    // [12] 12 -> 13
    UPGRADE(PROCESSSETS RULE_TRIGGER_REPLACE(
                RULE_DEL(DirectorySets) RULE_DEL(FileSets) RULE_DEL(InstalledSoftwareSets) RULE_DEL(ProcessSets)
                    RULE_DEL(RegistryKeySets) RULE_DEL(RegistryValueSets) RULE_DEL(ServiceSets)),
            13),
    // [13] 13 -> 14
    UPGRADE(SET_TABLE(PortSets, "Port", PORTSETS_COLS("", ""))
                RULE_TRIGGER_REPLACE(RULE_DEL(DirectorySets) RULE_DEL(FileSets) RULE_DEL(InstalledSoftwareSets)
                                         RULE_DEL(PortSets) RULE_DEL(ProcessSets) RULE_DEL(RegistryKeySets)
                                             RULE_DEL(RegistryValueSets) RULE_DEL(ServiceSets)),
            14),
    // [14] 14 -> 15
    UPGRADE(ADD_FLAG(PortSets, monitorCreated), 15),
    // [15] 15 -> 16
    UPGRADE(REALTIME_CHANGES, 16),
    // [16] 16 -> 17
    UPGRADE(WQLSETS RULE_TRIGGER_REPLACE(RULE_DEL(DirectorySets) RULE_DEL(FileSets) RULE_DEL(InstalledSoftwareSets)
                                             RULE_DEL(PortSets) RULE_DEL(ProcessSets) RULE_DEL(RegistryKeySets)
                                                 RULE_DEL(RegistryValueSets) RULE_DEL(ServiceSets) RULE_DEL(WqlSets)),
            17),
    // [17] 17 -> 18
    UPGRADE(USERSETS RULE_TRIGGER_REPLACE(RULE_DEL(DirectorySets) RULE_DEL(FileSets) RULE_DEL(InstalledSoftwareSets)
                                              RULE_DEL(PortSets) RULE_DEL(ProcessSets) RULE_DEL(RegistryKeySets)
                                                  RULE_DEL(RegistryValueSets) RULE_DEL(ServiceSets)
                                                      RULE_DEL(UserSets) RULE_DEL(WqlSets)),
            18),
    // [18] 18 -> 19
    UPGRADE(ADD_FLAG(FileSets, monitorFlagsAll) ADD_FLAG(DirectorySets, monitorFlagsAll), 19),
    // [19] 19 -> 20
    UPGRADE(SET_TABLE(GroupSets, "Group", GROUPSETS_COLS("")) RULE_TRIGGER_REPLACE(RULES_ALL), 20),
    // [20] 20 -> 21
    UPGRADE(ADD_FLAG(GroupSets, monitorGroup), 21),
    // [21] 21 -> 22
    UPGRADE("ALTER TABLE Attributes ADD COLUMN internalValue TEXT;\n", 22),
    // [22] 22 -> 23
    UPGRADE(SCAN_ENTITY_SET_IDS "DROP TRIGGER IF EXISTS Scans_Delete;\n" SCANS_TRIGGER, 23),
    // [23] 23 -> 24
    UPGRADE(ADD_FLAG(PortSets, monitorListeners), 24),
    // [24] 24 -> 25
    UPGRADE(DIGEST_INDEX, 25),
    nullptr};

} // namespace ZRAgent
