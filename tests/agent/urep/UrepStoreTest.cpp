#include "DatabaseSchema.h"
#include "DbTestSupport.h"
#include "Urep.h"
#include "WriteFailVfs.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using ZRAgent::CSqliteDatabase;
using ZRAgent::CUrep;

class UrepStore : public dbtest::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        dbtest::InstallWriteFailVfs();
        ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_UREP, ZRAgent::sqlSchemaUrepVersion, ZRAgent::sqlSchemaUrep));
        CUrep::Start();
    }
    void TearDown() override
    {
        dbtest::FailNextWrites(0);
        DbTest::TearDown();
    }

    void Add(const char* url, int64_t time)
    {
        ZRRpc::CSqlUrepEvent e;
        e.SetUrl(url);
        e.SetRecordTime(time);
        e.SetRiskLevel(40);
        CUrep::addEvent(nullptr, e);
    }

    int64_t Scalar(const char* sql)
    {
        CSqliteDatabase db;
        EXPECT_TRUE(db.Open(ZRAgent::DB_UREP, WXSQLITE_JOURNALMODE_DELETE));
        int64_t v = db.ExecuteScalar(sql);
        db.Close();
        return v;
    }

    std::vector<wxString> Urls(int64_t lastId, int64_t from, int64_t to, int max, int& status)
    {
        wxString text;
        std::unique_ptr<ZRRpc::CEvents> reply(CUrep::GetUrepEvents(nullptr, lastId, from, to, max, status, text));
        std::vector<wxString> urls;
        if (!reply)
            return urls;
        auto* list = dynamic_cast<ZRRpc::CSqlUrepEvents*>(reply->FindChild("SiteRatingEvents"));
        EXPECT_NE(list, nullptr);
        for (ZRRpc::CSqlUrepEvent* e : list->Items<ZRRpc::CSqlUrepEvent>())
            urls.push_back(e->GetUrl());
        return urls;
    }

    size_t Count6012()
    {
        size_t n = 0;
        for (const std::string& m : log->Messages())
            n += m.find("6012|") == 0;
        return n;
    }
};

TEST_F(UrepStore, storedEventsComeBackThroughTheFetch)
{
    Add("http://a/", 1000);
    Add("http://b/", 2000);
    Add("http://c/", 3000);
    int status = 0;
    EXPECT_EQ(Urls(1, 0, 0, 10, status), (std::vector<wxString>{"http://b/", "http://c/"}));
    EXPECT_EQ(Urls(0, 0, 2500, 1, status), (std::vector<wxString>{"http://b/"})) << "range in ms";
    EXPECT_EQ(Urls(0, 0, 0, 0, status), (std::vector<wxString>{"http://a/"}));
}

TEST_F(UrepStore, writeErrorsReopenThenDeleteTheOldest)
{
    Add("http://old/", 1000);
    Add("http://older/", 500);
    dbtest::FailNextWrites(1); // the reopen with the memory journal is enough
    Add("http://x/", 2000);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SiteRatingEvents;"), 3);
    EXPECT_EQ(Count6012(), 1u);

    dbtest::FailNextWrites(2); // then the oldest id makes room
    Add("http://y/", 3000);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SiteRatingEvents;"), 3);
    EXPECT_EQ(Scalar("SELECT MIN(siteRatingEventId) FROM SiteRatingEvents;"), 2);
    EXPECT_EQ(Count6012(), 1u) << "once per start";

    CUrep::Start();
    dbtest::FailNextWrites(1);
    Add("http://z/", 4000);
    EXPECT_EQ(Count6012(), 2u);
}

TEST_F(UrepStore, resetEmptiesAndFailuresAreQuiet)
{
    Add("http://a/", 1000);
    CUrep::OnDeactivate(nullptr);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SiteRatingEvents;"), 0);

    // A store without its table: the reset logs the error and goes on.
    {
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(ZRAgent::DB_UREP, WXSQLITE_JOURNALMODE_DELETE));
        db.ExecuteUpdate("DROP TABLE SiteRatingEvents;");
        db.Close();
    }
    EXPECT_NO_THROW(CUrep::OnDeactivate(nullptr));
    EXPECT_TRUE(log->Contains("!3010!CUrep::OnDeactivate() - "));

    // A store that cannot be opened: nothing happens, nothing is reported.
    log->Clear();
    env.haveKey = false;
    EXPECT_NO_THROW(CUrep::OnDeactivate(nullptr));
    EXPECT_FALSE(log->Contains("!3010!CUrep"));
    int status = 0;
    EXPECT_TRUE(Urls(0, 0, 0, 5, status).empty());
    EXPECT_EQ(status, 500);
}

} // namespace
