// The GetLogData collection rule: the newest `limit` records by default;
// with keep-oldest the first ones plus those that arrive out of time order
// within the reader's window, stopping after the window.
#include "AppHarness.h"
#include "LogDataCollector.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Record
{
    long time;
    const char* line;
};

TEST(logdata, limit_keeps_newest_or_oldest)
{
    qva::test::TempDir t("qvlogdata");
    agenttest::Harness h(t.path() + "/qvlog_agent", {"-t"});
    ASSERT_TRUE(h.ok);
    const long kWindow = 30;
    // Arrival order; e, f and g come out of time order.
    const std::vector<Record> arrivals = {{100, "a"}, {101, "b"}, {102, "c"}, {105, "d"}, {106, "x"},
                                          {103, "e"}, {99, "f"},  {104, "g"}, {140, "h"}, {102, "i"}};
    struct Case
    {
        int limit;
        bool keepOldest;
        std::vector<std::string> kept;
        bool truncated;
        size_t read; // records the reader handed over before it was stopped
    } cases[] = {
        {20, false, {"a", "b", "c", "d", "x", "e", "f", "g", "h", "i"}, false, 10},
        {3, false, {"g", "h", "i"}, true, 10},
        {1, false, {"i"}, true, 10},
        // The first excess record is d (105): x (106) is later and skipped;
        // e, f and g are not later and kept past the limit; h (140) is
        // beyond the window and stops the reading.
        {3, true, {"a", "b", "c", "d", "e", "f", "g"}, true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        ZRAgent::LogDataCollection collection;
        collection.limit = c.limit;
        collection.keepOldest = c.keepOldest;
        size_t read = 0;
        for (const Record& r : arrivals) {
            read++;
            if (!ZRAgent::GetLogDataCB(&collection, r.time, kWindow, r.line))
                break;
        }
        std::vector<std::string> kept;
        for (const auto& record : collection.records)
            kept.push_back(record.second);
        EXPECT_EQ(c.kept, kept);
        EXPECT_EQ(c.truncated, collection.limitReached);
        EXPECT_EQ(c.read, read);
    }
}

} // namespace
