// Runs of the real qv_agent binary: exit statuses, thread start and stop
// order, test mode and its data generator.
#include "AgentProcess.h"
#include "files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using agenttest::AgentProcess;
using agenttest::Exit;
using agenttest::LinesAfter;
using agenttest::QueryPlainDatabase;
using Lines = std::vector<std::string>;
using qva::test::ReadFile;
using qva::test::PathExists;

namespace {

const char* const kTraceIni = "Trace=Appl LCA Lua UREP\n";

// Starts, waits until the run loop sleeps, sends `sig`, waits for the end.
Exit RunUntilSignal(AgentProcess& agent, const std::vector<std::string>& args, int sig = SIGTERM)
{
    if (!agent.Start(args))
        return Exit();
    EXPECT_TRUE(agent.WaitForStderr("MainLoop() running")) << agent.Stderr();
    kill(agent.Pid(), sig);
    return agent.Wait();
}

// Threads in the order they were created (created on the main thread): the
// stand-ins trace "stub X created", the real threads "thread X created".
Lines Created(const std::string& err)
{
    Lines created;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        std::string line = err.substr(start, end - start);
        start = end + 1;
        for (const char* needle : {"stub ", "thread "}) {
            size_t at = line.find(needle);
            if (at == std::string::npos)
                continue;
            std::string l = line.substr(at + strlen(needle));
            if (l.size() > 8 && l.compare(l.size() - 8, 8, " created") == 0)
                created.push_back(l.substr(0, l.size() - 8));
            break;
        }
    }
    return created;
}

// The application's own stop order. The log reader stops its loggers
// (CLogMpnpThread, CLogPcapThread) on its own thread as soon as it is asked
// to leave, so those lines may come anywhere before the reader's stop ends;
// they are checked apart. The integrity controller starts and stops its
// on-change thread itself (outside test mode, whenever it is idle or the
// configuration changes), so that thread is no part of the order either.
Lines StopOrder(const std::string& err)
{
    Lines out;
    for (const std::string& l : LinesAfter(err, "Shutting down ")) {
        std::string name = l.substr(0, l.find("..."));
        if (name != "CLogMpnpThread" && name != "CLogPcapThread" && name != "CSystemIntegrityOnChangeThread")
            out.push_back(name);
    }
    return out;
}

// True when the reader's logger was stopped before the thread that the
// application stops after the reader.
bool LoggerStoppedBefore(const std::string& err, const std::string& next,
                         const std::string& name = "CLogMpnpThread")
{
    size_t logger = err.find("Shutting down " + name + "...");
    size_t after = err.find("Shutting down " + next + "...");
    return logger != std::string::npos && after != std::string::npos && logger < after;
}

} // namespace

TEST(run, test_mode_starts_and_stops_threads_in_order)
{
    AgentProcess agent;
    agent.WriteIni(kTraceIni);
    Exit e = RunUntilSignal(agent, {"-d", "-t", "-w", agent.Work()});
    std::string err = agent.Stderr();
    ASSERT_TRUE(e.exited) << err;
    EXPECT_EQ(0, e.status) << err;

    EXPECT_EQ((Lines{"CConfigUpdateThread", "CListenThread", "CInterfaceWatcherThread", "CLogReaderThread",
                     "CSystemIntegrityThread", "CLogInspectionThread", "CScheduledTaskThread"}),
              Created(err))
        << "test mode starts no SSL certificate, update or relay thread\n"
        << err;
    // The generator first, then the fixed order; the log-inspection thread
    // never ran (no rules), so it is deleted without a stop.
    EXPECT_EQ((Lines{"TestModeDataGen thread", "CListenThread", "CInterfaceWatcherThread", "CSystemIntegrityThread",
                     "CLogReaderThread", "CScheduledTaskThread", "CConfigUpdateThread"}),
              StopOrder(err))
        << err;
    EXPECT_TRUE(LoggerStoppedBefore(err, "CScheduledTaskThread")) << err;
    EXPECT_TRUE(LoggerStoppedBefore(err, "CScheduledTaskThread", "CLogPcapThread")) << err;
    EXPECT_NE(std::string::npos, err.find("thread CLogInspectionThread deleted"));
    EXPECT_NE(std::string::npos, err.find("Caught signal 15 - exiting."));
    // Start and stop events, in order.
    size_t p5005 = err.find("5005|"), p5000 = err.find("5000|9.0.0.3500|"), p5003 = err.find("5003|"),
           p5006 = err.find("5006|");
    ASSERT_NE(std::string::npos, p5005);
    ASSERT_NE(std::string::npos, p5006);
    EXPECT_LT(p5005, p5000);
    EXPECT_LT(p5000, p5003);
    EXPECT_LT(p5003, p5006);
    EXPECT_FALSE(PathExists(agent.PidFile())) << "test mode writes no pid file";
    // The same events are stored in the agent database, and the one event
    // of the configuration applied at start (its time may fall after the
    // stop event when the signal comes first).
    const std::string db = agent.Work() + "/" + agent.Name() + ".db";
    EXPECT_EQ("5005\n5000\n5003\n5006\n",
              QueryPlainDatabase(db, "select code from AgentEvents where code <> 2000 order by jTime, rowid;"));
    EXPECT_EQ("1\n", QueryPlainDatabase(db, "select count(*) from AgentEvents where code = 2000;"));
    // The working directory and its files.
    struct stat st;
    ASSERT_EQ(0, stat((agent.Work() + "/diag").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, stat((agent.Work() + "/" + agent.Name() + ".ini").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    // No dataGen module is installed: the generator fails cleanly.
    EXPECT_NE(std::string::npos, err.find("TestModeDataGen: script failed")) << err;
}

// Under the C locale a working directory whose name is not ASCII (and one
// that is not even UTF-8) is used at its exact bytes: the arguments and the
// file names go through one byte conversion.
TEST(run, non_ascii_workdir_keeps_its_bytes_under_the_c_locale)
{
    for (const char* leafBytes : {"w\xc3\xa9", "w\xe9\xff"}) {
        const std::string leaf = leafBytes;
        AgentProcess agent;
        agent.environment = {{"LANG", "C"}, {"LC_ALL", "C"}};
        const std::string work = agent.Dir() + "/" + leaf;
        // The trace switch in the ini there shows that the agent reads it.
        ASSERT_EQ(0, mkdir(work.c_str(), 0700));
        agent.WriteFile(leaf + "/" + agent.Name() + ".ini", kTraceIni);
        Exit e = RunUntilSignal(agent, {"-d", "-t", "-w", work});
        std::string err = agent.Stderr();
        ASSERT_TRUE(e.exited) << err;
        EXPECT_EQ(0, e.status) << err;
        struct stat st;
        EXPECT_EQ(0, stat((work + "/diag").c_str(), &st)) << err;
        EXPECT_EQ(0, stat((work + "/" + agent.Name() + ".ini").c_str(), &st)) << err;
        EXPECT_EQ(0, stat((work + "/" + agent.Name() + ".db").c_str(), &st)) << err;
        // Nothing was made next to it under a re-encoded name.
        Lines others;
        if (DIR* d = opendir(agent.Dir().c_str())) {
            while (dirent* entry = readdir(d)) {
                const std::string name = entry->d_name;
                if (name[0] == 'w' && name != leaf && name != "work")
                    others.push_back(name);
            }
            closedir(d);
        }
        EXPECT_EQ(Lines{}, others);
    }
}

TEST(run, debug_mode_with_relay_and_log_inspection_rules)
{
    if (!AgentProcess::HasTestSeams())
        GTEST_SKIP() << "needs qv_agent_testseams";
    AgentProcess agent;
    agent.WriteIni(std::string(kTraceIni) + "[RelayServer]\nEnabled=1\n");
    agent.faults = "li-rules";
    Exit e = RunUntilSignal(agent, {"-d", "-w", agent.Work()}, SIGINT);
    std::string err = agent.Stderr();
    ASSERT_TRUE(e.exited) << err;
    EXPECT_EQ(0, e.status) << err;
    EXPECT_EQ((Lines{"CConfigUpdateThread", "CListenThread", "CInterfaceWatcherThread", "CLogReaderThread",
                     "CSSLCertThread", "CSystemIntegrityThread", "CLogInspectionThread", "CSyncora",
                     "CRelayServer", "CScheduledTaskThread"}),
              Created(err))
        << err;
    EXPECT_EQ((Lines{"CListenThread", "CInterfaceWatcherThread", "CSystemIntegrityThread", "CLogReaderThread",
                     "CLogInspectionThread", "CSSLCertThread", "CSyncora", "CRelayServer",
                     "CScheduledTaskThread", "CConfigUpdateThread"}),
              StopOrder(err))
        << err;
    EXPECT_TRUE(LoggerStoppedBefore(err, "CLogInspectionThread")) << err;
    EXPECT_NE(std::string::npos, err.find("Caught signal 2 - exiting."));
    EXPECT_NE(std::string::npos, err.find("urep starting"));
    EXPECT_FALSE(PathExists(agent.PidFile())) << "debug mode writes no pid file";
}

TEST(run, exit_statuses)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* faults;
        int status;
        const char* message; // expected on standard error, or null
    } cases[] = {
        {"harden 2", {"-d", "-t", "-H", "2"}, "", 255, "Usage:"},
        {"harden -1", {"-d", "-t", "-H", "-1"}, "", 255, "Usage:"},
        {"unknown option", {"-d", "-t", "-x"}, "", 255, "Usage:"},
        {"malformed number", {"-d", "-t", "-p", "many"}, "", 255, nullptr},
        {"rescue", {"-d", "-r"}, "", 0, "5000|9.0.0.3500|"},
        {"no configuration thread", {"-d", "-t"}, "config-thread", 4, nullptr},
        {"no listen thread", {"-d", "-t"}, "listen-create", 6, nullptr},
        {"no signal handlers", {"-d", "-t"}, "signals", 5, nullptr},
    };
    for (const Case& c : cases) {
        if (*c.faults != '\0' && !AgentProcess::HasTestSeams())
            continue;
        AgentProcess agent;
        agent.WriteIni(kTraceIni);
        agent.faults = c.faults;
        std::vector<std::string> args = c.args;
        args.push_back("-w");
        args.push_back(agent.Work());
        Exit e = agent.Run(args);
        std::string err = agent.Stderr();
        ASSERT_TRUE(e.exited) << c.name << "\n" << err;
        EXPECT_EQ(c.status, e.status) << c.name << "\n" << err;
        if (c.message != nullptr) {
            EXPECT_NE(std::string::npos, err.find(c.message)) << c.name << "\n" << err;
        }
        if (c.status == 255 || std::string(c.name) == "rescue") {
            EXPECT_EQ(std::string::npos, err.find("created")) << c.name << ": no thread may start\n" << err;
        }
    }
}

TEST(run, the_shipped_binary_ignores_test_faults)
{
    // Each of these ends the test-only variant early; qv_agent itself
    // starts every thread and runs until it is asked to stop.
    AgentProcess agent;
    agent.WriteIni(kTraceIni);
    agent.environment = {{"QV_AGENT_TEST_FAULT", "config-thread,listen-create,signals,listen-terminate"}};
    Exit e = RunUntilSignal(agent, {"-d", "-t", "-w", agent.Work()});
    std::string err = agent.Stderr();
    ASSERT_TRUE(e.exited) << err;
    EXPECT_EQ(0, e.status) << err;
    EXPECT_NE(std::string::npos, err.find("thread CScheduledTaskThread created")) << err;
}

TEST(run, rescue_initialises_logs_and_runs_nothing)
{
    AgentProcess agent;
    agent.WriteIni(kTraceIni);
    Exit e = agent.Run({"-d", "-r", "-P", "pw", "-w", agent.Work()});
    std::string err = agent.Stderr();
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(0, e.status);
    EXPECT_NE(std::string::npos, err.find("5005|"));
    EXPECT_EQ(std::string::npos, err.find("MainLoop() enter"));
    EXPECT_NE(std::string::npos, err.find("5006|")) << "OnExit runs after a rescue run";
}

TEST(run, configuration_file_access)
{
    // Root ignores file modes; the child runs without that privilege.
    {
        AgentProcess agent;
        agent.WriteIni(kTraceIni);
        agent.WriteFile("work/" + agent.Name() + ".config", "signed");
        chmod((agent.Work() + "/" + agent.Name() + ".config").c_str(), 0);
        agent.dropFileCapabilities = true;
        Exit e = agent.Run({"-d", "-t", "-w", agent.Work()});
        ASSERT_TRUE(e.exited) << agent.Stderr();
        EXPECT_EQ(255, e.status) << agent.Stderr();
        EXPECT_NE(std::string::npos, agent.Stderr().find("Unable to access file")) << agent.Stderr();
    }
    // Readable but not writable (immutable): the configuration step fails.
    {
        AgentProcess agent;
        agent.WriteIni(kTraceIni);
        std::string config = agent.Work() + "/" + agent.Name() + ".config";
        agent.WriteFile("work/" + agent.Name() + ".config", "signed");
        if (std::system(("chattr +i '" + config + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "no immutable files here";
        Exit e = agent.Run({"-d", "-t", "-w", agent.Work()});
        std::system(("chattr -i '" + config + "'").c_str());
        ASSERT_TRUE(e.exited) << agent.Stderr();
        EXPECT_EQ(4, e.status) << agent.Stderr();
        EXPECT_NE(std::string::npos,
                  agent.Stderr().find("Unable to access the following configuration file for read and write"));
        EXPECT_EQ(std::string::npos, agent.Stderr().find("CListenThread created")) << "no thread may start";
    }
}

TEST(run, terminate_before_handlers_ends_the_process_at_once)
{
    if (!AgentProcess::HasTestSeams())
        GTEST_SKIP() << "needs qv_agent_testseams";
    // While a start-up step never completes the agent waits without a limit
    // and has no handler yet: nothing after the step starts, and SIGTERM
    // ends it the default way, without the stop events.
    struct Case {
        const char* faults;
        const char* reached;    // on standard error once the step is waiting
        const char* notStarted; // the next thread, which must not appear
    } cases[] = {
        {"config-never", "[Cfg] UpdateKernelLoop()", "CListenThread created"},
        {"listen-never", "thread CListenThread started", "CInterfaceWatcherThread created"},
    };
    for (const Case& c : cases) {
        AgentProcess agent;
        agent.WriteIni("Trace=Appl Cfg\n");
        agent.faults = c.faults;
        ASSERT_TRUE(agent.Start({"-d", "-t", "-w", agent.Work()}));
        ASSERT_TRUE(agent.WaitForStderr(c.reached)) << c.faults << "\n" << agent.Stderr();
        usleep(600 * 1000);
        EXPECT_EQ(std::string::npos, agent.Stderr().find(c.notStarted)) << c.faults << "\n" << agent.Stderr();
        kill(agent.Pid(), SIGTERM);
        Exit e = agent.Wait();
        EXPECT_FALSE(e.exited) << c.faults;
        EXPECT_EQ(SIGTERM, e.signal) << c.faults;
        EXPECT_EQ(std::string::npos, agent.Stderr().find("5003|")) << c.faults;
    }
}

TEST(run, test_mode_runs_the_data_generator_module)
{
    // A tiny dataGen module: records what the agent handed it, then waits
    // until it is asked to stop.
    const char* const module =
        "local M = {}\n"
        "function M.main()\n"
        "  local f = io.open(app.get('app.path.work') .. '/datagen.out', 'w')\n"
        "  local key = app.get('qva.db.key')\n"
        "  f:write(app.get('app.name'), '|', app.get('app.version'), '|', tostring(app.get('app.configUpdated')),"
        " '|', key and ('key of ' .. #key) or 'no key', '|', app.config():sub(1, 23))\n"
        "  f:close()\n"
        "  while not app.testDestroy(100) do end\n"
        "  io.open(app.get('app.path.work') .. '/datagen.stopped', 'w'):close()\n"
        "end\n"
        "return M\n";
    struct Case {
        const char* ini;
        const char* key;
    } cases[] = {
        {"", "no key"},                       // the database key is a secret: not by default
        {"TestModeDbKey=1\n", "key of 32"}, // only when the ini data asks for it
    };
    for (const Case& c : cases) {
        AgentProcess agent;
        agent.WriteIni(std::string(kTraceIni) + c.ini);
        agent.WriteFile("work/dataGen.lua", module);
        Exit e = RunUntilSignal(agent, {"-d", "-t", "-w", agent.Work()});
        std::string err = agent.Stderr();
        ASSERT_TRUE(e.exited) << err;
        EXPECT_EQ(0, e.status) << err;
        EXPECT_EQ(agent.Name() + "|9.0.0.3500|1|" + c.key + "|<SecurityConfiguration>",
                  ReadFile(agent.Work() + "/datagen.out"))
            << err;
        EXPECT_TRUE(PathExists(agent.Work() + "/datagen.stopped")) << "the script is stopped, not killed";
        EXPECT_EQ(std::string::npos, err.find("script failed")) << err;
        Lines order = StopOrder(err);
        ASSERT_FALSE(order.empty());
        EXPECT_EQ("TestModeDataGen thread", order.front());
    }
}

TEST(run, a_restart_keeps_the_database_key)
{
    AgentProcess agent;
    agent.WriteIni(kTraceIni);
    std::string err;
    for (int run = 0; run < 2; ++run) {
        Exit e = RunUntilSignal(agent, {"-d", "-t", "-w", agent.Work()});
        std::string text = agent.TakeStderr();
        ASSERT_TRUE(e.exited) << "run " << run << "\n" << text;
        EXPECT_EQ(0, e.status) << "run " << run << "\n" << text;
        err += text;
    }
    // The encrypted databases are created once and opened with the same
    // key on the second start.
    EXPECT_EQ(1u, LinesAfter(err, "Updating database " + agent.Work() + "/lca.db").size()) << err;
    EXPECT_EQ(2u, LinesAfter(err, "5006|").size()) << err;
    EXPECT_EQ(std::string::npos, err.find("Unable to access encrypted databases")) << err;
    std::string wrapped = QueryPlainDatabase(agent.Work() + "/" + agent.Name() + ".db",
                                "select length(valueBinary) >= 64 from Settings where name = \"ZqInfo\";");
    EXPECT_EQ("1\n", wrapped) << "the key is stored wrapped, at least 64 bytes long";
}

TEST(run, terminate_while_waiting_for_the_listener_starts_nothing_more)
{
    if (!AgentProcess::HasTestSeams())
        GTEST_SKIP() << "needs qv_agent_testseams";
    AgentProcess agent;
    agent.WriteIni(kTraceIni);
    agent.faults = "listen-terminate";
    Exit e = agent.Run({"-d", "-t", "-w", agent.Work()});
    std::string err = agent.Stderr();
    ASSERT_TRUE(e.exited) << err;
    EXPECT_EQ(0, e.status) << err;
    EXPECT_NE(std::string::npos, err.find("CAgentApp::Terminate(bUserRequestedShutdown=0)")) << err;
    EXPECT_EQ((Lines{"CConfigUpdateThread", "CListenThread"}), Created(err)) << err;
    EXPECT_EQ((Lines{"CListenThread", "CConfigUpdateThread"}), StopOrder(err)) << err;
    EXPECT_NE(std::string::npos, err.find("5006|")) << "OnExit runs";
}

TEST(run, signals_other_than_int_and_term_do_not_stop_the_agent)
{
    AgentProcess agent;
    agent.WriteIni(kTraceIni);
    ASSERT_TRUE(agent.Start({"-d", "-t", "-w", agent.Work()}));
    ASSERT_TRUE(agent.WaitForStderr("MainLoop() running")) << agent.Stderr();
    const int ignored[] = {SIGHUP, SIGALRM, SIGUSR2};
    for (int sig : ignored)
        kill(agent.Pid(), sig);
    usleep(700 * 1000);
    EXPECT_EQ(0, kill(agent.Pid(), 0)) << "still running";
    EXPECT_EQ(std::string::npos, agent.Stderr().find("Caught signal"));
    kill(agent.Pid(), SIGINT);
    kill(agent.Pid(), SIGINT); // a second one changes nothing
    Exit e = agent.Wait();
    std::string err = agent.Stderr();
    ASSERT_TRUE(e.exited) << err;
    EXPECT_EQ(0, e.status);
    EXPECT_EQ(1u, LinesAfter(err, "Caught signal 2 - exiting.").size()) << err;
}
