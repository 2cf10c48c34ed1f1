// Real-format log lines through the whole engine (cleaning, decoders,
// rules), with the fixture LAdecoders.xml and LArules.xml.
#include <gtest/gtest.h>

#include <fstream>

#include "../lq_case_name.h"
#include "lq_test_host.h"

using lqt::Alert;
using lqt::Host;

namespace {

struct Golden {
    const char *name;
    const char *line;
    const char *location;
    int rule;  // 0: no alert
    int level;
    const char *host, *program, *srcip, *srcuser, *dstuser;
    const char *log;
};

const Golden kGolden[] = {
    {"debian_sshd_failed",
     "Jan 11 10:00:01 deb12 sshd[4242]: Failed password for root from 192.0.2.7 port 50122 ssh2",
     "/var/log/auth.log", 100101, 5, "deb12", "sshd", "192.0.2.7", "", "root",
     "Failed password for root from 192.0.2.7 port 50122 ssh2"},
    {"solaris_sshd_msgid",
     "Jan 11 10:00:01 sol10 sshd[812]: [ID 800047 auth.info] Failed password for root from "
     "192.0.2.7 port 50122 ssh2",
     "/var/adm/messages", 100101, 5, "sol10", "sshd", "192.0.2.7", "", "root",
     "Failed password for root from 192.0.2.7 port 50122 ssh2"},
    {"solaris_padded_day",
     "Jan  1 10:00:01 sol10 sshd[812]: [ID 800047 auth.info] Failed password for root from "
     "192.0.2.7 port 50122 ssh2",
     "/var/adm/messages", 100101, 5, "sol10", "sshd", "192.0.2.7", "", "root",
     "Failed password for root from 192.0.2.7 port 50122 ssh2"},
    {"solaris_su_failed",
     "Jan 11 10:05:00 sol10 su: [ID 366847 auth.crit] 'su root' failed for alice on /dev/pts/3",
     "/var/adm/messages", 100200, 5, "sol10", "su", "", "alice", "root",
     "'su root' failed for alice on /dev/pts/3"},
    {"debian_su_failed", "Jan 11 10:05:00 deb12 su[5151]: FAILED SU (to root) alice on pts/3",
     "/var/log/auth.log", 100201, 5, "deb12", "su", "", "alice", "root",
     "FAILED SU (to root) alice on pts/3"},
    {"debian_su_pam",
     "Jan 11 10:05:00 deb12 su[5151]: pam_unix(su:auth): authentication failure; logname=alice "
     "uid=1000 euid=0 tty=/dev/pts/3 ruser=alice rhost=  user=root",
     "/var/log/auth.log", 100202, 4, "deb12", "su", "", "alice", "root",
     "pam_unix(su:auth): authentication failure; logname=alice uid=1000 euid=0 tty=/dev/pts/3 "
     "ruser=alice rhost=  user=root"},
    {"rsyslog_rfc3339_fraction",
     "2024-01-11T10:00:01.123456+01:00 deb12 sshd[4242]: Failed password for root from "
     "192.0.2.7 port 50122 ssh2",
     "/var/log/auth.log", 100101, 5, "deb12", "sshd", "192.0.2.7", "", "root",
     "Failed password for root from 192.0.2.7 port 50122 ssh2"},
    {"rsyslog_rfc3339",
     "2024-01-11T10:00:01+01:00 deb12 sshd[4242]: Failed password for root from 192.0.2.7 port "
     "50122 ssh2",
     "/var/log/auth.log", 100101, 5, "deb12", "sshd", "192.0.2.7", "", "root",
     "Failed password for root from 192.0.2.7 port 50122 ssh2"},
    // journalctl -o short-iso writes "+0100": no header form fits, the line
    // keeps no host or program name and only program-less decoders apply.
    {"journal_short_iso_unparsed",
     "2024-01-11T10:00:01+0100 deb12 sshd[4242]: Failed password for root from 192.0.2.7 port "
     "50122 ssh2",
     "/var/log/auth.log", 0, 0, "", "", "", "", "", ""},
    {"solaris_sulog", "SU 01/11 10:05 - pts/3 alice-root", "/var/adm/sulog", 100210, 6,
     "localbox", "", "", "alice", "root", "SU 01/11 10:05 - pts/3 alice-root"},
    {"keepalive_mark", "--MARK--", "lequar-keepalive", 0, 0, "", "", "", "", "", ""},
    {"rotation_notice", "lequar: File rotated (inode changed): '/var/log/auth.log'.",
     "lequar-logcollector", 0, 0, "", "", "", "", "", ""},
};

LQ_CASE_PRINTS_NAME(Golden)

class GoldenLine : public ::testing::TestWithParam<Golden> {};

// The rule walk with its child index on every sibling list, and without it.
struct IndexMode {
    const char *name;
    int use, minChildren;
};
const IndexMode kIndexModes[] = {{"indexed", 1, 1}, {"plain walk", 0, 1}};

struct UseIndex {
    explicit UseIndex(const IndexMode &m)
    {
        lq_rule_index = m.use;
        lq_index_min_children = m.minChildren;
    }
    ~UseIndex()
    {
        lq_rule_index = 1;
        lq_index_min_children = 8;
    }
};

TEST_P(GoldenLine, alerts_as_expected)
{
    const Golden &g = GetParam();
    for (const IndexMode &mode : kIndexModes) {
        SCOPED_TRACE(mode.name);
        UseIndex use(mode);
        Host h;
        h.write_files(lqt::read_fixture("LAdecoders.xml"), lqt::read_fixture("LArules.xml"));
        h.start();
        snprintf(__shost, sizeof(__shost), "%s", "localbox");
        h.line(g.line, g.location);
        if (g.rule == 0) {
            EXPECT_TRUE(h.alerts.empty());
            continue;
        }
        ASSERT_EQ(h.alerts.size(), 1u);
        const Alert &a = h.alerts[0];
        EXPECT_EQ(a.rule_id, g.rule);
        EXPECT_EQ(a.level, g.level);
        EXPECT_EQ(a.hostname, g.host);
        EXPECT_EQ(a.program, g.program);
        EXPECT_EQ(a.srcip, g.srcip);
        EXPECT_EQ(a.srcuser, g.srcuser);
        EXPECT_EQ(a.dstuser, g.dstuser);
        EXPECT_EQ(a.log, g.log);
        EXPECT_EQ(a.full_log, g.line);
        EXPECT_EQ(a.location, g.location);
    }
}

INSTANTIATE_TEST_SUITE_P(lines, GoldenLine, ::testing::ValuesIn(kGolden), LqCaseName());

// Many siblings with literal program names (one differing only in case,
// several with the same name), log prefixes (in another case, some shorter
// than a key), decoded-as tests and open patterns: the indexed walk picks
// the same rule as the plain one for every line.
TEST(golden, child_index_keeps_the_winner)
{
    std::string extra = "<group name=\"many,\">\n";
    for (int i = 0; i < 40; i++) {
        const std::string id = std::to_string(300000 + i), level = std::to_string(1 + i % 9);
        std::string test;
        switch (i % 6) {
        case 0: test = "<program_name>^app" + std::to_string(i % 8) + "$</program_name>"; break;
        case 1: test = "<program_name>^APP" + std::to_string(i % 8) + "$</program_name><match>error</match>"; break;
        case 2: test = "<decoded_as>sshd</decoded_as><match>port " + std::to_string(50000 + i) + " </match>"; break;
        case 3: test = "<program_name>^app|^su$</program_name><match>" + std::to_string(i) + "</match>"; break;
        case 4: test = "<match>^Failed PASSWORD for root from 192.0.2.1 port 500" + std::to_string(i % 4) + "</match>"; break;
        case 5: test = "<program_name>^app|^sshd$</program_name><match>^Fa</match><match>port 5001</match>"; break;
        }
        extra += "<rule id=\"" + id + "\" level=\"" + level + "\">" + test + "<description>many</description></rule>\n";
    }
    extra += "</group>\n";
    std::vector<std::string> lines;
    for (const Golden &g : kGolden)
        lines.push_back(g.line);
    for (int i = 0; i < 40; i++) {
        lines.push_back("Jan 11 10:00:01 deb12 app" + std::to_string(i % 8) + "[1]: error " + std::to_string(i));
        lines.push_back("Jan 11 10:00:01 deb12 App" + std::to_string(i % 8) + ": fine " + std::to_string(i));
        lines.push_back("Jan 11 10:00:01 deb12 sshd[2]: Failed password for root from 192.0.2.1 port " +
                        std::to_string(50000 + i) + " ssh2");
    }
    std::vector<int> winners[2];
    for (int m = 0; m < 2; m++) {
        UseIndex use(kIndexModes[m]);
        Host h;
        h.write_files(lqt::read_fixture("LAdecoders.xml"), lqt::read_fixture("LArules.xml") + extra);
        h.start();
        for (const std::string &l : lines) {
            size_t before = h.alerts.size();
            h.line(l);
            winners[m].push_back(h.alerts.size() > before ? h.alerts.back().rule_id : 0);
        }
    }
    EXPECT_EQ(winners[0], winners[1]);
    int many = 0;
    for (int id : winners[0])
        many += id >= 300000;
    EXPECT_GT(many, 40) << "the added rules win for many lines";
}

std::string failed(const char *ip, int port)
{
    return std::string("Jan 11 10:00:01 deb12 sshd[4242]: Failed password for root from ") + ip +
           " port " + std::to_string(port) + " ssh2";
}

TEST(golden, three_failures_from_one_address_correlate)
{
    Host h;
    h.write_files(lqt::read_fixture("LAdecoders.xml"), lqt::read_fixture("LArules.xml"));
    h.start();
    h.line(failed("192.0.2.7", 1));
    h.line(failed("198.51.100.1", 2));  // another address does not count
    h.line(failed("192.0.2.7", 3));
    h.line(failed("192.0.2.7", 4));
    h.line(failed("192.0.2.7", 5));
    ASSERT_EQ(h.alerts.size(), 5u);
    EXPECT_EQ(h.alerts[0].rule_id, 100101);
    EXPECT_EQ(h.alerts[1].rule_id, 100101);
    EXPECT_EQ(h.alerts[2].rule_id, 100101);
    EXPECT_EQ(h.alerts[3].rule_id, 100103);
    EXPECT_EQ(h.alerts[3].level, 10);
    // the earlier events counted, newest first; the one completing the
    // count is not listed
    ASSERT_EQ(h.alerts[3].last_events.size(), 1u);
    EXPECT_EQ(h.alerts[3].last_events[0], failed("192.0.2.7", 3));
    // the events already counted at level 10 end the next search
    EXPECT_EQ(h.alerts[4].rule_id, 100101);
}

TEST(golden, correlation_keeps_to_the_time_frame)
{
    Host h;
    h.write_files(lqt::read_fixture("LAdecoders.xml"), lqt::read_fixture("LArules.xml"));
    h.start();
    time_t t0 = lqt::fixture_time();
    h.line(failed("192.0.2.7", 1));
    lqt::set_time(t0 + 100);
    h.line(failed("192.0.2.7", 2));
    lqt::set_time(t0 + 121);  // the first is now 121 s back, outside 120 s
    h.line(failed("192.0.2.7", 3));
    ASSERT_EQ(h.alerts.size(), 3u);
    EXPECT_EQ(h.alerts[2].rule_id, 100101);
    lqt::set_time(t0 + 130);
    h.line(failed("192.0.2.7", 4));
    EXPECT_EQ(h.alerts[3].rule_id, 100103);
}

TEST(golden, first_login_is_new_once_and_across_runs)
{
    const std::string accepted =
        "Jan 11 10:00:01 deb12 sshd[4242]: Accepted publickey for alice from 192.0.2.9 port "
        "50200 ssh2";
    std::string dir;
    {
        Host h;
        h.write_files(lqt::read_fixture("LAdecoders.xml"), lqt::read_fixture("LArules.xml"));
        h.start();
        h.line(accepted);
        h.line(accepted);
        ASSERT_EQ(h.alerts.size(), 2u);
        EXPECT_EQ(h.alerts[0].rule_id, 100104);
        EXPECT_EQ(h.alerts[0].dstuser, "alice");
        EXPECT_EQ(h.alerts[1].rule_id, 100102);
        h.end();
        // the key of the first run, as the next run reads it
        std::ifstream in(h.dir() + "/fts-queue");
        std::string key;
        std::getline(in, key);
        EXPECT_EQ(key, "sshd  alice  192.0.2.9    ");
        // a second run in the same directory knows the key already
        h.start();
        h.line(accepted);
        ASSERT_EQ(h.alerts.size(), 3u);
        EXPECT_EQ(h.alerts[2].rule_id, 100102);
    }
}

TEST(golden, engine_restarts_cleanly_in_one_process)
{
    for (int run = 0; run < 3; run++) {
        Host h;
        h.write_files(lqt::read_fixture("LAdecoders.xml"), lqt::read_fixture("LArules.xml"));
        h.start();
        h.line(failed("192.0.2.7", run));
        ASSERT_EQ(h.alerts.size(), 1u);
        h.end();
        EXPECT_EQ(alloc_map.count, 0u);
        EXPECT_EQ(file_map.count, 0u);
    }
}

}  // namespace
