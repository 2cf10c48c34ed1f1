// The configuration readers on LAconf.xml fixtures: the collector pass
// (localfile -> log_config) and the analysis pass (global, rules, alerts ->
// Config), with the refusals and their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lq_test_host.h"

namespace {

class LqConfig : public ::testing::Test {
protected:
    void SetUp() override { host.install(); }
    void TearDown() override { host.release(); }
    std::string conf(const std::string &sections)
    {
        return dir.write("LAconf.xml", "<lequar_config>\n" + sections + "</lequar_config>");
    }
    int collect(const std::string &sections)
    {
        list = nullptr;
        host.errors.clear();
        return ReadConfig(LQ_CLOCALFILE, conf(sections).c_str(), &list, nullptr);
    }
    int analysis(const std::string &sections)
    {
        host.errors.clear();
        return GlobalConf(conf(sections).c_str());
    }
    // "file|format|pattern" per entry
    std::vector<std::string> files() const
    {
        std::vector<std::string> v;
        for (int i = 0; list && list[i].file; i++)
            v.push_back(std::string(list[i].file) + "|" + list[i].logformat + "|" +
                        (list[i].pattern ? list[i].pattern : ""));
        return v;
    }
    LqHost host;
    LqTempDir dir;
    logreader *list = nullptr;
};

using V = std::vector<std::string>;

TEST_F(LqConfig, host_written_file)
{
    ASSERT_EQ(collect("<rules>\n<include>LArules.xml</include>\n</rules>\n<localfile>\n"
                      "<location>/var/log/auth.log</location>\n<log_format>syslog</log_format>\n"
                      "</localfile><localfile>\n<location>/var/adm/messages</location>\n"
                      "<log_format>syslog</log_format>\n</localfile>"),
              0)
        << host.allErrors();
    EXPECT_EQ(files(), (V{"/var/log/auth.log|syslog|", "/var/adm/messages|syslog|"}));
    EXPECT_EQ(list[0].fp, nullptr);
    EXPECT_EQ(Config.includes, nullptr); // the collector pass reads no rules

    ASSERT_EQ(GlobalConf((dir.path() + "/LAconf.xml").c_str()), 0) << host.allErrors();
    ASSERT_NE(Config.includes, nullptr);
    EXPECT_STREQ(Config.includes[0], "LArules.xml");
    EXPECT_EQ(Config.includes[1], nullptr);
    EXPECT_EQ(Config.logall, 0);
    EXPECT_EQ(Config.email_alert_level, 7);
    EXPECT_EQ(Config.log_alert_level, 1);
    EXPECT_EQ(Config.memory_size, 1024u);
}

TEST_F(LqConfig, every_log_format)
{
    const char *formats[] = {"syslog", "snort-full", "snort-fast", "apache", "iis",
                             "squid", "nmapg", "mysql_log", "postgresql_log", "djb-multilog",
                             "syslog-pipe", "single-line-text-log", "eventlog"};
    for (const char *f : formats) {
        std::string loc = strcmp(f, "eventlog") == 0 ? "Security" : "/var/log/x";
        ASSERT_EQ(collect("<localfile><location>" + loc + "</location><LOG_FORMAT>" + f +
                          "</LOG_FORMAT></localfile>"),
                  0)
            << f << host.allErrors();
        EXPECT_EQ(files(), (V{loc + "|" + f + "|"}));
        EXPECT_TRUE(host.errors.empty()) << host.allErrors();
    }
}

TEST_F(LqConfig, collector_refusals)
{
    struct {
        const char *sections;
        const char *message;
    } cases[] = {
        {"<localfile><location>/x</location><log_format>SYSLOG</log_format></localfile>",
         "(1235): Invalid value for element 'log_format': SYSLOG."},
        {"<localfile><location>/x</location></localfile>", "(1901): Missing 'log_format' element."},
        {"<localfile><log_format>syslog</log_format></localfile>",
         "(1902): Missing 'location' element."},
        {"<localfile><Location>/x</Location><log_format>syslog</log_format></localfile>",
         "(1230): Invalid element in the configuration: 'Location'."},
        {"<localfile><location>/var/adm/log.%Q</location><log_format>syslog</log_format></localfile>",
         "(1906): Error parsing file: '/var/adm/log.%Q'."},
        {"<localfile><location>/var/adm/log.%</location><log_format>syslog</log_format></localfile>",
         "(1906): Error parsing file: '/var/adm/log.%'."},
        {"<localfile></localfile>", "(1230): Invalid element in the configuration: 'localfile'."},
        {"<rules></rules>", "(1230): Invalid element in the configuration: 'rules'."},
        {"<unknown><x>1</x></unknown>", "(1230): Invalid element in the configuration: 'unknown'."},
        {"<Global><logall>yes</logall></Global>",
         "(1230): Invalid element in the configuration: 'Global'."},
    };
    for (auto &c : cases) {
        EXPECT_EQ(collect(c.sections), -1) << c.sections;
        EXPECT_TRUE(host.errorContains(c.message)) << c.sections << "\n" << host.allErrors();
        EXPECT_TRUE(host.errorContains("(1202): Configuration error at")) << c.sections;
    }
}

TEST_F(LqConfig, root_and_file_errors)
{
    std::string p = dir.write("LAconf.xml", "<Lequar_config><rules><include>x</include></rules></Lequar_config>");
    EXPECT_EQ(ReadConfig(LQ_CLOCALFILE, p.c_str(), &list, nullptr), -1);
    EXPECT_TRUE(host.errorContains("(1230): Invalid element in the configuration: 'Lequar_config'."))
        << host.allErrors();
    host.errors.clear();
    p = dir.write("LAconf.xml", "nothing");
    EXPECT_EQ(ReadConfig(LQ_CLOCALFILE, p.c_str(), &list, nullptr), -1);
    EXPECT_TRUE(host.errorContains("(1226): Error reading XML file")) << host.allErrors();
    host.errors.clear();
    EXPECT_EQ(ReadConfig(LQ_CLOCALFILE, "/nonexistent/LAconf.xml", &list, nullptr), -1);
    EXPECT_TRUE(host.errorContains("XMLERR: File '/nonexistent/LAconf.xml' not found. (line 0)."))
        << host.allErrors();
}

TEST_F(LqConfig, skipped_and_other_sections)
{
    ASSERT_EQ(collect("<email_alerts><anything>at all</anything><x/></email_alerts>"
                      "<syslog_output><server>1.2.3.4</server></syslog_output>"
                      "<database_output><a>b</a></database_output><command><n>x</n></command>"
                      "<active-response><n>x</n></active-response><global><logall>maybe</logall></global>"
                      "<localfile><location>/a</location><log_format>syslog</log_format></localfile>"),
              0)
        << host.allErrors();
    EXPECT_EQ(files(), (V{"/a|syslog|"}));
    // several roots are each read
    std::string p = dir.write("two.xml",
                              "<lequar_config><localfile><location>/a</location><log_format>syslog"
                              "</log_format></localfile></lequar_config>\n<lequar_config><localfile>"
                              "<location>/b</location><log_format>iis</log_format></localfile></lequar_config>");
    list = nullptr;
    ASSERT_EQ(ReadConfig(LQ_CLOCALFILE, p.c_str(), &list, nullptr), 0);
    EXPECT_EQ(files(), (V{"/a|syslog|", "/b|iis|"}));
}

TEST_F(LqConfig, date_and_glob_locations)
{
    ASSERT_EQ(collect("<localfile><location>/var/adm/messages.%Y%m%d</location>"
                      "<log_format>syslog</log_format></localfile>"),
              0)
        << host.allErrors();
    EXPECT_EQ(files(), (V{"/var/adm/messages.%Y%m%d|syslog|/var/adm/messages.%Y%m%d"}));

    dir.write("b.log", "");
    dir.write("a.log", "");
    dir.write("c.log", "");
    dir.write("d.txt", "");
    const std::string d = dir.path();
    for (bool format_first : {false, true}) {
        std::string loc = "<location>" + d + "/*.log</location>";
        std::string fmt = "<log_format>apache</log_format>";
        ASSERT_EQ(collect("<localfile><location>/first</location><log_format>syslog</log_format>"
                          "</localfile><localfile>" +
                          (format_first ? fmt + loc : loc + fmt) + "</localfile>"),
                  0)
            << host.allErrors();
        EXPECT_EQ(files(), (V{"/first|syslog|", d + "/a.log|apache|", d + "/b.log|apache|",
                              d + "/c.log|apache|"}));
    }
    // no match: reported, the pattern itself is kept as the name
    ASSERT_EQ(collect("<localfile><location>" + d + "/*.none</location><log_format>syslog</log_format></localfile>"), 0);
    EXPECT_EQ(files(), (V{d + "/*.none|syslog|"}));
    EXPECT_TRUE(host.errorContains("(1121): Glob error. Invalid pattern:")) << host.allErrors();
}

// The resource map cannot grow while a glob result is held: the run ends,
// and the glob result is released on the way out (the leak checker of the
// sanitizer build reports it otherwise). Enough matches that copying their
// names fills a map bucket, and a block allocator that always fails.
void *NoBlock(size_t, size_t)
{
    return nullptr;
}

TEST_F(LqConfig, glob_result_released_when_the_map_cannot_grow)
{
    for (int i = 0; i < 3000; i++)
        dir.write("f" + std::to_string(i) + ".log", "");
    conf("<localfile><location>" + dir.path() + "/*.log</location><log_format>syslog</log_format></localfile>");
    lq_rmap_block_alloc = NoBlock;
    list = nullptr;
    EXPECT_THROW(ReadConfig(LQ_CLOCALFILE, (dir.path() + "/LAconf.xml").c_str(), &list, nullptr), LqFatal);
    lq_rmap_block_alloc = calloc;
    EXPECT_EQ(host.exits, 1);
    host.install();
}

TEST_F(LqConfig, eventlog_location_warning)
{
    ASSERT_EQ(collect("<localfile><location>Custom</location><log_format>eventlog</log_format></localfile>"), 0);
    EXPECT_EQ(files(), (V{"Custom|eventlog|"}));
    EXPECT_TRUE(host.errorContains("(1907): Non-standard event log set: 'Custom'.")) << host.allErrors();
}

TEST_F(LqConfig, global_options)
{
    struct {
        const char *value;
        int rc;
        uint32_t memory;
    } mem[] = {{"10", 0, 64}, {"", 0, 64}, {"2048", 0, 2048}, {"12x", -1, 0}};
    for (auto &m : mem) {
        EXPECT_EQ(analysis(std::string("<global><memory_size>") + m.value + "</memory_size></global>"), m.rc)
            << m.value;
        if (m.rc == 0)
            EXPECT_EQ(Config.memory_size, m.memory) << m.value;
        else
            EXPECT_TRUE(host.errorContains("(1235): Invalid value for element 'memory_size': 12x."))
                << host.allErrors();
    }
    ASSERT_EQ(analysis("<global><logall>yes</logall><email_notification>no</email_notification>"
                       "<stats>8</stats><prelude_profile>x</prelude_profile><email_to>a@b</email_to>"
                       "<white_list>10.0.0.0/8</white_list><white_list>gateway</white_list>"
                       "<white_list>192.168.1.1</white_list></global>"
                       "<alerts><email_alert_level>10</email_alert_level><log_alert_level>3</log_alert_level></alerts>"
                       "<syscheck><ignore>/etc/mtab</ignore><frequency>1</frequency></syscheck>"),
              0)
        << host.allErrors();
    EXPECT_EQ(Config.logall, 1);
    EXPECT_EQ(Config.email_alert_level, 10);
    EXPECT_EQ(Config.log_alert_level, 3);
    ASSERT_NE(Config.white_list, nullptr);
    EXPECT_STREQ(Config.white_list[0]->text, "10.0.0.0/8");
    EXPECT_STREQ(Config.white_list[1]->text, "192.168.1.1");
    EXPECT_EQ(Config.white_list[2], nullptr);
    ASSERT_NE(Config.hostname_white_list, nullptr);
    EXPECT_EQ(LQMatch_Execute("gateway", 7, Config.hostname_white_list[0]), 1);
    EXPECT_EQ(Config.hostname_white_list[1], nullptr);
    ASSERT_NE(Config.syscheck_ignore, nullptr);
    EXPECT_STREQ(Config.syscheck_ignore[0], "/etc/mtab");

    struct {
        const char *sections;
        const char *message;
    } bad[] = {
        {"<global><logall>YES</logall></global>", "(1235): Invalid value for element 'logall': YES."},
        {"<global><white_list>999.1.1.1</white_list></global>", "(1237): Invalid ip address: '999.1.1.1'."},
        {"<global><nosuch>1</nosuch></global>", "(1230): Invalid element in the configuration: 'nosuch'."},
        {"<alerts><log_alert_level>x</log_alert_level></alerts>",
         "(1235): Invalid value for element 'log_alert_level': x."},
        {"<alerts><other>1</other></alerts>", "(1230): Invalid element in the configuration: 'other'."},
        {"<rules><include>a</include><exclude>b</exclude></rules>",
         "(1230): Invalid element in the configuration: 'exclude'."},
        {"<syscheck><auto_ignore>1</auto_ignore></syscheck>",
         "(1235): Invalid value for element 'auto_ignore': 1."},
    };
    for (auto &b : bad) {
        EXPECT_EQ(analysis(b.sections), -1) << b.sections;
        EXPECT_TRUE(host.errorContains(b.message)) << b.sections << "\n" << host.allErrors();
    }

    // A host name pattern cannot reach the matcher's 2048-character limit:
    // the XML reader refuses a content of 2048 characters first, and takes
    // one of 2047, which then compiles as a pattern.
    EXPECT_EQ(analysis("<global><white_list>" + std::string(2048, 'h') + "</white_list></global>"), -1);
    EXPECT_TRUE(host.errorContains("XML ERR: String overflow. Exiting.")) << host.allErrors();
    EXPECT_FALSE(host.errorContains("(1450)")) << host.allErrors();
    const std::string longest(2047, 'h');
    ASSERT_EQ(analysis("<global><white_list>" + longest + "</white_list></global>"), 0) << host.allErrors();
    ASSERT_NE(Config.hostname_white_list, nullptr);
    EXPECT_EQ(LQMatch_Execute(longest.c_str(), longest.size(), Config.hostname_white_list[0]), 1);
}

TEST_F(LqConfig, later_rules_section_replaces_the_list)
{
    ASSERT_EQ(analysis("<rules><include>a.xml</include><include>b.xml</include></rules>"
                       "<rules><include>c.xml</include></rules>"),
              0);
    ASSERT_NE(Config.includes, nullptr);
    EXPECT_STREQ(Config.includes[0], "c.xml");
    EXPECT_EQ(Config.includes[1], nullptr);
}

} // namespace
