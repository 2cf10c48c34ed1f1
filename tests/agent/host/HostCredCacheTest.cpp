// The name cache: lifetime and negative caching, the bound and the cull,
// with an injected tick and a counting resolver.
#include "HostCredCache.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct Fixture {
    uint32_t now = 1000;
    std::map<std::string, int> resolved; // resolutions per id
    std::map<std::string, std::string> known{{"0", "root"}, {"1", "daemon"}};

    ZRAgent::CHostCredCache Make(uint64_t largest)
    {
        return ZRAgent::CHostCredCache(
            largest,
            [this](const wxString&, const wxString& id, wxString& name) {
                std::string key(id.utf8_str());
                resolved[key]++;
                auto k = known.find(key);
                if (k == known.end()) {
                    name = "left-over"; // a failing resolver may leave text behind
                    return false;
                }
                name = wxString::FromUTF8(k->second.c_str());
                return true;
            },
            900000, [this] { return now; });
    }
};

TEST(HostCredCache, NamesAndFailuresAreResolvedOncePerLifetime)
{
    Fixture f;
    ZRAgent::CHostCredCache cache = f.Make(256);
    struct Step {
        uint32_t advance;
        const char* id;
        bool found;
        const char* name;
        int resolutions;
    } steps[] = {
        {0, "0", true, "root", 1},
        {10, "0", true, "root", 1},
        {0, "77", false, "", 1},
        {900000, "77", false, "", 1}, // age 900,000: still the cached failure
        {1, "77", false, "", 2},      // age 900,001: resolved again
        {0, "0", true, "root", 2},    // "0" had expired too
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.id);
        f.now += s.advance;
        wxString name = "stale";
        EXPECT_EQ(cache.LookupId("", s.id, name), s.found);
        EXPECT_EQ(std::string(name.utf8_str()), s.name);
        EXPECT_EQ(f.resolved[s.id], s.resolutions);
    }
}

TEST(HostCredCache, TheEntryAboveTheBoundEvictsTheOldest)
{
    Fixture f;
    ZRAgent::CHostCredCache cache = f.Make(256);
    wxString name;
    for (int i = 0; i < 257; i++) {
        f.now++;
        cache.LookupId("", wxString::Format("%d", 1000 + i), name);
    }
    EXPECT_EQ(cache.Size(), 256u);
    f.resolved.clear();
    cache.LookupId("", "1000", name); // the first one went
    EXPECT_EQ(f.resolved["1000"], 1);
    cache.LookupId("", "1256", name); // the newest stayed
    EXPECT_EQ(f.resolved["1256"], 0);
}

TEST(HostCredCache, EntriesOfAgeZeroAreNeverEvicted)
{
    Fixture f;
    ZRAgent::CHostCredCache cache = f.Make(4);
    wxString name;
    for (int i = 0; i < 6; i++)
        cache.LookupId("", wxString::Format("%d", i), name);
    EXPECT_EQ(cache.Size(), 6u) << "all looked up in the same millisecond";
    f.now += 1;
    cache.Cull();
    EXPECT_EQ(cache.Size(), 4u) << "a later cull brings it to its bound";
}

TEST(HostCredCache, CullRemovesExpiredEntriesAndClearEmpties)
{
    Fixture f;
    ZRAgent::CHostCredCache cache = f.Make(64);
    wxString name;
    cache.LookupId("", "0", name);
    f.now += 500000;
    cache.LookupId("", "1", name);
    f.now += 400001; // "0" is 900,001 old, "1" 400,001
    cache.Cull();
    EXPECT_EQ(cache.Size(), 1u);
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_TRUE(cache.LookupId("", "1", name)) << "a new map after Clear";
    EXPECT_EQ(f.resolved["1"], 2);
}

} // namespace
