// The key matcher's include/exclude rules: one element matches when one of
// its patterns and all of its features do; a set takes a key that an
// include matches (every key without includes) and no exclude matches.
#include "IntegrityKeyMatch.h"
#include "PathKeyMatch.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A matcher that knows one feature: "executable" holds for keys ending
// in ".sh".
class FeatureMatcher : public ZRRpc::CSystemIntegrityKeyMatch
{
public:
    bool EntityMatchesFeature(const wxString& key, const ZRRpc::CIncludeExcludeFeature& f) const override
    {
        return f.GetAttribute("name") == "executable" && (f.GetAttribute("value") == "true") == key.EndsWith(".sh");
    }
};

struct Element
{
    int id;
    bool exclude;
    const char* pattern;  // null: none
    const char* regex;    // null: the pattern's own wildcards
    int caseSensitive;
    const char* feature;  // null: none; else the value of "executable"
};

void Build(const std::vector<Element>& elements, ZRRpc::PatternList& patterns, ZRRpc::FeatureList& features)
{
    for (const Element& e : elements) {
        if (e.pattern) {
            patterns.emplace_back(new ZRRpc::CIncludeExcludePattern);
            patterns.back()->SetAttributeInt("includeExcludeId", e.id);
            patterns.back()->SetAttributeInt("exclude", e.exclude ? 1 : 0);
            patterns.back()->SetAttribute("pattern", e.pattern);
            if (e.regex)
                patterns.back()->SetAttribute("regExPattern", e.regex);
            patterns.back()->SetAttributeInt("caseSensitive", e.caseSensitive);
        }
        if (e.feature) {
            features.emplace_back(new ZRRpc::CIncludeExcludeFeature);
            features.back()->SetAttributeInt("includeExcludeId", e.id);
            features.back()->SetAttributeInt("exclude", e.exclude ? 1 : 0);
            features.back()->SetAttribute("name", "executable");
            features.back()->SetAttribute("value", e.feature);
        }
    }
}

} // namespace

TEST(integrityKeyMatch, includeExcludeTruthTable)
{
    struct Row {
        const char* name;
        std::vector<Element> elements;
        const char* key;
        bool accepted;
    } const rows[] = {
        {"no elements", {}, "a.txt", true},
        {"include hit", {{1, false, "*.txt", "^([^/]*)\\.txt$", 1, nullptr}}, "a.txt", true},
        {"include miss", {{1, false, "*.txt", "^([^/]*)\\.txt$", 1, nullptr}}, "a.log", false},
        {"exclude only, hit", {{1, true, "*.txt", "^([^/]*)\\.txt$", 1, nullptr}}, "a.txt", false},
        {"exclude only, miss", {{1, true, "*.txt", "^([^/]*)\\.txt$", 1, nullptr}}, "a.log", true},
        {"exclude wins", {{1, false, "*", "^([^/]*)$", 1, nullptr}, {2, true, "a*", "^a([^/]*)$", 1, nullptr}}, "ab", false},
        {"either include", {{1, false, "x", "^x$", 1, nullptr}, {2, false, "y", "^y$", 1, nullptr}}, "y", true},
        {"case-sensitive miss", {{1, false, "*.TXT", "^([^/]*)\\.TXT$", 1, nullptr}}, "a.txt", false},
        {"case-insensitive hit", {{1, false, "*.txt", "^([^/]*)\\.TXT$", 0, nullptr}}, "a.txt", true},
        {"type default is case-sensitive", {{1, false, "*.txt", "^([^/]*)\\.TXT$", 2, nullptr}}, "a.txt", false},
        {"plain wildcard, no regex", {{1, false, "adm*", nullptr, 1, nullptr}}, "admin", true},
        {"plain wildcard, case-insensitive", {{1, false, "ADM?N", nullptr, 0, nullptr}}, "admin", true},
        {"plain wildcard miss", {{1, false, "adm*", nullptr, 1, nullptr}}, "root", false},
        {"feature alone holds", {{1, false, nullptr, nullptr, 1, "true"}}, "run.sh", true},
        {"feature alone fails", {{1, false, nullptr, nullptr, 1, "true"}}, "run.txt", false},
        {"pattern and feature both", {{1, false, "r*", "^r([^/]*)$", 1, "true"}}, "run.sh", true},
        {"pattern holds, feature fails", {{1, false, "r*", "^r([^/]*)$", 1, "true"}}, "run.txt", false},
        {"excluded by feature", {{1, true, nullptr, nullptr, 1, "true"}}, "run.sh", false},
        {"not executable excluded", {{1, true, nullptr, nullptr, 1, "false"}}, "run.txt", false},
    };
    FeatureMatcher matcher;
    for (const Row& row : rows) {
        ZRRpc::PatternList patterns;
        ZRRpc::FeatureList features;
        Build(row.elements, patterns, features);
        EXPECT_EQ(matcher.EntityMatches(row.key, row.key, features, patterns), row.accepted) << row.name;
    }
    // The base matcher knows no feature: an include by feature takes nothing.
    ZRRpc::PatternList patterns;
    ZRRpc::FeatureList features;
    Build({{1, false, nullptr, nullptr, 1, "true"}}, patterns, features);
    EXPECT_FALSE(ZRRpc::CSystemIntegrityKeyMatch().EntityMatches("run.sh", "run.sh", features, patterns));
    EXPECT_EQ(ZRRpc::CSystemIntegrityKeyMatch::GetUniqueIncludeExcludeIds(features, patterns), (QvaCore::Int64Set{1}));
}

TEST(integrityKeyMatch, relativeNamesAndKeyOrder)
{
    ZRRpc::CSystemIntegrityKeyMatch m;
    EXPECT_EQ(m.GetRelativeName("/etc", "/etc/ssh/sshd_config"), "ssh/sshd_config");
    EXPECT_EQ(m.GetRelativeName("/etc/", "/etc/passwd"), "passwd");
    EXPECT_EQ(m.GetRelativeName("/", "/etc/passwd"), "etc/passwd");
    EXPECT_EQ(m.GetRelativeName("/etc", "/etcetera/x"), "/etcetera/x");
    EXPECT_LT(m.CompareKeys("a", "b"), 0);
    EXPECT_LT(m.CompareKeys("B", "a"), 0); // case-sensitive: upper case first
    EXPECT_GT(ZRRpc::CSystemIntegrityKeyMatch::CompareStringsCaseInsensitive("B", "a"), 0);
    EXPECT_EQ(ZRRpc::CSystemIntegrityKeyMatch::CompareStringsCaseInsensitive("Ab", "aB"), 0);
}

// Paths sort in walk order: "-" and "." sort below "/" as characters, yet
// everything below "/t/b" comes before its sibling "/t/b-c"; "_" sorts
// above "/" and is the control.
TEST(integrityPathKeyMatch, keysSortInWalkOrder)
{
    const std::vector<wxString> walk{"/t",       "/t/b",   "/t/b/c", "/t/b/c/d", "/t/b/z",
                                     "/t/b-c",   "/t/b-c/x", "/t/b.d", "/t/b_c",   "/t/b_c/y"};
    const ZRRpc::CDirectoryIntegrityKeyMatch dirs;
    const ZRRpc::CFileIntegrityKeyMatch files(nullptr);
    for (const ZRRpc::CSystemIntegrityKeyMatch* m : {static_cast<const ZRRpc::CSystemIntegrityKeyMatch*>(&dirs),
                                                     static_cast<const ZRRpc::CSystemIntegrityKeyMatch*>(&files)}) {
        EXPECT_TRUE(m->EntityKeysAreCaseSensitive());
        std::vector<wxString> keys(walk.rbegin(), walk.rend());
        std::sort(keys.begin(), keys.end(), [m](const wxString& a, const wxString& b) { return m->CompareKeys(a, b) < 0; });
        EXPECT_EQ(keys, walk);
        for (const wxString& k : walk)
            EXPECT_EQ(m->CompareKeys(k, k), 0) << k;
        EXPECT_LT(m->CompareKeys("/t/b", "/t/b/"), 0);
        EXPECT_LT(m->CompareKeys("/t/B", "/t/a"), 0);
    }
    EXPECT_FALSE(ZRRpc::CDirectoryIntegrityKeyMatch(wxPATH_DOS).EntityKeysAreCaseSensitive());
    EXPECT_EQ(ZRRpc::CDirectoryIntegrityKeyMatch(wxPATH_DOS).CompareKeys("/T/b", "/t/B"), 0);
}

namespace {

// The executable test of the file matcher: "x" files are executable; it
// notes the descriptor it was given.
int g_lastFd = -2;
bool IsExecutableForTest(const wxString& path, int fd)
{
    g_lastFd = fd;
    return path.EndsWith("x");
}

} // namespace

TEST(integrityPathKeyMatch, executableFeatureGetsTheFilesDescriptor)
{
    struct Row {
        const char* feature;
        bool exclude;
        const char* key;
        int fd;
        bool accepted;
    } const rows[] = {
        {"true", false, "/bin/x", 7, true},   {"true", false, "/bin/y", 7, false},
        {"FALSE", false, "/bin/y", -1, true}, {"true", true, "/bin/x", 3, false},
        {"true", true, "/bin/y", 3, true},
    };
    const ZRRpc::CFileIntegrityKeyMatch m(&IsExecutableForTest);
    for (const Row& row : rows) {
        ZRRpc::PatternList patterns;
        ZRRpc::FeatureList features;
        Build({{1, row.exclude, nullptr, nullptr, 1, row.feature}}, patterns, features);
        g_lastFd = -2;
        EXPECT_EQ(m.EntityMatches(row.key, row.key, row.fd, features, patterns), row.accepted) << row.key;
        EXPECT_EQ(g_lastFd, row.fd) << row.key;
    }
    // Without a descriptor the test gets -1; another feature name never holds.
    ZRRpc::PatternList patterns;
    ZRRpc::FeatureList features;
    Build({{1, false, nullptr, nullptr, 1, "true"}}, patterns, features);
    EXPECT_TRUE(m.EntityMatches("/bin/x", "x", features, patterns));
    EXPECT_EQ(g_lastFd, -1);
    features.back()->SetAttribute("name", "setuid");
    EXPECT_FALSE(m.EntityMatches("/bin/x", "x", 5, features, patterns));
    EXPECT_FALSE(ZRRpc::CFileIntegrityKeyMatch(nullptr).EntityMatchesFeature("/bin/x", *features.back()));
}
