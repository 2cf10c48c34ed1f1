// Wildcard patterns and base directories: the translation table, the
// translated expressions at work on sample paths, and the split of base
// directories into search base and wild tail with their events.
#include "IntegrityFixture.h"

#include <wx/regex.h>

#include <cstdlib>

using namespace integritytest;

namespace {

wxString Regex(const char* pattern, bool searchBase = false)
{
    ZRAgent::CSystemIntegrityThread t;
    return t.PatternToRegEx(wxString::FromUTF8(pattern), wxPATH_UNIX, searchBase, true);
}

bool Matches(const wxString& regex, const char* path)
{
    wxRegEx re(regex, wxRE_EXTENDED | wxRE_NOSUB);
    EXPECT_TRUE(re.IsValid()) << regex;
    return re.Matches(wxString::FromUTF8(path));
}

} // namespace

TEST(integrityPatterns, translationTable)
{
    struct Row {
        const char* pattern;
        const char* regex;
    } const rows[] = {
        {"*.log", "^([^/]*)\\.log$"},
        {"**/*.log", "^([^/]*/)*([^/]*)\\.log$"},
        {"etc/*.conf", "^etc/([^/]*)\\.conf$"},
        {"/etc/passwd", "^etc/passwd$"},
        {"a//b", "^a/b$"},
        {"a/b/", "^a/b/$"},
        {"a/**", "^a(/.*)*$"},
        {"a/**/*", "^a(/.*)*$"},
        {"a/**/", "^a([^/]*/)+$"},
        {"a/**/*/", "^a([^/]*/)+$"},
        {"a/**/b", "^a/([^/]*/)*b$"},
        {"**/**/x", "^([^/]*/)*x$"},
        {"a/*/**", "^a/.*$"},
        {"x*/**", "^x.*$"},
        {"/**", "^([^/]*/)*$"},
        {"lib?.so", "^lib([^/]{1})\\.so$"},
        {"a.b+c", "^a\\.b+c$"},
        {"a[1]", "^a\\[1\\]$"},
        {"$HOME", "^\\$HOME$"},
        {"(x){y}^", "^\\(x\\)\\{y\\}\\^$"},
        {"a\\*b", "^a\\*b$"},
        {"a\\", "^a$"},
        {"", "^$"},
        {"/", "^$"},
        {"**", ".*"},
        {"**/*", ".*"},
        {"*/**", ".*"},
        {"**/", "^([^/]*/)*$"},
        {"./..", "^\\./\\.\\.$"},
        // A bar stays an operator, inside one anchored group.
        {"a|b", "^(a|b)$"},
        {"*.log|*.txt", "^(([^/]*)\\.log|([^/]*)\\.txt)$"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Regex(row.pattern), wxString::FromUTF8(row.regex)) << row.pattern;
    ZRAgent::CSystemIntegrityThread t;
    EXPECT_EQ(t.PatternToRegEx("*.log", wxPATH_UNIX, false, false), "");
    EXPECT_EQ(Regex("/var/log/app*", true), "^/var/log/app([^/]*)(/.+)?$");
    EXPECT_EQ(Regex("/opt/*", true), "^/opt/([^/]*)(/.+)?$");
    EXPECT_EQ(Regex("/*", true), "^/([^/]*)(/.+)?$");
}

TEST(integrityPatterns, expressionsMatchWhatThePatternsSay)
{
    struct Row {
        const char* pattern;
        const char* path;
        bool matches;
    } const rows[] = {
        {"*.log", "x.log", true},         {"*.log", "d/x.log", false},    {"*.log", "xlog", false},
        {"**/*.log", "a/b/x.log", true},  {"**/*.log", "x.log", true},     {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},      {"a/**/b", "a/x/yb", false},     {"lib?.so", "libc.so", true},
        {"lib?.so", "libcc.so", false},   {"lib?.so", "lib/.so", false},   {"a\\*b", "a*b", true},
        {"a\\*b", "axb", false},          {"a|b", "a", true},              {"a|b", "b", true},
        {"a|b", "ab", false},             {"a|b", "xb", false},            {"a|b", "ax", false},
        {"a/**", "a/x/y", true},          {"a/**", "ab", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Matches(Regex(row.pattern), row.path), row.matches) << row.pattern << " on " << row.path;
    EXPECT_TRUE(Matches(Regex("/var/log/app*", true), "/var/log/app1"));
    EXPECT_TRUE(Matches(Regex("/var/log/app*", true), "/var/log/app1/sub/dir"));
    EXPECT_FALSE(Matches(Regex("/var/log/app*", true), "/var/log/other"));
}

class integritySearchBase : public IntegrityTest {
protected:
    struct Result {
        bool ok;
        wxString directory, searchBase, regex;
        bool hasRegex;
    };
    Result Populate(const char* baseDir, bool report = true)
    {
        ZRAgent::CSystemIntegrityThread t;
        ZRRpc::CIntegrityRule rule;
        rule.SetAttributeInt("id", 7);
        rule.SetAttribute("name", "web|rule");
        ZRRpc::CSqlDirectoryEntitySet set;
        Result r;
        r.ok = t.PopulateSearchBaseInfo(rule, wxString::FromUTF8(baseDir), true, report, set,
                                        &ZRRpc::CSqlDirectoryEntitySet::SetDirectory,
                                        &ZRRpc::CSqlDirectoryEntitySet::SetDirectorySearchBase,
                                        &ZRRpc::CSqlDirectoryEntitySet::SetDirectoryRegEx);
        r.directory = set.GetAttribute("directory");
        r.searchBase = set.GetAttribute("directorySearchBase");
        r.hasRegex = set.HasAttribute("directoryRegEx");
        r.regex = set.GetAttribute("directoryRegEx");
        problems = ControllerAccess::ProblemsReported(t);
        return r;
    }
    bool problems = false;
};

TEST_F(integritySearchBase, baseDirectories)
{
    setenv("QVA_IT_HOME", "/export/home/u", 1);
    setenv("QVA_IT_LOOP", "${env.QVA_IT_LOOP}", 1);
    unsetenv("QVA_IT_UNSET");
    struct Row {
        const char* base;
        bool ok;
        const char* searchBase;
        const char* regex; // null: none written
        const char* event; // null: none
    } const rows[] = {
        {"/var/log/app*", true, "/var/log", "^/var/log/app([^/]*)(/.+)?$", nullptr},
        {"/opt/*", true, "/opt", "^/opt/([^/]*)(/.+)?$", nullptr},
        {"/*", true, "/", "^/([^/]*)(/.+)?$", nullptr},
        {"/etc", true, "/etc", nullptr, nullptr},
        {"/", true, "/", nullptr, nullptr},
        {"/usr/./lib/../bin", true, "/usr/bin", nullptr, nullptr},
        {"/usr//lib/", true, "/usr/lib", nullptr, nullptr},
        {"${env.QVA_IT_HOME}/.ssh", true, "/export/home/u/.ssh", nullptr, nullptr},
        {"${HOME}/x", true, "/x", nullptr, nullptr},
        // An escaped wildcard is no wildcard; the walk opens the plain name.
        {"/a\\*b/c", true, "/a*b/c", nullptr, nullptr},
        {"${env.QVA_IT_UNSET}/x", false, "", nullptr, "8003|7|web/rule|QVA_IT_UNSET"},
        {"relative/dir", false, "", nullptr, "8004|7|web/rule|relative/dir"},
        {"", false, "", nullptr, "8004|7|web/rule| "},
        {"/..", false, "", nullptr, "8004|7|web/rule|/.."},
        {"/home/*/.ssh", false, "", nullptr, "8004|7|web/rule|/home/*/.ssh"},
        {"/a|b/${x}", true, "/a|b", nullptr, nullptr},
        // A variable that expands to itself stops after 32 passes and
        // leaves a reference that is no absolute path.
        {"${env.QVA_IT_LOOP}", false, "", nullptr, "8004|7|web/rule|$\xc2\xa0{env.QVA_IT_LOOP}"},
    };
    for (const Row& row : rows) {
        log->Clear();
        const Result r = Populate(row.base);
        EXPECT_EQ(r.ok, row.ok) << row.base;
        EXPECT_EQ(r.directory, wxString::FromUTF8(row.base)) << row.base;
        EXPECT_EQ(r.searchBase, wxString::FromUTF8(row.searchBase)) << row.base;
        EXPECT_EQ(r.hasRegex, row.regex != nullptr) << row.base;
        if (row.regex) {
            EXPECT_EQ(r.regex, wxString::FromUTF8(row.regex)) << row.base;
        }
        EXPECT_EQ(problems, row.event != nullptr) << row.base;
        if (row.event) {
            EXPECT_TRUE(log->Contains(row.event)) << row.base << ": " << Joined(log->Messages());
        }
    }
    // Without the report flag the same failures are silent.
    log->Clear();
    EXPECT_FALSE(Populate("relative/dir", false).ok);
    EXPECT_FALSE(Populate("${env.QVA_IT_UNSET}", false).ok);
    EXPECT_FALSE(problems);
    EXPECT_TRUE(log->Messages().empty()) << Joined(log->Messages());
    setenv("QVA_IT_HOME", "/other", 1);
    EXPECT_EQ(Populate("${env.QVA_IT_HOME}/.ssh").searchBase, "/other/.ssh");
}
