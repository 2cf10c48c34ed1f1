// Block pages and redirects: the page for a fixture, the risk bands, long
// URIs, HTML-special characters from the request and the rating link, and
// the redirect with its parameters.
#include <gtest/gtest.h>

extern "C" {
#include "urep.h"
#include "zr_os.h"
}

#include <string>

namespace {

struct Fixture {
    std::string host = "www.example.com", uri = "/index.html", link = "https://rate.example/c?id=1";
    uint32_t rating = 40, locale = 0;
};

std::string reply(const Fixture &f)
{
    urep_conn u{};
    u.uc_host = const_cast<char *>(f.host.c_str());
    u.uc_host_len = static_cast<uint32_t>(f.host.size());
    u.uc_uri = const_cast<char *>(f.uri.c_str());
    u.uc_uri_len = static_cast<uint32_t>(f.uri.size());
    u.uc_link = const_cast<char *>(f.link.c_str());
    u.uc_rating = f.rating;
    u.uc_locale = f.locale;
    uint32_t len = 0;
    char *r = urep_build_reply(&u, &len);
    EXPECT_NE(r, nullptr);
    std::string out(r, len);
    zr_free(r);
    return out;
}

std::string body_of(const std::string &r) { return r.substr(r.find("\r\n\r\n") + 4); }

// The Content-Length of a reply equals its body's length, in at least four digits.
void expect_length_right(const std::string &r)
{
    const std::string key = "Content-Length: ";
    size_t at = r.find(key);
    ASSERT_NE(at, std::string::npos);
    const std::string digits = r.substr(at + key.size(), r.find("\r\n", at) - at - key.size());
    EXPECT_GE(digits.size(), 4u);
    EXPECT_EQ(std::stoul(digits), body_of(r).size());
}

TEST(UrepPage, EnglishPageForAFixture)
{
    const std::string r = reply(Fixture());
    expect_length_right(r);
    EXPECT_EQ(r.find("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: Close\r\n"
                     "Content-Length: "),
              0u);
    const std::string b = body_of(r);
    EXPECT_EQ(b.find("<html>\n<head>\n<title>Page Blocked</title>\n"), 0u);
    EXPECT_NE(b.find("<h3>URL: www.example.com/index.html</h3>\n<h3>Risk Level: Dangerous</h3>\n"), std::string::npos);
    EXPECT_NE(b.find("<li><a href=\"https://rate.example/c?id=1\">Contest this rating</a></li>\n"), std::string::npos);
    EXPECT_NE(b.find("Blocked by SiteRating, Veltrane Qorvane Agent 9.0.0.3500</div>\n<br/>\n</body>\n</html>\n\n"),
              std::string::npos);
    EXPECT_EQ(b.find('@'), std::string::npos) << "every placeholder filled";
}

TEST(UrepPage, RiskBands)
{
    const struct {
        uint32_t rating;
        const char *page, *risk;
    } cases[] = {
        {81, "Risk Level: Safe", "safe"},
        {71, "Risk Level: Untested", "untested"},
        {70, "Risk Level: Suspicious", "suspicious"},
        {80, "Risk Level: Suspicious", "suspicious"},
        {65, "Risk Level: Highly Suspicious", "highlySuspicious"},
        {1, "Risk Level: Dangerous", "dangerous"},
        {0, "Reason: Blocked By Administrator", "adminBlocked"},
        {static_cast<uint32_t>(-5), "Reason: Blocked By Administrator", "adminBlocked"},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.rating = c.rating;
        EXPECT_NE(reply(f).find(std::string("<h3>") + c.page + "</h3>"), std::string::npos) << c.rating;
        f.link = "!http://x/y";
        EXPECT_NE(reply(f).find(std::string("&risk=") + c.risk + "&"), std::string::npos) << c.rating;
    }
}

TEST(UrepPage, WhatTheRequestAndTheRatingBringIsDefused)
{
    Fixture f;
    f.uri = std::string(150, 'a') + std::string("<x>") + std::string(147, 'b');
    f.host = "h\"<&'>";
    f.link = "http://r/?a=1&b=\"2\"<s>";
    const std::string b = body_of(reply(f));
    EXPECT_NE(b.find("URL: h....." + std::string(128, 'a') + "..." + std::string(128, 'b') + "</h3>"), std::string::npos)
        << "300 bytes: the first and last 128";
    EXPECT_NE(b.find("href=\"http://r/?a=1&amp;b=&quot;2&quot;&lt;s&gt;\""), std::string::npos);

    f.uri = "/<script>\"'&";
    EXPECT_NE(body_of(reply(f)).find("URL: h...../.script....</h3>"), std::string::npos);

    // The longest host and link the state can hold.
    f.host = std::string(UREP_HOST_MAX, 'h');
    f.link = std::string(UREP_LINK_MAX, '&');
    f.uri = std::string(5000, 'u');
    expect_length_right(reply(f));
}

TEST(UrepRedirect, LocationWithItsParameters)
{
    Fixture f;
    f.link = "!http://x/y";
    f.rating = 55;
    f.locale = 4;
    const std::string r = reply(f);
    EXPECT_EQ(r, "HTTP/1.1 307 Temporary Redirect\r\nContent-Type: text/html; charset=utf-8\r\n"
                 "Location: http://x/y?score=55&risk=highlySuspicious&lang=fr-fr&version=9.0.0.3500\r\n"
                 "Connection: Close\r\nContent-Length: 0013\r\n\r\nUREP Redirect");

    f.link = "!http://x/y\r\nSet-Cookie: a=b\n";
    const std::string split = reply(f);
    EXPECT_NE(split.find("Location: http://x/ySet-Cookie: a=b?score="), std::string::npos)
        << "no line of its own: " << split;
    expect_length_right(split);
}

TEST(UrepPage, EveryLocaleFillsItsPlaceholdersInOrder)
{
    for (uint32_t l = 0; l < UREP_LOCALES; l++) {
        Fixture f;
        f.locale = l;
        const std::string r = reply(f);
        expect_length_right(r);
        const std::string b = body_of(r);
        size_t url = b.find("www.example.com/index.html"), link = b.find("https://rate.example/c?id=1"),
               version = b.find("9.0.0.3500");
        EXPECT_LT(url, link) << qva_urep_loctab[l].code;
        EXPECT_LT(link, version) << qva_urep_loctab[l].code;
        EXPECT_NE(version, std::string::npos);
        EXPECT_EQ(b.find('@'), std::string::npos) << qva_urep_loctab[l].code;
    }
}

} // namespace
