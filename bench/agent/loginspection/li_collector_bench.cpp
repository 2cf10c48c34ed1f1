// Lines per second through the agent's log-inspection collector: the thread
// runs the real engine over the sshd, su and sudo policy of the tests plus N
// further rules, tails a file to which a whole corpus is appended at once,
// and stores every alert in lca.db, committed in batches of B rows (B = 1:
// each row on its own). lines_per_s: wall time from the corpus's first
// committed batch to its last (the last line), over the lines in between,
// which leaves out the collector's cycle wait; lines_per_cpu_s: the
// collector thread's CPU time from the append until the last alert is
// committed, over all lines. The stored alerts must be exactly the expected
// count (no line lost).
#include "AppHarness.h"
#include "ConfigUpdateThread.h"
#include "DatabaseSchema.h"
#include "DbTestSupport.h"
#include "LogInspectionHost.h"
#include "LogInspectionThread.h"
#include "SqliteDatabase.h"

#include "qvacore/Text.h"
#include "rpc/LogInspectionEvent.h"
#include "rpc/SecurityConfiguration.h"
#include "tempdir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace {

std::string ReadPolicy(const char* name)
{
    std::ifstream in(std::string(LI_POLICY_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string B64(const std::string& text)
{
    return std::string(QvaCore::toBase64String(text).utf8_str());
}

class Config : public ZRAgent::CConfigUpdateThread
{
public:
    void Set(ZRRpc::CSecurityConfiguration* c)
    {
        std::lock_guard<std::mutex> hold(m_configLock);
        m_config.reset(c);
        ConfigChangedHaveLock();
    }
};

class Host : public ZRAgent::CLogInspectionHost
{
public:
    wxString dir;
    bool IsTestMode() const override { return false; }
    wxString GetWorkDir() const override { return dir; }
    long GetIniLong(const wxString&, long fallback) const override { return fallback; }
    wxString GetSetting(const wxString&) const override { return wxString(); }
    void StoreSetting(const wxString&, const wxString&) const override {}
    void RequestEarlyHeartbeat() const override {}
};

// n rules as a manager's rule set adds them: half below the sshd rule by a
// log prefix, half below the anchor by a program name.
std::string ExtraRules(int n)
{
    if (n == 0)
        return std::string();
    std::string r = "<group name=\"bench,\">\n";
    for (int i = 0; i < n; i++) {
        const std::string id = std::to_string(400000 + i), level = std::to_string(2 + i % 8);
        if (i % 2)
            r += "<rule id=\"" + id + "\" level=\"" + level + "\"><if_sid>210000</if_sid><match>^Disconnected from user" +
                 std::to_string(i) + " </match><description>bench</description></rule>\n";
        else
            r += "<rule id=\"" + id + "\" level=\"" + level + "\"><program_name>^app" + std::to_string(i) +
                 "$</program_name><match>error</match><description>bench</description></rule>\n";
    }
    return r + "</group>\n";
}

int64_t StoredRows()
{
    ZRAgent::CSqliteDatabase db;
    if (!db.Open(ZRAgent::DB_LCA, WXSQLITE_JOURNALMODE_WAL, true))
        return -1;
    wxSQLite3ResultSet r = db.ExecuteQuery("SELECT COUNT(*) FROM LogInspectionEvents;");
    int64_t n = r.NextRow() ? r.GetInt64(0).GetValue() : -1;
    r.Finalize();
    db.Close();
    return n;
}

std::set<int> Threads()
{
    std::set<int> tids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                tids.insert(atoi(e->d_name));
        closedir(d);
    }
    return tids;
}

// CPU time (seconds) the given threads of this process ran.
double CpuSeconds(const std::set<int>& tids)
{
    double total = 0;
    for (int tid : tids) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            total += ns / 1e9;
    }
    return total;
}

// range(0): extra rules; range(1): lines; range(2): rows per committed
// batch; one line in `alertEvery` alerts.
void BM_Collector(benchmark::State& state)
{
    const int extra = static_cast<int>(state.range(0));
    const int lines = static_cast<int>(state.range(1));
    ZRAgent::CLogInspectionThread::s_BatchMaxRows = static_cast<unsigned>(state.range(2));
    const int alertEvery = 100;
    qva::test::TempDir dir;
    agenttest::Harness harness("qv_agent", {"-w", dir.path()});
    if (chdir(dir.path().c_str()) != 0)
        state.SkipWithError("chdir");
    dbtest::TestEnvironment env;
    env.dir = dir.path();
    for (int i = 0; i < 32; i++)
        env.key.AppendByte(static_cast<char>(1 + i * 7));
    static const bool sqlite = (ZRAgent::CSqliteDatabase::InitializeSQLite(), true);
    (void)sqlite;
    ZRAgent::CSqliteDatabase::SetEnvironment(&env);
    ZRAgent::DoDatabase(ZRAgent::DB_LCA, ZRAgent::sqlSchemaLcaVersion, ZRAgent::sqlSchemaLca);
    Host host;
    host.dir = wxString::FromUTF8(dir.path().c_str());
    ZRAgent::SetLogInspectionHost(&host);
    const std::string logFile = dir.path() + "/auth.log";
    std::ofstream(logFile) << "";

    std::string ids = "210001,210002,210003,210004,210005,210006";
    const std::string collector = "<localfile><log_format>syslog</log_format><location>" + logFile +
                                  "</location></localfile>";
    const std::string xml =
        "<SecurityConfiguration><LogInspectionRules><LogInspectionRule id=\"100\" name=\"sshd\" identifier=\"5001\" "
        "ruleText=\"" + B64(ReadPolicy("rules-sshd.xml") + ExtraRules(extra)) + "\" collectorText=\"" + B64(collector) +
        "\" engineRuleIds=\"" + ids + "\"/></LogInspectionRules><LogInspectionDecoders><LogInspectionDecoder id=\"110\" "
        "decoderText=\"" + B64(ReadPolicy("decoders.xml")) + "\"/></LogInspectionDecoders><AgentConfiguration/>"
        "</SecurityConfiguration>";
    Config config;
    ZRRpc::CSecurityConfiguration* c = new ZRRpc::CSecurityConfiguration;
    c->FromXMLBytes(xml);
    config.Set(c);

    // Lines no rule alerts on, and every alertEvery-th one that alerts once
    // (an address and a user of its own: no correlation, a new login).
    std::string corpus;
    int alerts = 0;
    for (int i = 0; i < lines; i++) {
        if (i % alertEvery == alertEvery - 1) {
            corpus += "Dec 27 10:00:01 deb12 sshd[42]: Invalid user u" + std::to_string(i) + " from 10.1." +
                      std::to_string(i / 250 % 250) + "." + std::to_string(i % 250) + " port 22\n";
            ++alerts;
        } else {
            corpus += "Dec 27 10:00:01 deb12 CRON[999]: (root) CMD (run-parts /etc/cron.hourly " + std::to_string(i) +
                      ")\n";
        }
    }

    for (auto _ : state) {
        ZRAgent::CLogInspectionThread t(&config);
        const std::set<int> others = Threads();
        t.start(50);
        std::set<int> collectorThreads;
        for (int tid : Threads())
            if (!others.count(tid))
                collectorThreads.insert(tid);
        // A first alert tells that the collector reads the file's end.
        const int64_t before = StoredRows();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (StoredRows() == before && std::chrono::steady_clock::now() < limit) {
            std::ofstream(logFile, std::ios::app) << "Dec 27 10:00:00 deb12 sshd[42]: Invalid user w from 10.9.9.9 port 22\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const int64_t base = StoredRows();
        // The collector reads what is new once per cycle (2 s).
        const double cpuBefore = CpuSeconds(collectorThreads);
        std::ofstream(logFile, std::ios::app) << corpus;
        int64_t stored = base;
        while ((stored = StoredRows()) == base && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto first = std::chrono::steady_clock::now();
        while ((stored = StoredRows()) < base + alerts && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
        const double cpu = CpuSeconds(collectorThreads) - cpuBefore;
        state.SetIterationTime(seconds);
        stored -= base;
        t.StopThread();
        while (t.isRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        t.join();
        if (stored != alerts) {
            static std::string why;
            why = "stored " + std::to_string(stored) + " alerts, expected " + std::to_string(alerts);
            state.SkipWithError(why.c_str());
        }
        // From the line of the first committed batch's last alert to the
        // last line.
        const int firstBatch = std::min<int>(static_cast<int>(state.range(2)), alerts);
        state.counters["lines_per_s"] = benchmark::Counter((lines - firstBatch * alertEvery) / seconds);
        state.counters["lines_per_cpu_s"] = benchmark::Counter(lines / cpu);
        state.counters["alerts"] = static_cast<double>(stored);
    }
    ZRAgent::SetLogInspectionHost(nullptr);
    ZRAgent::CSqliteDatabase::SetEnvironment(nullptr);
}

BENCHMARK(BM_Collector)
    ->Args({0, 200000, 1})
    ->Args({0, 200000, 1000})
    ->Args({1000, 200000, 1})
    ->Args({1000, 200000, 1000})
    ->Args({2000, 200000, 1})
    ->Args({2000, 200000, 1000})
    ->ArgNames({"rules", "lines", "batch"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
