// Lines analysed per second: realistic sshd, su and PAM lines (and lines no
// rule is about) through cleaning, decoding and a rule tree of the fixture
// rules plus N further rules, as a manager's rule set would add them.
//
// Wall time (UseRealTime), also for the per-second counters: the engine
// works in files of its temporary directory and the reader reads a file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tempdir.h"

extern "C" {
#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"
#include "logcollector/logcollector.h"
}
#include "analysisd/rules.h"

namespace {

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void on_exit(void *, const char *text, size_t) { throw std::runtime_error(text); }

long g_alerts;
void on_log(void *, struct _Eventinfo *) { g_alerts++; }

// n extra rules: half below the sshd rule by if_sid, half by category below
// the anchor, each with a program-name and a log pattern.
std::string extra_rules(int n)
{
    std::string r = "<group name=\"bench,\">\n";
    for (int i = 0; i < n; i++) {
        int id = 200000 + i;
        if (i % 2)
            r += "<rule id=\"" + std::to_string(id) + "\" level=\"" + std::to_string(2 + i % 8) +
                 "\"><if_sid>100100</if_sid><match>^Disconnected from user" + std::to_string(i) +
                 " </match><description>bench</description></rule>\n";
        else
            r += "<rule id=\"" + std::to_string(id) + "\" level=\"" + std::to_string(2 + i % 8) +
                 "\"><program_name>^app" + std::to_string(i) +
                 "$</program_name><regex>^error \\d+ in module" + std::to_string(i) +
                 "</regex><description>bench</description></rule>\n";
    }
    return r + "</group>\n";
}

struct Engine {
    qva::test::TempDir tmp{"lq2-bench-"};
    std::string dir = tmp.path();
    LequarHostRecord rec{};
    explicit Engine(int rules)
    {
        if (chdir(dir.c_str()) != 0)
            throw std::runtime_error("chdir");
        std::ofstream(dir + "/LAdecoders.xml") << read_file(LQB_FIXTURES "/LAdecoders.xml");
        std::ofstream(dir + "/LArules.xml")
            << read_file(LQB_FIXTURES "/LArules.xml") << extra_rules(rules);
        std::ofstream(dir + "/LAconf.xml")
            << "<lequar_config><rules><include>LArules.xml</include></rules></lequar_config>";
        snprintf(rec.dataDir, sizeof(rec.dataDir), "%s", dir.c_str());
        snprintf(rec.confFile, sizeof(rec.confFile), "%s/LAconf.xml", dir.c_str());
        snprintf(rec.decoderFile, sizeof(rec.decoderFile), "%s/LAdecoders.xml", dir.c_str());
        rec.exit = on_exit;
        rec.log = on_log;
        LQ_LequarInit(&rec);
    }
    ~Engine()
    {
        LQ_LogCollectorEnd();
        lequar_config = &default_config;
        if (chdir("/") != 0) {
        }
    }
};

std::vector<std::string> corpus()
{
    std::vector<std::string> lines;
    for (int i = 0; i < 256; i++) {
        std::string ip = "192.0.2." + std::to_string(i % 200);
        switch (i % 8) {
        case 0:
        case 1:
            lines.push_back("Jan 11 10:00:01 deb12 sshd[4242]: Failed password for root from " + ip +
                            " port " + std::to_string(40000 + i) + " ssh2");
            break;
        case 2:
            lines.push_back("Jan 11 10:00:01 deb12 sshd[4242]: Accepted publickey for alice from " +
                            ip + " port 50200 ssh2");
            break;
        case 3:
            lines.push_back("Jan 11 10:05:00 deb12 su[5151]: pam_unix(su:auth): authentication "
                            "failure; logname=alice uid=1000 euid=0 tty=/dev/pts/3 ruser=alice "
                            "rhost=  user=root");
            break;
        case 4:
            lines.push_back("Jan 11 10:05:00 sol10 su: [ID 366847 auth.crit] 'su root' failed for "
                            "alice on /dev/pts/3");
            break;
        case 5:
            lines.push_back("Jan 11 10:00:02 deb12 CRON[999]: (root) CMD (run-parts /etc/cron.hourly)");
            break;
        case 6:
            lines.push_back("2024-01-11T10:00:01.123456+01:00 deb12 systemd[1]: Started Session " +
                            std::to_string(i) + " of user alice.");
            break;
        default:
            lines.push_back("Jan 11 10:00:03 deb12 sshd[4242]: Disconnected from user alice " + ip +
                            " port 50200");
        }
    }
    return lines;
}

// range(0): extra rules; range(1): 1 with the rule tree's child index, 0
// with the plain walk.
void BM_AnalyseLines(benchmark::State &state)
{
    lq_rule_index = static_cast<int>(state.range(1));
    Engine engine(static_cast<int>(state.range(0)));
    std::vector<std::string> lines = corpus();
    size_t i = 0;
    g_alerts = 0;
    for (auto _ : state) {
        SendMSG(0, lines[i % lines.size()].c_str(), "/var/log/auth.log", '1');
        i++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(i));
    state.counters["alerts_per_line"] =
        benchmark::Counter(static_cast<double>(g_alerts) / static_cast<double>(i ? i : 1));
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_AnalyseLines)
    ->ArgsProduct({{100, 1000, 2000}, {1, 0}})
    ->ArgNames({"rules", "index"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

long g_sent;
int count_send(int, const char *, const char *, char)
{
    g_sent++;
    return 0;
}

// The syslog reader alone over a file of 100000 lines (the analysis
// replaced by a counter): lines read per second from one file.
void BM_ReadSyslogFile(benchmark::State &state)
{
    qva::test::TempDir tmp("lq2-bench-file-");
    std::string path = tmp.file("syslog");
    {
        std::ofstream out(path);
        std::vector<std::string> lines = corpus();
        for (int i = 0; i < 100000; i++)
            out << lines[i % lines.size()] << "\n";
    }
    init_zrstdc();
    logreader entries[2] = {};
    entries[0].file = &path[0];
    entries[0].logformat = const_cast<char *>("syslog");
    lq_entry_state states[2] = {};
    logff = entries;
    lq_entry_states = states;
    lq_collector_send = count_send;
    long lines = 0;
    for (auto _ : state) {
        if (handle_file(0, 0, 1) != 0)
            state.SkipWithError("open");
        g_sent = 0;
        int rc = 0;
        read_syslog(0, &rc, 0);
        lines += g_sent;
        lq_close_entry(0);
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    lq_collector_send = SendMSG;
    LQ_LogCollectorEnd();
}

BENCHMARK(BM_ReadSyslogFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
