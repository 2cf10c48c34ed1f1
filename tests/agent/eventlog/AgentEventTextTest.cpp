#include "AgentEventText.h"

#include <gtest/gtest.h>

using ZRAgent::ParseAgentEventText;

TEST(AgentEventText, table)
{
    const int64_t now = 1700000000400; // rounds to ...000 s
    const int64_t nowSecs = 1700000000;
    struct Row {
        const char* text;
        bool event;
        int code;
        const char* data;
        const char* rest;
        int64_t seconds;
        int64_t millis;
    } const rows[] = {
        {"5005|", true, 5005, "", "5005|", nowSecs, now},
        {"1|x", true, 1, "x", "1|x", nowSecs, now},
        {"!3008!3008|", true, 3008, "", "3008|", nowSecs, now},
        {"^100^3006|getaddrinfo|x", true, 3006, "getaddrinfo|x", "3006|getaddrinfo|x", 100, 100000},
        {"^abc^1|", true, 1, "", "1|", nowSecs, nowSecs * 1000},
        {"!a!^200^!b!7|d", true, 7, "d", "7|d", 200, 200000},
        {"!unterminated", false, 0, "", "", nowSecs, now},
        {"^12", false, 0, "", "", 12, 12000},
        {"|5005", false, 0, "", "|5005", nowSecs, now},
        {"50055|x", false, 0, "", "50055|x", nowSecs, now},
        {"!3010!Unable to delete existing unsupported database file.", false, 0, "",
         "Unable to delete existing unsupported database file.", nowSecs, now},
        {"plain text", false, 0, "", "plain text", nowSecs, now},
        {"ab|c", true, 0, "c", "ab|c", nowSecs, now},
    };
    for (const Row& r : rows) {
        ZRAgent::SAgentEventText p = ParseAgentEventText(wxString(r.text), now);
        EXPECT_EQ(p.isEvent, r.event) << r.text;
        EXPECT_EQ(p.rest, wxString(r.rest)) << r.text;
        EXPECT_EQ(p.seconds, r.seconds) << r.text;
        EXPECT_EQ(p.millis, r.millis) << r.text;
        if (r.event) {
            EXPECT_EQ(p.code, r.code) << r.text;
            EXPECT_EQ(p.data, wxString(r.data)) << r.text;
        }
    }
}
