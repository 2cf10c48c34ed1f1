// The strict request framing: request line, header line, Content-Length.
#include "qvacore/HttpParse.h"

#include <gtest/gtest.h>

using QvaCore::HttpRequestLine;

TEST(httpparse, request_line)
{
    struct Case
    {
        std::string line;
        bool ok;
        const char* method;
        const char* target;
        int minor;
    } cases[] = {
        {"GET /cmd?x=1 HTTP/1.1", true, "GET", "/cmd?x=1", 1},
        {"POST / HTTP/1.0", true, "POST", "/", 0},
        {"PUT /cmd HTTP/1.1", true, "PUT", "/cmd", 1}, // the agent refuses it, the framing does not
        {"get /cmd HTTP/1.1", false, "", "", 0},
        {"GET cmd HTTP/1.1", false, "", "", 0},
        {"GET  /cmd HTTP/1.1", false, "", "", 0},
        {"GET /cmd HTTP/2.0", false, "", "", 0},
        {"GET /cmd", false, "", "", 0},
        {"GET /a\tb HTTP/1.1", false, "", "", 0},
        {"GET /cmd HTTP/1.1 ", false, "", "", 0},
        {"", false, "", "", 0},
        {"GET /" + std::string(QvaCore::kHttpMaxRequestLine, 'a') + " HTTP/1.1", false, "", "", 0},
    };
    for (const auto& c : cases) {
        HttpRequestLine r;
        ASSERT_EQ(c.ok, QvaCore::ParseRequestLine(c.line, r)) << c.line.substr(0, 40);
        if (c.ok) {
            EXPECT_EQ(c.method, r.method);
            EXPECT_EQ(c.target, r.target);
            EXPECT_EQ(c.minor, r.minorVersion);
        }
    }
}

TEST(httpparse, header_line)
{
    struct Case
    {
        const char* line;
        bool ok;
        const char* name;
        const char* value;
    } cases[] = {
        {"Content-Length: 12", true, "Content-Length", "12"},
        {"X-A:\t v w \t", true, "X-A", "v w"},
        {"X-Empty:", true, "X-Empty", ""},
        {" folded: x", false, "", ""},
        {"No Colon", false, "", ""},
        {": novalue", false, "", ""},
        {"Bad Name: x", false, "", ""},
        {"X-Ctl: a\x01", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string name, value;
        ASSERT_EQ(c.ok, QvaCore::ParseHeaderLine(c.line, name, value)) << c.line;
        if (c.ok) {
            EXPECT_EQ(c.name, name);
            EXPECT_EQ(c.value, value);
        }
    }
}

TEST(httpparse, content_length_is_digits_only)
{
    struct Case
    {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"1048576", true, 1048576},
        {"9999999999999999999", true, 9999999999999999999ull},
        {"99999999999999999999", false, 0}, // would overflow
        {"", false, 0},
        {"+5", false, 0},
        {"-1", false, 0},
        {"5 ", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
    };
    for (const auto& c : cases) {
        uint64_t n = 7;
        ASSERT_EQ(c.ok, QvaCore::ParseContentLength(c.text, n)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, n) << c.text;
        }
    }
}

TEST(httpparse, status_line)
{
    struct Case
    {
        std::string line;
        bool ok;
        int status;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK", true, 200, "OK"},
        {"HTTP/1.0 403 Forbidden - activate agent first.", true, 403, "Forbidden - activate agent first."},
        {"HTTP/1.1 204", true, 204, ""},
        {"HTTP/1.1 500 ", true, 500, ""},
        {"HTTP/1.1 100 Continue", true, 100, "Continue"},
        {"HTTP/1.1 099 Low", false, 0, ""},
        {"HTTP/1.1 2000 OK", false, 0, ""},
        {"HTTP/1.1 20 OK", false, 0, ""},
        {"HTTP/1.1  200 OK", false, 0, ""},
        {"HTTP/2.0 200 OK", false, 0, ""},
        {"HTTP/1.x 200 OK", false, 0, ""},
        {"http/1.1 200 OK", false, 0, ""},
        {"HTTP/1.1 200 O\rK", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        int status = -1;
        std::string reason = "stale";
        ASSERT_EQ(c.ok, QvaCore::ParseStatusLine(c.line, status, reason)) << c.line;
        if (c.ok) {
            EXPECT_EQ(c.status, status) << c.line;
            EXPECT_EQ(c.reason, reason) << c.line;
        }
    }
}
