// URL rating: which header is Host, which host is the rating server, the
// locale of an Accept-Language value, and the answers of command 111 that
// configure rather than rate.
#include "packet_fixture.h"

extern "C" {
#include "urep.h"
#include "zr_errors.h"
}

#include <string>

namespace {

int match(const std::string &s) { return urep_match_locale(s.data(), static_cast<uint32_t>(s.size())); }

TEST(UrepHeaders, WholeNameInAnyCase)
{
    const struct {
        const char *name;
        bool host, lang;
    } cases[] = {
        {"Host", true, false},      {"hOsT", true, false},  {"HOST", true, false},
        {"X-Host", false, false},   {"Hostname", false, false}, {"Hos", false, false},
        {"Accept-Language", false, true}, {"accept-language", false, true},
        {"Accept-Languages", false, false}, {"", false, false},
    };
    for (const auto &c : cases) {
        const uint32_t n = static_cast<uint32_t>(strlen(c.name));
        EXPECT_EQ(urep_header_is(reinterpret_cast<const uint8_t *>(c.name), n, "Host") != 0, c.host) << c.name;
        EXPECT_EQ(urep_header_is(reinterpret_cast<const uint8_t *>(c.name), n, "Accept-Language") != 0, c.lang)
            << c.name;
    }
}

TEST(UrepLocales, LanguageThenRegion)
{
    EXPECT_EQ(match("en-us"), 0);
    EXPECT_EQ(match("fr-ca"), 4) << "the language's row";
    EXPECT_EQ(match("zh-tw"), 9);
    EXPECT_EQ(match("zh-cn"), 2) << "an exact row wins at once";
    EXPECT_EQ(match("zh"), 9) << "the language alone: the last row of it";
    EXPECT_EQ(match("de"), 3);
    EXPECT_EQ(match("xx-yy"), -1);
    EXPECT_EQ(match("f"), -1);
    EXPECT_STREQ(qva_urep_loctab[10].code, nullptr);
}

class UrepAnswers : public PacketDriver {
protected:
    // A command 111 record.
    int rate(uint32_t id, uint32_t rating, uint8_t flags, const std::string &text, uint32_t len = UREP_RATE_SIZE)
    {
        uint8_t rec[UREP_RATE_SIZE + 8] = {};
        memcpy(rec, &id, 4);
        memcpy(rec + 4, &rating, 4);
        rec[8] = flags;
        memcpy(rec + 9, text.data(), std::min<size_t>(text.size(), 131));
        return qva_ioc_rate_urep(dom_, rec, len, ZR_COPY_KERNEL);
    }
};

TEST_F(UrepAnswers, ConfiguringAndRefusing)
{
    ASSERT_EQ(load_default(), 0);
    EXPECT_EQ(rate(0, 0, 0, "rate.example"), 0);
    const struct {
        const char *host;
        bool server;
    } hosts[] = {
        {"rate.example", true},        {"RATE.Example", true},  {"rate.example:8080", true},
        {"rate.example.attacker.example", false}, {"rate.examplex", false}, {"rate.exampl", false},
        {"other.example", false},
    };
    for (const auto &h : hosts)
        EXPECT_EQ(urep_is_rating_server(h.host, static_cast<uint32_t>(strlen(h.host))) != 0, h.server) << h.host;

    EXPECT_EQ(rate(0, 0, UREP_RATE_F_LOCALE, "ja-jp"), 0);
    EXPECT_EQ(urep_default_locale(), 1u);
    EXPECT_EQ(rate(0, 0, UREP_RATE_F_LOCALE, "xx-yy"), 0);
    EXPECT_EQ(urep_default_locale(), 1u) << "an unknown locale keeps the default";
    EXPECT_EQ(urep_is_rating_server("rate.example", 12), 1) << "a locale does not touch the server";
    EXPECT_EQ(rate(0, 0, UREP_RATE_F_LOCALE, "en-us"), 0);

    EXPECT_EQ(rate(7, 50, UREP_RATE_F_BLOCK, "http://x/", UREP_RATE_SIZE - 1), ZR_ERR_INVAL) << "short";
    EXPECT_EQ(qva_ioc_rate_urep(dom_, nullptr, UREP_RATE_SIZE, ZR_COPY_KERNEL), ZR_ERR_INVAL);
    EXPECT_EQ(rate(7, 50, UREP_RATE_F_BLOCK, "http://x/"), ZR_ERR_INVAL) << "no such request";
    EXPECT_EQ(rate(7, 90, 0, ""), ZR_ERR_INVAL);
    EXPECT_EQ(rate(0, 0, 0, ""), 0);
    EXPECT_EQ(urep_is_rating_server("rate.example", 12), 0) << "an empty text clears the server";
}

TEST_F(UrepAnswers, NobodyAskedYet)
{
    zr_time now{1700000000, 0};
    EXPECT_EQ(noone_listening(&now), 1) << "not started";
    ASSERT_EQ(load_default(), 0);
    EXPECT_EQ(noone_listening(&now), 1) << "no command 110 yet";
}

} // namespace
