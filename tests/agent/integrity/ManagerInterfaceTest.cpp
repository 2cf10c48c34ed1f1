// The manager's view of integrity monitoring on a seeded si.db: event and
// entity fetches with their paging, purges and limits, the scan status and
// its percentage, and the reset that empties si.db but keeps change records.
#include "IntegrityFixture.h"

#include "rpc/Events.h"
#include "rpc/IntegrityRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace integritytest;
using ZRAgent::CSystemIntegrityThread;

namespace {

class managerInterface : public IntegrityTest
{
protected:
    // Events: id, recorded, change, wasEntity, isEntity.
    void SeedEvents()
    {
        const long long rows[][5] = {{1, 1000, 1, 0, 1},   {2, 2000, 5, 2, 0},      {100, 3000, 2, 3, 4},
                                     {101, 4000, 3, 4, 5}, {2101, 5000, 2, 5, 12}, {2102, 6000, 1, 0, 6}};
        for (const auto& r : rows)
            Db().ExecuteUpdate(wxString::Format("INSERT INTO IntegrityEvents (integrityEventId, recorded, change, "
                                                "wasEntity, isEntity, key) VALUES (%lld, %lld, %lld, %lld, %lld, 'k');",
                                                r[0], r[1], r[2], r[3], r[4]));
    }
    // A marker, a superseded, a current, an unhashed, a newer and a
    // deprecated version; entity 3 has timestamp attributes.
    void SeedEntities()
    {
        Db().ExecuteUpdate(
            "INSERT INTO Entitys (entityId, entityType, integrityRuleId, key, whenScanned, attributeHash, supercededBy) "
            "VALUES (1, 'File', 0, '', 1, NULL, NULL), (2, 'File', 1, '/a', 2, X'AB01', 5), "
            "(3, 'File', 1, '/b', 3, X'CDEF', NULL), (4, 'File', 1, '/c', 4, NULL, NULL), "
            "(5, 'File', 1, '/a', 5, X'EF', NULL), (6, 'File', 2, '/d', 6, X'01', -1);");
        Db().ExecuteUpdate("INSERT INTO Attributes (entityId, name, value) VALUES (3, 'size', '17'), "
                           "(3, 'lastModified', '1999999'), (3, 'created', '3000000'), (2, 'size', '1');");
    }
    std::vector<long long> RowIds(const wxString& sql)
    {
        std::vector<long long> ids;
        wxSQLite3ResultSet rows = Db().ExecuteQuery(sql);
        while (rows.NextRow())
            ids.push_back(rows.GetInt64(0).GetValue());
        rows.Finalize();
        return ids;
    }
    static std::vector<long long> ItemIds(const QvaCore::XMLObject& list, const char* column)
    {
        std::vector<long long> ids;
        for (const auto& child : list.GetChildren())
            ids.push_back(child->GetAttributeInt(column));
        return ids;
    }
};

typedef std::vector<long long> IdList;

TEST_F(managerInterface, eventFetchesPageLimitAndPurge)
{
    const struct {
        const char* name;
        long long lastId, maxEntityId, from, to;
        int maxCount;
        long long managerVersion;
        IdList returned, kept;
    } cases[] = {
        {"all after 0", 0, 0, 0, 0, 10, 7000130, {1, 2, 100, 101, 2101, 2102}, {1, 2, 100, 101, 2101, 2102}},
        {"2100 purges up to 100", 2100, 0, 0, 0, 10, 7000130, {2101, 2102}, {101, 2101, 2102}},
        {"2000 purges nothing", 2000, 0, 0, 0, 10, 7000130, {2101, 2102}, {1, 2, 100, 101, 2101, 2102}},
        {"maxCount 0 gives one", 0, 0, 0, 0, 0, 7000130, {1}, {1, 2, 100, 101, 2101, 2102}},
        {"maxEntityId ends the list", 0, 10, 0, 0, 10, 7000130, {1, 2, 100, 101}, {1, 2, 100, 101, 2101, 2102}},
        {"old manager loses change 5", 0, 0, 0, 0, 10, 7000129, {1, 100, 101, 2101, 2102},
         {1, 100, 101, 2101, 2102}},
        {"window: newest in id order", 0, 0, 2000, 5000, 2, 7000130, {101, 2101}, {1, 2, 100, 101, 2101, 2102}},
        {"window after an id", 100, 0, 2000, 0, 10, 7000130, {101, 2101, 2102}, {1, 2, 100, 101, 2101, 2102}},
    };
    for (const auto& c : cases) {
        Db().ExecuteUpdate("DELETE FROM IntegrityEvents;");
        SeedEvents();
        host.managerVersion = c.managerVersion;
        int status = 0;
        wxString text;
        std::unique_ptr<ZRRpc::CEvents> events(
            CSystemIntegrityThread::GetEvents(nullptr, c.lastId, c.maxEntityId, c.from, c.to, c.maxCount, status, text));
        ASSERT_NE(events, nullptr) << c.name << ": " << text;
        ASSERT_EQ(events->GetChildren().size(), 1u) << c.name;
        const QvaCore::XMLObject& list = *events->GetChildren().front();
        EXPECT_EQ(list.GetElementName(), wxString("IntegrityEvents")) << c.name;
        EXPECT_EQ(ItemIds(list, "integrityEventId"), c.returned) << c.name;
        EXPECT_EQ(RowIds("SELECT integrityEventId FROM IntegrityEvents ORDER BY 1;"), c.kept) << c.name;
        EXPECT_EQ(status, 0) << c.name;
    }
}

TEST_F(managerInterface, eventFetchReturnsAtMost20000)
{
    Db().Begin();
    for (int i = 0; i < 20005; i++)
        Db().ExecuteUpdate(wxString::Format("INSERT INTO IntegrityEvents (recorded, change) VALUES (%d, 1);", i + 1));
    Db().Commit();
    for (bool window : {false, true}) {
        int status = 0;
        wxString text;
        std::unique_ptr<ZRRpc::CEvents> events(
            CSystemIntegrityThread::GetEvents(nullptr, 0, 0, window ? 1 : 0, 0, 50000, status, text));
        ASSERT_NE(events, nullptr) << text;
        EXPECT_EQ(events->GetChildren().front()->GetChildren().size(), 20000u) << window;
    }
}

TEST_F(managerInterface, fetchesWaitForARunningScan)
{
    SeedEvents();
    SeedEntities();
    host.scanRunning = true;
    int status = 7;
    wxString text;
    EXPECT_EQ(std::unique_ptr<ZRRpc::CEvents>(CSystemIntegrityThread::GetEvents(nullptr, 0, 0, 0, 0, 10, status, text)),
              nullptr);
    EXPECT_EQ(text, wxString("Integrity scan in progress"));
    EXPECT_EQ(status, 7) << "no status for a busy controller";
    text.clear();
    EXPECT_EQ(std::unique_ptr<ZRRpc::CEntitys>(CSystemIntegrityThread::GetEntities(nullptr, 0, 10, status, text)),
              nullptr);
    EXPECT_EQ(text, wxString("Integrity scan in progress"));
    EXPECT_EQ(status, 7);
    // A time window is served during the scan.
    std::unique_ptr<ZRRpc::CEvents> events(CSystemIntegrityThread::GetEvents(nullptr, 0, 0, 1, 0, 10, status, text));
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->GetChildren().front()->GetChildren().size(), 6u);
}

TEST_F(managerInterface, eventFetchesWaitForAWriterInsteadOfFailing)
{
    std::atomic<bool> done{false};
    std::thread writer([&] {
        ZRAgent::CSqliteDatabase db;
        ASSERT_TRUE(db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
        for (int batch = 0; batch < 40; batch++) {
            db.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
            for (int i = 0; i < 50; i++)
                db.ExecuteUpdate(wxString::Format("INSERT INTO IntegrityEvents (recorded, change) VALUES (1, %d);",
                                                  i % 10 == 0 ? 5 : 1));
            db.Commit();
        }
        db.Close();
        done = true;
    });
    // Reads of a current manager alternate with fetches that write: those
    // of an old manager (deleting change-5 rows as met) and purges.
    size_t seen = 0;
    auto fetch = [&](int64_t lastId, bool oldManager) {
        host.managerVersion = oldManager ? 7000129 : 7000130;
        int status = 0;
        wxString text;
        std::unique_ptr<ZRRpc::CEvents> events(
            CSystemIntegrityThread::GetEvents(nullptr, lastId, 0, 0, 0, 20000, status, text));
        ASSERT_NE(events, nullptr) << text;
        seen = events->GetChildren().front()->GetChildren().size();
    };
    for (int i = 0; !done; i++)
        fetch(i % 3 == 2 ? 2100 : 0, i % 3 == 1);
    writer.join();
    fetch(0, true);
    fetch(2100, false);
    fetch(0, false);
    // 2000 rows: ids up to 100 purged, one in ten of change 5.
    EXPECT_EQ(seen, 1900u - 190) << "every committed row is read once the writer ended";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IntegrityEvents;"), 1900 - 190);
}

TEST_F(managerInterface, entityFetchesSkipUnhashedAndPurgeOldVersions)
{
    const struct {
        const char* name;
        long long lastId;
        int maxCount;
        IdList returned, kept;
    } cases[] = {
        {"all hashed", 0, 10, {2, 3, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"maxCount 0 gives one", 0, 0, {2}, {1, 2, 3, 4, 5, 6}},
        {"maxCount 2", 0, 2, {2, 3}, {1, 2, 3, 4, 5, 6}},
        {"superseded up to 3 purged", 3, 10, {5, 6}, {1, 3, 4, 5, 6}},
        {"deprecated up to 6 purged", 6, 10, {}, {1, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        Db().ExecuteUpdate("DELETE FROM Entitys;");
        SeedEntities();
        int status = 0;
        wxString text;
        std::unique_ptr<ZRRpc::CEntitys> entities(
            CSystemIntegrityThread::GetEntities(nullptr, c.lastId, c.maxCount, status, text));
        ASSERT_NE(entities, nullptr) << c.name << ": " << text;
        EXPECT_EQ(ItemIds(*entities, "entityId"), c.returned) << c.name;
        EXPECT_EQ(RowIds("SELECT entityId FROM Entitys ORDER BY 1;"), c.kept) << c.name;
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Attributes WHERE entityId = 2;"), 0) << "attributes follow their entity";
}

TEST_F(managerInterface, entityCarriesItsHashAndAttributesInMilliseconds)
{
    SeedEntities();
    int status = 0;
    wxString text;
    std::unique_ptr<ZRRpc::CEntitys> entities(CSystemIntegrityThread::GetEntities(nullptr, 2, 1, status, text));
    ASSERT_NE(entities, nullptr) << text;
    ASSERT_EQ(entities->GetCount(), 1u);
    const QvaCore::XMLObject& e = *entities->GetItem(0);
    EXPECT_EQ(e.GetAttribute("entityId"), wxString("3"));
    EXPECT_EQ(e.GetAttribute("entityType"), wxString("File"));
    EXPECT_EQ(e.GetAttribute("integrityRuleId"), wxString("1"));
    EXPECT_EQ(e.GetAttribute("key"), wxString("/b"));
    EXPECT_EQ(e.GetAttribute("whenScanned"), wxString("3"));
    EXPECT_EQ(e.GetAttribute("attributeHash"), wxString("CDEF"));
    std::vector<wxString> attributes;
    for (const auto& a : e.GetChildren())
        attributes.push_back(a->GetAttribute("name") + "=" + a->GetAttribute("value"));
    EXPECT_EQ(attributes, (std::vector<wxString>{"created=3", "lastModified=1", "size=17"}));
}

TEST_F(managerInterface, percentComplete)
{
    const struct {
        int running, subscans, finished, rules, pending;
        bool counted;
        int percent;
    } cases[] = {
        {2, 4, 1, 10, 5, true, 50},  // 25 done + 50 of the rules × a share of 50
        {2, 4, 1, 10, 5, false, 25}, // a scan from entity 0 counts subscans only
        {1, 0, 0, 10, 0, true, 0},   // no subscans yet
        {5, 4, 1, 10, 0, true, 25},  // more scanners than subscans
        {4, 4, 3, 10, 0, true, 100}, // capped
        {1, 3, 1, 3, 1, true, 55},   // 33 + 67 × 33 / 100
        {1, 4, 0, 0, 0, true, 0},    // no rules
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSystemIntegrityThread::ScanPercentComplete(c.running, c.subscans, c.finished, c.rules, c.pending,
                                                              c.counted),
                  c.percent)
            << c.running << " " << c.subscans << " " << c.finished << " " << c.rules << " " << c.pending;
}

TEST_F(managerInterface, idleStatusGivesRequestsAndHighestHashedEntity)
{
    SeedEntities();
    CSystemIntegrityThread controller;
    const struct {
        bool rebuild;
        int pending;
    } cases[] = {{true, 1}, {false, 2}};
    for (const auto& c : cases) {
        controller.OnSystemIntegrityCommand(c.rebuild, "1");
        ZRRpc::CImScanStatus status;
        EXPECT_TRUE(controller.GetStatus(nullptr, status));
        EXPECT_EQ(status.GetAttributeInt("scanState"), 4);
        EXPECT_EQ(status.GetAttributeInt("fullScan"), 1);
        EXPECT_EQ(status.GetAttributeInt("scanKind"), 0);
        EXPECT_EQ(status.GetAttributeInt("pendingRequests"), c.pending);
        EXPECT_EQ(status.GetAttributeInt("highestHashedEntityId"), 6);
        EXPECT_FALSE(status.HasAttribute("percentComplete"));
    }
}

TEST_F(managerInterface, resetEmptiesSiDbButKeepsChangeRecords)
{
    SeedEvents();
    SeedEntities();
    Db().ExecuteUpdate("INSERT INTO IntegrityRules (integrityRuleId, name) VALUES (1, 'r');");
    Db().ExecuteUpdate("INSERT INTO Scans (scanId, startTime) VALUES (1, 1);");
    Db().ExecuteUpdate("INSERT INTO Subscans (scanId, entityType) VALUES (1, 'File');");
    Db().ExecuteUpdate("INSERT INTO RealtimeChanges (entityType, keyCanonical, entitySetIds) VALUES ('Process', "
                       "'p/1', '(1)');");
    Db().ExecuteUpdate("INSERT INTO ChangeDetails (realtimeChangeId, change) VALUES (1, 1);");
    for (bool activation : {false, true}) {
        CSystemIntegrityThread controller;
        controller.OnSystemIntegrityCommand(true, "1,2");
        if (activation)
            controller.OnActivation(nullptr);
        else
            controller.OnDeactivate(nullptr);
        EXPECT_FALSE(ControllerAccess::RebuildRequested(controller)) << activation;
        EXPECT_TRUE(ControllerAccess::RequestedRuleIds(controller).empty()) << activation;
        EXPECT_TRUE(controller.TestDestroy(0)) << "the controller ends";
        for (const char* table : {"IntegrityEvents", "Entitys", "Attributes", "IntegrityRules", "Scans", "Subscans"})
            EXPECT_EQ(Count(wxString::Format("SELECT COUNT(*) FROM %s;", table)), 0) << table << " " << activation;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM RealtimeChanges;"), 1) << activation;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM ChangeDetails;"), 1) << activation;
    }
}

} // namespace
