// Rule reader, rule tree and the rule walk of the analysis.
#include <gtest/gtest.h>

#include <functional>

#include "../lq_case_name.h"
#include "lq_test_host.h"

namespace {

const char *kSshd = R"(
<decoder name="sshd"><program_name>^sshd$</program_name></decoder>
<decoder name="sshd-failed"><parent>sshd</parent><prematch>^Failed \S+ </prematch>
  <regex offset="after_prematch">^for (\S+) from (\S+) port (\d+)</regex>
  <order>user, srcip, srcport</order></decoder>
<decoder name="lequar-alert"><prematch>^Alert Level: </prematch>
  <plugin_decoder>LequarAlert_Decoder</plugin_decoder></decoder>
)";

const char *kAnchor = R"(<group name="syslog,"><rule id="1" level="0"><category>syslog</category>
<description>anchor</description></rule></group>
)";

// Starts an engine with the sshd decoders and the anchor rule plus rules.
// Returns false when the start failed (fatal), with the messages kept.
bool start(lqt::Host &h, const std::string &rules)
{
    h.write_files(kSshd, std::string(kAnchor) + rules);
    try {
        h.start();
    } catch (const lqt::Fatal &f) {
        h.errors.push_back(f.what());
        return false;
    }
    return true;
}

RuleInfo *find_rule(RuleNode *n, int id)
{
    for (; n; n = n->next) {
        if (n->ruleinfo->id == id)
            return n->ruleinfo;
        if (RuleInfo *r = find_rule(n->child, id))
            return r;
    }
    return nullptr;
}

// Ids of the rules directly below every node holding rule id.
std::vector<int> children_of(RuleNode *n, int id)
{
    std::vector<int> out;
    std::function<void(RuleNode *)> walk = [&](RuleNode *l) {
        for (; l; l = l->next) {
            if (l->ruleinfo->id == id)
                for (RuleNode *c = l->child; c; c = c->next)
                    out.push_back(c->ruleinfo->id);
            walk(l->child);
        }
    };
    walk(n);
    return out;
}

std::string group(const std::string &rules) { return "<group name=\"t,\">" + rules + "</group>"; }

struct ReadCase {
    const char *name;
    std::string rules;
    bool ok;
    const char *message;
};

const std::string kLong(1500, 'q');

const std::vector<ReadCase> kRead = {
    {"plain", group("<rule id=\"100\" level=\"3\"><match>x</match></rule>"), true, nullptr},
    {"frequency_without_if_matched",
     group("<rule id=\"100\" level=\"3\" frequency=\"4\"><match>x</match></rule>"), false,
     "Invalid use of frequency/context options. Missing if_matched on rule '100'."},
    {"check_if_ignored_data_only",
     group("<rule id=\"100\" level=\"3\"><match>x</match>"
           "<check_if_ignored>data</check_if_ignored></rule>"),
     false, "Wrong check_if_ignored option: 'data'"},
    {"group_without_name", "<group><rule id=\"100\" level=\"3\"><match>x</match></rule></group>",
     false, "Only the group name is allowed"},
    {"root_not_group", "<rules name=\"x\"><rule id=\"100\" level=\"3\"><match>x</match></rule></rules>", false,
     "Only \"group\" is allowed"},
    {"option_log_alert", group("<rule id=\"100\" level=\"3\"><options>log_alert</options></rule>"),
     true, nullptr},
    {"option_bogus", group("<rule id=\"100\" level=\"3\"><options>bogus</options></rule>"), false,
     "Invalid value for element 'options': bogus."},
    {"unknown_element", group("<rule id=\"100\" level=\"3\"><nosuch>x</nosuch></rule>"), false,
     "Invalid option 'nosuch' for rule '100'."},
    {"bad_category", group("<rule id=\"100\" level=\"3\"><category>mail</category></rule>"), false,
     "(1273)"},
    {"bad_attribute", group("<rule id=\"100\" level=\"3\" color=\"red\"><match>x</match></rule>"),
     false, "Invalid attribute \"color\""},
    {"level_not_numeric", group("<rule id=\"100\" level=\"high\"><match>x</match></rule>"), false,
     "Invalid level: high"},
    {"rule_without_option", group("<rule id=\"100\" level=\"3\"></rule>"), false,
     "without any option"},
    {"missing_parent_is_fatal",
     group("<rule id=\"100\" level=\"3\"><if_sid>777</if_sid><match>x</match></rule>"), false,
     "Signature ID '777' not found"},
    {"overwrite_not_found",
     group("<rule id=\"100\" level=\"3\" overwrite=\"yes\"><match>x</match></rule>"), false,
     "Overwrite rule '100' not found."},
    // a dropped pattern would widen the rule: refused
    {"overlong_match_refused",
     group("<rule id=\"100\" level=\"3\"><match>" + kLong + "</match><match>" + kLong +
           "</match><match>" + kLong + "</match></rule>"),
     false, "(1104)"},
    {"bad_ip", group("<rule id=\"100\" level=\"3\"><srcip>10.0.0</srcip></rule>"), false,
     "(1237)"},
    {"unknown_decoder", group("<rule id=\"100\" level=\"3\"><decoded_as>x</decoded_as></rule>"),
     false, "Invalid decoder name: 'x'."},
    {"unknown_variable", group("<rule id=\"100\" level=\"3\"><match>$nosuch</match></rule>"),
     false, "(1227)"},
};

LQ_CASE_PRINTS_NAME(ReadCase)

class Read : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Read, accepted_or_refused)
{
    const ReadCase &c = GetParam();
    lqt::Host h;
    EXPECT_EQ(start(h, c.rules), c.ok);
    if (c.message) {
        EXPECT_TRUE(h.has_error(c.message)) << c.message;
    }
    if (!c.ok) {
        EXPECT_TRUE(h.has_error("Error loading the rules") ||
                    h.has_error("not found. Invalid 'if_sid'"));
    }
}

INSTANTIATE_TEST_SUITE_P(files, Read, ::testing::ValuesIn(kRead), LqCaseName());

TEST(rules, attributes_levels_and_sets)
{
    lqt::Host h;
    ASSERT_TRUE(start(h, group(R"(
<rule id="1234567" level="12345"><match>a</match><match>b</match></rule>
<rule id="101" level="0"><match>zero</match></rule>
<rule id="102" level="150" accuracy="0"><match>acc</match></rule>
<rule id="103" level="0" accuracy="0"><match>acc0</match></rule>
<rule id="104" level="3"><match>ign</match><ignore>srcip</ignore>
  <check_if_ignored>user, data, name</check_if_ignored></rule>
<rule id="105" level="4" maxsize="10"><match>big</match></rule>
)"))) << h.errors.back();
    RuleNode *top = LQ_GetFirstRule();
    RuleInfo *r = find_rule(top, 123456);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->level, 1234);
    EXPECT_EQ(find_rule(top, 101)->level, 0);
    EXPECT_FALSE(find_rule(top, 101)->alert_opts & LQ_LOG);
    EXPECT_EQ(find_rule(top, 102)->level, 1);
    EXPECT_EQ(find_rule(top, 103)->level, 99);
    EXPECT_EQ(find_rule(top, 104)->ignore, 0x040 | 0x010);
    EXPECT_EQ(find_rule(top, 104)->ckignore, 0x800 | 0x200);
    EXPECT_TRUE(find_rule(top, 105)->alert_opts & LQ_EXTRA_INFO);
    // two match elements are one pattern "ab"
    h.line("Jan 11 10:00:01 deb12 other: xaby");
    h.line("Jan 11 10:00:01 deb12 other: a b");
    ASSERT_EQ(h.alerts.size(), 1u);
    EXPECT_EQ(h.alerts[0].rule_id, 123456);
}

TEST(rules, tree_building)
{
    lqt::Host h;
    ASSERT_TRUE(start(h, group(R"(
<rule id="100" level="5"><match>a5</match><group>authentication_failed,</group></rule>
<rule id="101" level="7"><match>a7</match></rule>
<rule id="102" level="3"><match>a3</match></rule>
<rule id="200" level="9"><if_level>5</if_level><match>lvl</match></rule>
<rule id="300" level="6"><if_group>authentication_failed</if_group><match>grp</match></rule>
<rule id="400" level="2"><if_sid>102, 101</if_sid><match>sid</match></rule>
<rule id="500" level="4" frequency="2"><if_matched_sid>102</if_matched_sid><match>corr</match></rule>
)"))) << h.errors.back();
    RuleNode *top = LQ_GetFirstRule();
    // rules without parent hang below the first top-level rule of their
    // category; if_level 5 goes below every rule of level 500 or more as
    // read, the level-0 anchor (9900) included, not below the level-3 rule
    EXPECT_EQ(children_of(top, 1), (std::vector<int>{200, 101, 100, 102}));
    EXPECT_EQ(children_of(top, 100), (std::vector<int>{200, 300}));
    EXPECT_EQ(children_of(top, 101), (std::vector<int>{200, 400}));
    EXPECT_EQ(children_of(top, 102), (std::vector<int>{500, 400}));
    // if_matched_sid: a child of that rule, searching that rule's sid list
    RuleInfo *corr = find_rule(top, 500);
    RuleInfo *parent = find_rule(top, 102);
    ASSERT_NE(parent->sid_prev_matched, nullptr);
    EXPECT_EQ(corr->sid_search, parent->sid_prev_matched);
    EXPECT_EQ(corr->event_search, &Search_LastSids);
}

TEST(rules, walk_level_zero_noalert_and_category)
{
    lqt::Host h;
    ASSERT_TRUE(start(h, "<group name=\"fw,\"><rule id=\"2\" level=\"0\"><category>firewall"
                         "</category><description>fw</description></rule></group>" + group(R"(
<rule id="100" level="0"><match>quiet</match></rule>
<rule id="101" level="5"><match>quiet|loud</match></rule>
<rule id="110" level="3" noalert="1"><match>np</match></rule>
<rule id="111" level="6"><if_sid>110</if_sid><match>child</match></rule>
<rule id="120" level="2"><category>firewall</category><match>fw</match></rule>
)"))) << h.errors.back();
    size_t before = alloc_map.count;
    h.line("Jan 11 10:00:01 deb12 other: quiet");  // level-0 rule ends the walk
    h.line("Jan 11 10:00:01 deb12 other: np only");  // noalert without a child match
    h.line("Jan 11 10:00:01 deb12 other: fw");  // firewall rule, syslog event
    h.line("Alert Level: 0; Rule: 1 - anchor; Location: l;  y");  // level-0 rule of an alert line
    h.line("Alert Level: 0; Rule: 31337 - x; Location: l;  y");  // no such rule
    EXPECT_TRUE(h.alerts.empty());
    // every event that did not alert was released
    EXPECT_EQ(alloc_map.count, before);
    h.line("Jan 11 10:00:01 deb12 other: loud");
    h.line("Jan 11 10:00:01 deb12 other: np child");
    ASSERT_EQ(h.alerts.size(), 2u);
    EXPECT_EQ(h.alerts[0].rule_id, 101);
    EXPECT_EQ(h.alerts[1].rule_id, 111);
}

TEST(rules, ignore_time)
{
    lqt::Host h;
    ASSERT_TRUE(start(h, group("<rule id=\"100\" level=\"5\" ignore=\"60\"><match>x</match></rule>")));
    time_t t0 = lqt::fixture_time();
    std::vector<int> passed;
    for (int t : {0, 30, 61, 62}) {
        lqt::set_time(t0 + t);
        size_t n = h.alerts.size();
        h.line("Jan 11 10:00:01 deb12 other: x");
        if (h.alerts.size() > n)
            passed.push_back(t);
    }
    EXPECT_EQ(passed, (std::vector<int>{0, 61, 62}));
}

TEST(rules, ignore_queue_suppresses_repeats)
{
    lqt::Host h;
    ASSERT_TRUE(start(h, group(R"(
<rule id="100" level="5"><if_sid>1</if_sid><program_name>^sshd$</program_name>
  <ignore>user, srcip</ignore><check_if_ignored>user, srcip</check_if_ignored></rule>
)"))) << h.errors.back();
    auto failed = [](const char *user) {
        return std::string("Jan 11 10:00:01 deb12 sshd[1]: Failed password for ") + user +
               " from 192.0.2.7 port 22 ssh2";
    };
    h.line(failed("root"));
    h.line(failed("root"));
    h.line(failed("alice"));
    ASSERT_EQ(h.alerts.size(), 2u);
    EXPECT_EQ(h.alerts[0].dstuser, "root");
    EXPECT_EQ(h.alerts[1].dstuser, "alice");
}

TEST(rules, time_and_weekday)
{
    lqt::Host h;
    ASSERT_TRUE(start(h, group(R"(
<rule id="100" level="5"><match>x</match><time>10:00-10:30</time></rule>
<rule id="101" level="4"><match>y</match><weekday>thursday</weekday></rule>
)"))) << h.errors.back();
    time_t t0 = lqt::fixture_time();  // Thursday 10:00:00
    for (int t : {0, 30 * 60, 30 * 60 + 59, 31 * 60}) {
        lqt::set_time(t0 + t);
        h.line("Jan 11 10:00:01 deb12 other: x");
    }
    lqt::set_time(t0 + 24 * 3600);  // Friday
    h.line("Jan 11 10:00:01 deb12 other: y");
    lqt::set_time(t0);
    h.line("Jan 11 10:00:01 deb12 other: y");
    ASSERT_EQ(h.alerts.size(), 4u);
    EXPECT_EQ(h.alerts[0].rule_id, 100);
    EXPECT_EQ(h.alerts[1].rule_id, 100);
    EXPECT_EQ(h.alerts[2].rule_id, 100);  // 10:30:59 is still 10:30
    EXPECT_EQ(h.alerts[3].rule_id, 101);
}

TEST(rules, hostname_pattern_matches_location)
{
    lqt::Host h;
    ASSERT_TRUE(start(h, group("<rule id=\"100\" level=\"5\"><match>x</match>"
                               "<hostname>^/var/log/chosen</hostname></rule>")));
    h.line("Jan 11 10:00:01 deb12 other: x", "/var/log/chosen.log");
    h.line("Jan 11 10:00:01 deb12 other: x", "/var/log/plain.log");
    ASSERT_EQ(h.alerts.size(), 1u);
    EXPECT_EQ(h.alerts[0].location, "/var/log/chosen.log");
}

TEST(rules, overwrite_keeps_place_changes_tests)
{
    lqt::Host h;
    ASSERT_TRUE(start(h, group(R"(
<rule id="100" level="5"><match>old</match></rule>
<rule id="101" level="6"><if_sid>100</if_sid><match>kid</match></rule>
<rule id="100" level="9" overwrite="yes"><match>new</match></rule>
)"))) << h.errors.back();
    EXPECT_EQ(children_of(LQ_GetFirstRule(), 1), (std::vector<int>{100}));
    EXPECT_EQ(children_of(LQ_GetFirstRule(), 100), (std::vector<int>{101}));
    h.line("Jan 11 10:00:01 deb12 other: old");
    h.line("Jan 11 10:00:01 deb12 other: new");
    h.line("Jan 11 10:00:01 deb12 other: new kid");
    ASSERT_EQ(h.alerts.size(), 2u);
    EXPECT_EQ(h.alerts[0].rule_id, 100);
    EXPECT_EQ(h.alerts[0].level, 9);
    EXPECT_EQ(h.alerts[1].rule_id, 101);
}

}  // namespace
