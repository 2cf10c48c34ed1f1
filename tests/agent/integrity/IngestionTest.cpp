// Rule ingestion on the controller's own connection, run twice with edits
// of the configured rules: what is rewritten, deprecated and requested.
#include "IntegrityFixture.h"

#include <cstdlib>

using namespace integritytest;

namespace {

const char* const kFileRule =
    "<IntegrityRule id=\"1\" name=\"files\" identifier=\"F1\" hash=\"f1\" severity=\"3\" allowOnChange=\"true\">"
    "<FileSet baseDirectory=\"/etc\" onChange=\"true\" followLinks=\"true\">"
    "<Attributes><contents/><size/><Contents/></Attributes>"
    "<Include key=\"*.CONF\" caseSensitive=\"FALSE\"><Pattern>sub/**</Pattern>"
    "<Feature name=\"Executable\" value=\"TRUE\"/></Include>"
    "<Exclude key=\"secret.conf\" caseSensitive=\"true\"/>"
    "</FileSet></IntegrityRule>";

std::string UserRule(int id, const char* extra = "", int severity = 1)
{
    return "<IntegrityRule id=\"" + std::to_string(id) + "\" name=\"users" + std::to_string(id) +
           "\" identifier=\"U\" hash=\"u\" severity=\"" + std::to_string(severity) + "\"" + extra +
           "><UserSet><Attributes><user/><fullName/></Attributes></UserSet></IntegrityRule>";
}

class integrityIngestion : public IntegrityTest
{
protected:
    void Ingest(const std::vector<std::string>& rules, const char* hashAlgorithms = "sha1")
    {
        host.SetRules(rules);
        {
            std::lock_guard<std::mutex> hold(host.lock);
            host.settings.hashAlgorithms = hashAlgorithms;
        }
        ControllerAccess::Ingest(controller);
    }
    QvaCore::Int64Set Requested() { return ControllerAccess::RequestedRuleIds(controller); }
    ZRAgent::CSystemIntegrityThread controller;
};

} // namespace

TEST_F(integrityIngestion, firstPassWritesEveryRowAndAsksForAFullBaseline)
{
    Ingest({kFileRule, UserRule(2)});
    EXPECT_TRUE(ControllerAccess::RebuildRequested(controller));
    EXPECT_TRUE(Requested().empty()); // all rules: a full baseline
    EXPECT_FALSE(ControllerAccess::RulesDiffer(controller));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IntegrityRules WHERE integrityRuleId = 1 AND name = 'files' AND "
                    "identifier = 'F1' AND severity = 3 AND allowOnChange = 1 AND CAST(hash AS TEXT) = 'f1';"),
              1);
    // "contents" stands for the hash list; "Contents" is known to nothing.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM FileSets WHERE integrityRuleId = 1 AND onChange = 1 AND followLinks = 1 AND "
                    "monitorSha1 = 1 AND monitorSize = 1 AND monitorSha256 = 0 AND monitorMd5 = 0 AND "
                    "directory = '/etc' AND directorySearchBase = '/etc' AND directoryRegEx IS NULL;"),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IncludeExcludes WHERE entityType = 'File';"), 2);
    // "FALSE": compared without case, pattern lower-cased, regex from the
    // pattern as given.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IncludeExcludePatterns WHERE exclude = 0 AND pattern = '*.conf' AND "
                    "caseSensitive = 0 AND regExPattern = '^([^/]*)\\.CONF$';"),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IncludeExcludePatterns WHERE exclude = 0 AND pattern = 'sub/**';"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IncludeExcludePatterns WHERE exclude = 1 AND pattern = 'secret.conf' AND "
                    "caseSensitive = 1;"),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IncludeExcludeFeatures WHERE name = 'Executable' AND value = 'true' AND "
                    "caseSensitive = 0;"),
              1);
    // User sets: no regular expressions; the rule does not allow on-change.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM UserSets WHERE integrityRuleId = 2 AND onChange = 0 AND monitorUser = 1 AND "
                    "monitorFullName = 1 AND monitorGroup = 0;"),
              1);
}

TEST_F(integrityIngestion, secondPassRewritesOnlyWhatChanged)
{
    setenv("QVA_IT_BASE", "/opt/a", 1);
    const std::string envRule =
        "<IntegrityRule id=\"3\" name=\"env\" hash=\"e\"><DirectorySet baseDirectory=\"${env.QVA_IT_BASE}/x\"/>"
        "</IntegrityRule>";
    struct Row {
        const char* name;
        std::vector<std::string> rules;
        const char* hashes;
        std::vector<int64_t> requested;
    };
    const std::vector<Row> rows = {
        {"unchanged", {kFileRule, UserRule(2), envRule}, "sha1", {}},
        {"confidential and type alone", {kFileRule, UserRule(2, " confidential=\"true\" type=\"9\""), envRule}, "sha1",
         {}},
        {"severity", {kFileRule, UserRule(2, "", 4), envRule}, "sha1", {2}},
        {"hash list: only contents rules", {kFileRule, UserRule(2, "", 4), envRule}, "sha1,md5", {1}},
    };
    Ingest({kFileRule, UserRule(2), envRule});
    for (const Row& row : rows) {
        // A manager's pending rule ids are dropped by every pass.
        controller.OnSystemIntegrityCommand(true, "77");
        Ingest(row.rules, row.hashes);
        const QvaCore::Int64Set requested = Requested();
        EXPECT_EQ(std::vector<int64_t>(requested.begin(), requested.end()), row.requested) << row.name;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM IntegrityRules;"), 3) << row.name;
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM FileSets WHERE monitorSha1 = 1 AND monitorMd5 = 1;"), 1);
    // The environment changed: the rule's stored search base is stale.
    setenv("QVA_IT_BASE", "/opt/b", 1);
    Ingest({kFileRule, UserRule(2, "", 4), envRule}, "sha1,md5");
    EXPECT_EQ(Requested(), (QvaCore::Int64Set{3}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DirectorySets WHERE directorySearchBase = '/opt/b/x';"), 1);
}

TEST_F(integrityIngestion, removedRulesLeaveNoRowsAndTheirEntitiesAreDeprecated)
{
    Ingest({kFileRule, UserRule(2)});
    ZRAgent::CSqliteDatabase& db = Db();
    // Current versions 5, 6, 7 and 10 of rule 2; 8 is a candidate of an
    // interrupted scan, deprecated with them; 9 belongs to rule 1.
    struct E {
        int id, rule;
        const char* supercededBy;
    } const entities[] = {{5, 2, "NULL"}, {6, 2, "NULL"}, {7, 2, "NULL"}, {8, 2, "0"}, {9, 1, "NULL"}, {10, 2, "NULL"}};
    for (const E& e : entities)
        db.ExecuteUpdate(wxString::Format("INSERT INTO Entitys (entityId, entityType, integrityRuleId, keyCanonical, "
                                          "supercededBy) VALUES (%d, 'User', %d, 'k%d', %s);",
                                          e.id, e.rule, e.id, e.supercededBy));
    Ingest({kFileRule});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IntegrityRules WHERE integrityRuleId = 2;"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM UserSets;"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IncludeExcludes WHERE entityType = 'User';"), 0);
    wxSQLite3ResultSet ids = db.ExecuteQuery(
        "SELECT group_concat(entityId) FROM (SELECT entityId FROM Entitys WHERE supercededBy = -1 ORDER BY entityId);");
    ASSERT_TRUE(ids.NextRow());
    EXPECT_EQ(ids.GetAsString(0), "5,6,7,8,10");
    wxSQLite3ResultSet events = db.ExecuteQuery(
        "SELECT group_concat(wasEntity || '-' || isEntity) FROM (SELECT * FROM IntegrityEvents WHERE change = 5 AND "
        "status = -1 AND severity = 1 ORDER BY integrityEventId);");
    ASSERT_TRUE(events.NextRow());
    EXPECT_EQ(events.GetAsString(0), "5-8,10-10");
    // Only removed rules: no rule to scan.
    EXPECT_TRUE(Requested().empty());
}

TEST_F(integrityIngestion, badInputIsReportedAndTheRestOfTheRuleWritten)
{
    unsetenv("QVA_IT_UNSET");
    const std::string rule =
        "<IntegrityRule id=\"8\" name=\"bad|rule\" hash=\"b\" odd=\"1\">"
        "<FileSet baseDirectory=\"${env.QVA_IT_UNSET}/x\"/>"
        "<FileSet baseDirectory=\"relative\"/>"
        "<DirectorySet baseDirectory=\"/var\" strange=\"y\"><Include key=\"a\" what=\"z\"><Bogus/></Include>"
        "<Weird/></DirectorySet>"
        "<RegistrySet/>"
        "</IntegrityRule>";
    const int heartbeats = host.heartbeats;
    Ingest({rule});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM FileSets;"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DirectorySets WHERE directorySearchBase = '/var';"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IncludeExcludePatterns WHERE pattern = 'a';"), 1);
    for (const char* event : {"8003|8|bad/rule|QVA_IT_UNSET", "8004|8|bad/rule|relative", "8005|8|bad/rule|odd",
                              "8006|8|bad/rule|RegistrySet", "8007|8|bad/rule|DirectorySet|what",
                              "8008|8|bad/rule|DirectorySet|Bogus", "8009|8|bad/rule|DirectorySet|strange",
                              "8010|8|bad/rule|DirectorySet|Weird"})
        EXPECT_TRUE(log->Contains(event)) << event << "\n" << Joined(log->Messages());
    EXPECT_TRUE(ControllerAccess::ProblemsReported(controller));
    EXPECT_GT(host.heartbeats.load(), heartbeats); // an early heartbeat
}
