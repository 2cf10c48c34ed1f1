#include "qvacore/Http.h"

#include <wx/uri.h>

#include <gtest/gtest.h>

TEST(http, split_url)
{
    struct Case
    {
        const char* url;
        bool ok;
        const char* host;
        bool ipv6;
        int port;
    } cases[] = {
        {"https://manager.example:4119/soap", true, "manager.example", false, 4119},
        {" https://10.0.0.1/ ", true, "10.0.0.1", false, 0},
        {"10.0.0.1:443", true, "10.0.0.1", false, 443},
        {"https://[2001:db8::1]:4120/x", true, "2001:db8::1", true, 4120},
        {"https://[::1]", true, "::1", true, 0},
        {"https://host?q=1:2", true, "host", false, 0},
        {"https://[::1:4120/", false, "", false, 0},
        {"https://[::1]x/", false, "", false, 0},
        {"https://host:0/", false, "", false, 0},
        {"https://host:65536/", false, "", false, 0},
        {"https://host:4a/", false, "", false, 0},
        {"https://host:/", false, "", false, 0},
        {"https://:4120/", false, "", false, 0},
        {"", false, "", false, 0},
    };
    for (const auto& c : cases) {
        wxString host = "stale";
        bool ipv6 = !c.ipv6;
        int port = -1;
        EXPECT_EQ(QvaCore::CHTTP::SplitURL(c.url, host, ipv6, port), c.ok) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        if (c.ok) {
            EXPECT_EQ(ipv6, c.ipv6) << c.url;
        }
        EXPECT_EQ(port, c.port) << c.url;
    }
}

TEST(http, url_encode_round_trips_through_the_agents_query_decoding)
{
    struct Case
    {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"qvm_proxy://proxy:3128/", "qvm_proxy%3A%2F%2Fproxy%3A3128%2F"},
        {"user:p&w=1 +%", "user%3Ap%26w%3D1%20%2B%25"},
        {"::1", "%3A%3A1"},
        {"K\xc3\xb6ln", "K%C3%B6ln"},
        {"", ""},
    };
    for (const auto& c : cases) {
        wxString text = wxString::FromUTF8(c.text);
        EXPECT_EQ(c.encoded, QvaCore::URLEncode(text)) << c.text;
        // The agent splits the query at '&' and '=' before it decodes.
        EXPECT_EQ(wxString::npos, QvaCore::URLEncode(text).find_first_of("&=?#/ "));
        EXPECT_EQ(text, wxURI::Unescape(QvaCore::URLEncode(text))) << c.text;
    }
}
