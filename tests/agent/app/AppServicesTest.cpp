// Application services: the order of the configuration-change and reset
// reactions, the reset codes, the diagnostic hand-off, the fixed answers
// without modules, authentication and program execution.
#include "AppHarness.h"

#include "AntiMalware.h"
#include "CommandHandler.h"
#include "ConfigUpdateThread.h"
#include "CreateDiagnosticThread.h"
#include "ListenThread.h"
#include "LogInspectionThread.h"
#include "LogReaderThread.h"
#include "RelayServer.h"
#include "SSLCertThread.h"
#include "ScheduledTaskThread.h"
#include "SystemIntegrityThread.h"
#include "SyncoraThread.h"

#include "qvacore/Trace.h"
#include "rpc/Events.h"
#include "rpc/IntegrityRecords.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using agenttest::Harness;
using qva::test::TempDir;

// Reaches the thread table of the application under test.
class CAgentAppTestAccess
{
public:
    static ZRAgent::CSSLCertThread*& Ssl(CAgentApp& a) { return a.m_sslCertThread; }
    static ZRAgent::CLogReaderThread*& LogReader(CAgentApp& a) { return a.m_logReaderThread; }
    static ZRAgent::CListenThread*& Listen(CAgentApp& a) { return a.m_listenThread; }
    static ZRAgent::CSyncoraThread*& Vx(CAgentApp& a) { return a.m_vxThread; }
    static ZRAgent::CRelayServer*& Relay(CAgentApp& a) { return a.m_relayServer; }
    static ZRAgent::CScheduledTaskThread*& Scheduled(CAgentApp& a) { return a.m_scheduledTaskThread; }
    static ZRAgent::CCreateDiagnosticThread*& Diagnostic(CAgentApp& a) { return a.m_diagnosticThread; }
    static bool& RelayMode(CAgentApp& a) { return a.m_relayEnabled; }
};
using Access = CAgentAppTestAccess;

namespace {

// The "stub ..." trace lines of the stand-ins, the real threads' ("thread ...",
// "[Task] ...", "[Lstn] ...") and the update client's and the
// URL-reputation store's own, in order.
class StubTrace : public wxLog
{
public:
    StubTrace() : m_old(wxLog::SetActiveTarget(this))
    {
        wxLog::SetLogLevel(wxLOG_Max);
        QvaCore::EnableTraceArea("Appl");
        QvaCore::EnableTraceArea("Log");
        QvaCore::EnableTraceArea("Lstn");
        QvaCore::EnableTraceArea("Update");
        QvaCore::EnableTraceArea("UREP");
        QvaCore::EnableTraceArea("Task");
    }
    ~StubTrace() override
    {
        QvaCore::DisableAllTraceAreas();
        wxLog::SetActiveTarget(m_old);
    }
    std::vector<std::string> Lines()
    {
        wxLog::FlushActive();
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    // Index of the first line holding the text at or after `from`, or -1.
    int Find(const std::string& text, int from = 0)
    {
        std::vector<std::string> l = Lines();
        for (size_t i = static_cast<size_t>(from); i < l.size(); ++i)
            if (l[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        std::string s = msg.utf8_string();
        // The stand-ins' lines and the real modules' lines these tests follow.
        static const char* const kept[] = {"stub ", "thread ", "CSyncora::", "CRelayServer::", "[UREP] ", "[Lstn] ", "[Task] ",
                                           "CLogReaderThread::OnSecurityConfigurationChanged()"};
        if (std::none_of(std::begin(kept), std::end(kept),
                         [&s](const char* k) { return s.find(k) != std::string::npos; }))
            return;
        std::lock_guard<std::mutex> hold(m_lock); // the stand-in threads log too
        m_lines.push_back(s);
    }

private:
    wxLog* m_old;
    std::mutex m_lock;
    std::vector<std::string> m_lines; // [m_lock]
};

void Touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

// A directory that cannot be removed as a file: the path of a credential
// file made into a non-empty directory (works also for root).
void Blocker(const wxString& path)
{
    std::string p = path.utf8_string();
    unlink(p.c_str());
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p;
    Touch(p + "/keep");
}

struct App {
    TempDir t;
    std::unique_ptr<Harness> h;
    explicit App(std::vector<std::string> args = {"-t"})
    {
        setenv("QVA_FINGERPRINT_FILE", (t.path() + "/fingerprint.key").c_str(), 1);
        h.reset(new Harness(t.path() + "/qvtest_agent", args));
    }
    CAgentApp& a() { return *h->app; }
};

} // namespace

TEST(appservices, configuration_change_notifies_in_order)
{
    App app;
    ASSERT_TRUE(app.h->ok);
    CAgentApp& a = app.a();
    Access::Ssl(a) = new ZRAgent::CSSLCertThread;
    Access::LogReader(a) = new ZRAgent::CLogReaderThread;
    Access::Listen(a) = new ZRAgent::CListenThread;
    Access::Vx(a) = new ZRAgent::CSyncoraThread;
    Access::Relay(a) = new ZRAgent::CRelayServer;
    Access::Scheduled(a) = new ZRAgent::CScheduledTaskThread;
    StubTrace trace;
    a.OnSecurityConfigurationChanged();
    const char* order[] = {
        "thread CSSLCertThread OnSecurityConfigurationChanged",
        "CLogReaderThread::OnSecurityConfigurationChanged()",
        "[Lstn] OnSecurityConfigurationChanged()",
        "CSyncora::OnSecurityConfigurationChanged()",
        "CRelayServer::OnSecurityConfigurationChanged()",
        "[Task] OnSecurityConfigurationChanged",
        "thread CSystemIntegrityThread created",
        "thread CSystemIntegrityThread OnSecurityConfigurationChanged",
        "thread CLogInspectionThread created",
    };
    int at = 0;
    for (const char* step : order) {
        int found = trace.Find(step, at);
        EXPECT_GE(found, at) << step;
        if (found >= 0)
            at = found + 1;
    }
    // Rebuilt on every configuration: a second change deletes the first one.
    a.OnSecurityConfigurationChanged();
    EXPECT_GE(trace.Find("thread CLogInspectionThread deleted", at), 0);

    a.StopSystemIntegrityThread();
    a.StopLogInspectionThread();
    delete Access::Ssl(a);
    delete Access::LogReader(a);
    delete Access::Listen(a);
    delete Access::Vx(a);
    delete Access::Relay(a);
    delete Access::Scheduled(a);
    Access::Ssl(a) = nullptr;
    Access::LogReader(a) = nullptr;
    Access::Listen(a) = nullptr;
    Access::Vx(a) = nullptr;
    Access::Relay(a) = nullptr;
    Access::Scheduled(a) = nullptr;
}

TEST(appservices, reset_codes)
{
    struct Case {
        const char* name;
        bool blockManagerCert, blockAgentCert, credentialsFile, bootstrapUnwritable;
        bool result;
        int code;
        const char* textStart;   // "" : the path of the blocked file
    } cases[] = {
        {"no files: bootstrap installed, 202 without configuration thread", false, false, false, false, true, 202,
         "Configuration reset but a firewall/DPI driver communication error occurred"},
        {"files present and removed", false, false, true, false, true, 202,
         "Configuration reset but a firewall/DPI driver communication error occurred"},
        {"manager certificate not removable", true, false, true, false, false, 550, ""},
        {"agent credentials not removable", false, true, false, false, false, 551, ""},
        {"bootstrap credentials cannot be made", false, false, false, true, false, 552,
         "Unable to load default credentials."},
    };
    for (const auto& c : cases) {
        App app;
        ASSERT_TRUE(app.h->ok) << c.name;
        CAgentApp& a = app.a();
        ASSERT_TRUE(a.InitSSL()) << c.name;
        // The bootstrap credentials are written through a ".tmp" sibling;
        // a directory in its place makes them impossible to write.
        if (c.bootstrapUnwritable)
            Blocker(a.GetAgentCredentialsPath() + ".tmp");
        if (c.credentialsFile) {
            if (!c.blockManagerCert)
                Touch(a.GetManagerCertPath().utf8_string());
            if (!c.blockAgentCert)
                Touch(a.GetAgentCredentialsPath().utf8_string());
        }
        if (c.blockManagerCert)
            Blocker(a.GetManagerCertPath());
        if (c.blockAgentCert)
            Blocker(a.GetAgentCredentialsPath());
        StubTrace trace;
        int code = 200;
        wxString text;
        EXPECT_EQ(a.ResetConfiguration(nullptr, code, text), c.result) << c.name;
        EXPECT_EQ(code, c.code) << c.name << ": " << text << " / " << a.GetManagerCertPath();
        wxString expected = c.textStart[0] ? wxString(c.textStart)
                                           : (c.blockManagerCert ? a.GetManagerCertPath() : a.GetAgentCredentialsPath()) + ": ";
        EXPECT_TRUE(text.StartsWith(expected)) << c.name << ": " << text;
        if (!c.blockManagerCert) {
            EXPECT_FALSE(wxFileName::FileExists(a.GetManagerCertPath())) << c.name;
        }
        if (c.code == 202) {
            EXPECT_TRUE(wxFileName::FileExists(a.GetAgentCredentialsPath())) << c.name << ": bootstrap written";
        }
        // Whatever the code, the deactivation and the restart of the threads ran.
        int deactivate = trace.Find("[UREP] OnDeactivate()");
        EXPECT_GE(deactivate, 0) << c.name;
        EXPECT_GT(trace.Find("thread CSystemIntegrityThread created", deactivate), deactivate) << c.name;
        a.StopSystemIntegrityThread();
        a.StopLogInspectionThread();
        a.ReleaseSSLObjects();
    }
}

TEST(appservices, reset_deactivates_integrity_before_stopping_it)
{
    App app;
    ASSERT_TRUE(app.h->ok);
    CAgentApp& a = app.a();
    ASSERT_TRUE(a.InitSSL());
    Access::Listen(a) = new ZRAgent::CListenThread;
    ASSERT_TRUE(a.StartSystemIntegrityThread());
    StubTrace trace;
    int code = 200;
    wxString text;
    a.ResetConfiguration(nullptr, code, text);
    int off = trace.Find("thread CSystemIntegrityThread OnDeactivate");
    ASSERT_GE(off, 0);
    int deleted = trace.Find("thread CSystemIntegrityThread deleted", off);
    EXPECT_GT(deleted, off);
    EXPECT_GT(trace.Find("[Lstn] OnSecurityConfigurationChanged()", deleted), deleted);
    a.StopSystemIntegrityThread();
    a.StopLogInspectionThread();
    delete Access::Listen(a);
    Access::Listen(a) = nullptr;
    a.ReleaseSSLObjects();
}

// Command sessions and the configuration thread start, stop and replace the
// integrity and log-inspection threads at the same time: each thread made is
// deleted once (none leaked or deleted twice), and the reactions end with
// an integrity thread in the table.
TEST(appservices, module_thread_reactions_from_many_threads_at_once)
{
    App app;
    ASSERT_TRUE(app.h->ok);
    CAgentApp& a = app.a();
    ASSERT_TRUE(a.InitSSL());
    StubTrace trace;
    std::vector<std::function<void()>> reactions = {
        [&a] { a.OnActivation(nullptr); },
        [&a] { a.OnSystemIntegrityCommand(false, wxString()); },
        [&a] { a.OnSecurityConfigurationChanged(); },
        [&a] {
            int code = 200;
            wxString text;
            a.ResetConfiguration(nullptr, code, text);
        },
        [&a] { a.IsSystemIntegrityScanRunning(); },
    };
    std::vector<std::thread> callers;
    for (const auto& react : reactions)
        callers.emplace_back([react] {
            for (int i = 0; i < 8; i++)
                react();
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_NE(nullptr, a.GetSystemIntegrityThread());
    a.StopSystemIntegrityThread();
    a.StopLogInspectionThread();
    a.ReleaseSSLObjects();
    std::vector<std::string> lines = trace.Lines();
    for (const char* name : {"CSystemIntegrityThread", "CLogInspectionThread"}) {
        std::string made = std::string("thread ") + name + " created", gone = std::string("thread ") + name + " deleted";
        long created = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(made) != std::string::npos; });
        long deleted = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(gone) != std::string::npos; });
        EXPECT_GT(created, 1) << name;
        EXPECT_EQ(created, deleted) << name;
    }
}

TEST(appservices, diagnostic_result_tokens)
{
    App app;
    ASSERT_TRUE(app.h->ok);
    CAgentApp& a = app.a();
    std::string diag = a.GetDiagDir().utf8_string();
    mkdir(diag.c_str(), 0700);
    Touch(diag + "/77.zip");
    Touch(diag + "/88.tmp"); // left by an agent that ended abnormally
    Touch(app.t.path() + "/1.zip");
    struct Case {
        const char* token;
        bool result;
        int code;
        const char* path;
    } cases[] = {
        {"", false, 404, ""},
        {"12a", false, 404, ""},
        {"../1", false, 404, ""},
        {"diag/../../1", false, 404, ""},
        {"7/7", false, 404, ""},
        {"88", false, 404, ""},
        {"77", true, 200, "/77.zip"},
    };
    for (const auto& c : cases) {
        int code = 200;
        wxString text, path;
        EXPECT_EQ(a.GetDiagnosticResult(c.token, code, text, path), c.result) << c.token;
        EXPECT_EQ(code, c.code) << c.token;
        if (c.result) {
            EXPECT_EQ(path.utf8_string(), diag + c.path);
        } else {
            EXPECT_EQ(text, wxString("Not Found")) << c.token;
        }
    }
    EXPECT_FALSE(wxFileName::FileExists(wxString::FromUTF8(diag + "/88.tmp"))) << "stale .tmp removed";
}

// The signed configuration file made a named pipe holds the package thread
// at that entry until the test writes it: a package that stays in progress
// for as long as the test needs.
class HeldEntry
{
public:
    explicit HeldEntry(const std::string& path) : m_path(path) { m_made = mkfifo(path.c_str(), 0600) == 0; }
    // A thread still waiting at the pipe is let go with an empty entry.
    ~HeldEntry()
    {
        int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
        unlink(m_path.c_str());
    }
    bool Made() const { return m_made; }
    // Waits for the running thread to open the pipe, gives it its content
    // and removes the pipe.
    void Release(ZRAgent::CCreateDiagnosticThread* thread)
    {
        if (m_made && thread != nullptr && thread->isRunning()) {
            int fd = open(m_path.c_str(), O_WRONLY);
            ssize_t n = write(fd, "signed", 6);
            (void)n;
            close(fd);
        }
        unlink(m_path.c_str());
    }

private:
    std::string m_path;
    bool m_made = false;
};

TEST(appservices, diagnostic_lifecycle)
{
    App app;
    ASSERT_TRUE(app.h->ok);
    CAgentApp& a = app.a();
    std::string diag = a.GetDiagDir().utf8_string();
    mkdir(diag.c_str(), 0700);

    HeldEntry held(a.GetConfigFilePath().utf8_string());
    ASSERT_TRUE(held.Made());
    int code = 200;
    wxString token;
    ASSERT_TRUE(a.CreateDiagnostic(0xff, 1 << 20, code, token));
    EXPECT_FALSE(token.empty());
    ZRAgent::CCreateDiagnosticThread* first = Access::Diagnostic(a);

    // While the package is written: 503 for a second request and for its result.
    int code2 = 200;
    wxString text2;
    EXPECT_FALSE(a.CreateDiagnostic(0xff, 1 << 20, code2, text2));
    EXPECT_EQ(code2, 503);
    EXPECT_EQ(text2, "Diagnostic generation in progress for token " + token);
    wxString path;
    code2 = 200;
    EXPECT_FALSE(a.GetDiagnosticResult(token, code2, text2, path));
    EXPECT_EQ(code2, 503);
    EXPECT_EQ(text2, wxString("Service Unavailable - diagnostic report still in progress"));

    // The first package ends (cut short: no configuration thread) and is
    // delivered; a new request in the same second gets a token of its own.
    held.Release(first);
    first->join();
    code2 = 200;
    EXPECT_TRUE(a.GetDiagnosticResult(token, code2, text2, path));
    EXPECT_EQ(path.utf8_string(), diag + "/" + token.utf8_string() + ".zip");
    wxString token2;
    code2 = 200;
    ASSERT_TRUE(a.CreateDiagnostic(0xff, 1 << 20, code2, token2));
    EXPECT_NE(token2, token);

    // A thread that fails hands on its own status; the entry is cleared.
    Access::Diagnostic(a)->join();
    std::string blocker = diag + ".gone";
    ASSERT_EQ(rename(diag.c_str(), blocker.c_str()), 0);
    code2 = 200;
    EXPECT_FALSE(a.CreateDiagnostic(0xff, 1 << 20, code2, text2));
    EXPECT_EQ(code2, 500);
    EXPECT_EQ(text2.utf8_string().rfind("Unable to create file '" + diag + "/", 0), 0u) << text2;
    EXPECT_EQ(Access::Diagnostic(a), nullptr);
}

TEST(appservices, answers_without_and_with_the_modules)
{
    App app;
    ASSERT_TRUE(app.h->ok);
    CAgentApp& a = app.a();
    int code = 0;
    wxString text;
    bool handled = true;
    // Without any module.
    EXPECT_FALSE(a.IsListenPortOpen(6, 4118));
    EXPECT_EQ(a.GetListenIpVersion(), 0);
    EXPECT_FALSE(a.SetHeartbeatUserParams(nullptr));
    EXPECT_TRUE(a.CommandHook(true, nullptr, nullptr, nullptr, handled));
    EXPECT_FALSE(a.IsSystemIntegrityScanRunning());
    EXPECT_FALSE(a.GetSystemIntegrityStatus(nullptr, nullptr));
    EXPECT_TRUE(a.GetLogData(0, 0, 0, "", nullptr, nullptr)) << "the test-mode flag";
    EXPECT_FALSE(a.IsFinishedInitializing());
    EXPECT_TRUE(a.IsRunningAsService());
    EXPECT_TRUE(a.HardenAgent(true, true));
    EXPECT_FALSE(a.OnRescue());
    EXPECT_TRUE(a.RequestVxUpdate(nullptr, false, code, text));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(text, wxString("Nothing to update"));
    EXPECT_TRUE(a.SetRelayServer(true, code, text));
    EXPECT_EQ(text, wxString("Not a Relay Server"));
    wxString log;
    EXPECT_TRUE(a.ActivateWithManager("mgr.example", 4120, nullptr, log));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(a.Authenticate("user", "secret")) << "no configuration thread";
    EXPECT_EQ(a.GetVxComponentInfo(code, text), nullptr);
    EXPECT_TRUE(a.GetHostCredentialInfo(nullptr, code, text));
    EXPECT_EQ(code, 501);
    EXPECT_EQ(text, wxString("Not Implemented"));
    {
        std::vector<std::string> warnings;
        wxLog* old = wxLog::SetActiveTarget(new agenttest::Capture(&warnings));
        a.OnReceivedExternalEntityData(new QvaCore::XMLObjectList("Entities", "Entity"), true); // deleted
        wxLog::FlushActive();
        delete wxLog::SetActiveTarget(old);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "CAgentApp::OnReceivedExternalEntityData() - IM thread not running.");
    }
    // The event fetches always reach their stores; those with a database
    // answer 500 here, where no database opens.
    const struct {
        ZRRpc::CEvents* (CAgentApp::*fetch)(void*, int64_t, int64_t, int64_t, int, int&, wxString&);
        const char* text;
    } stores[] = {
        {&CAgentApp::GetEventsSiteRating, "Error opening urep event database"},
        {&CAgentApp::GetEventsAntiSpyware, "Error opening anti-malware database"},
        {&CAgentApp::GetEventsAntiMalware, "Error opening anti-malware database"},
        {&CAgentApp::GetEventsLogInspection, "Error opening log inspection database"},
    };
    for (const auto& store : stores) {
        code = 0;
        std::unique_ptr<ZRRpc::CEvents> reply((a.*store.fetch)(nullptr, 0, 0, 0, 10, code, text));
        EXPECT_EQ(reply, nullptr) << store.text;
        EXPECT_EQ(code, 500) << store.text;
        EXPECT_EQ(text, wxString(store.text));
    }
    code = 0;
    EXPECT_EQ(std::unique_ptr<ZRRpc::CEvents>(a.GetEventsIntegrity(nullptr, 0, 0, 0, 0, 10, code, text)), nullptr);
    EXPECT_EQ(code, 500);
    EXPECT_EQ(text, wxString("Error opening integrity monitoring database"));
    code = 0;
    EXPECT_EQ(std::unique_ptr<ZRRpc::CEntitys>(a.GetEntities(nullptr, 0, 10, code, text)), nullptr);
    EXPECT_EQ(code, 500);
    EXPECT_EQ(text, wxString("Error opening integrity monitoring database."));

    // With the modules.
    Access::Listen(a) = new ZRAgent::CListenThread;
    Access::Relay(a) = new ZRAgent::CRelayServer;
    Access::RelayMode(a) = true;
    EXPECT_EQ(a.GetListenIpVersion(), 0) << "not listening before it runs";
    EXPECT_TRUE(a.SetHeartbeatUserParams(nullptr));
    // A closed loopback port: the activation runs and reports its attempt.
    EXPECT_TRUE(a.ActivateWithManager("127.0.0.1", 1, nullptr, log));
    EXPECT_TRUE(log.StartsWith("Attempting to connect to https://127.0.0.1:1/")) << log;
    EXPECT_TRUE(a.ActivateWithManager("", 0, nullptr, log));
    // The web server's reload is the program P/nginx: one that succeeds,
    // then one that fails.
    const std::string nginx = app.t.path() + "/nginx";
    ASSERT_EQ(symlink("/bin/true", nginx.c_str()), 0);
    EXPECT_TRUE(a.SetRelayServer(false, code, text));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(text.empty());
    unlink(nginx.c_str());
    ASSERT_EQ(symlink("/bin/false", nginx.c_str()), 0);
    a.SetRelayServer(true, code, text);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(text, wxString("Failed to enable Relay Server"));
    a.SetRelayServer(false, code, text);
    EXPECT_EQ(text, wxString("Failed to disable Relay Server"));
    std::unique_ptr<QvaCore::XMLObject> info(a.GetVxComponentInfo(code, text));
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(text, wxString("Failed to load UDLRelay")) << "the relay server's, in relay mode";
    StubTrace trace;
    a.RequestVxUpdate(nullptr, false, code, text);
    EXPECT_GE(trace.Find("CRelayServer::RequestUpdate()"), 0);
    EXPECT_EQ(text, wxString("Library not loaded"));
    // Type 26 on a relay: a bundle of the relay's package root.
    EXPECT_TRUE(ZRAgent::CCommandHandler::CreateUpdateBundle(code, text));
    EXPECT_EQ(code, 0) << text;
    EXPECT_TRUE(text.StartsWith("qvupdate_")) << text;
    a.RequestVxUpdate(nullptr, true, code, text); // a rollback, no update thread
    EXPECT_EQ(text, wxString("Nothing to update"));
    Access::Vx(a) = new ZRAgent::CSyncoraThread; // its library is not loaded
    ZRRpc::CVxUpdateComponents rollback;
    rollback.SetRollback(true);
    a.RequestVxUpdate(&rollback, true, code, text);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(text, wxString("Library not loaded")) << "a rollback reaches the update client";
    delete Access::Vx(a);
    Access::Vx(a) = nullptr;
    delete Access::Listen(a);
    delete Access::Relay(a);
    Access::Listen(a) = nullptr;
    Access::Relay(a) = nullptr;
}

TEST(appservices, authenticate_compares_the_whole_password)
{
    struct Case {
        const char* expected;
        const char* user;
        const char* given;
        bool ok;
    } cases[] = {
        {"s3cret", "anyone", "s3cret", true},
        {"s3cret", "", "s3cret", true},
        {"s3cret", "admin", "S3cret", false},
        {"s3cret", "admin", "s3cre", false},
        {"s3cret", "admin", "s3cret ", false},
        {"s3cret", "admin", "", false},
        {"", "admin", "", true},
        {"p\xc3\xa4ss", "u", "p\xc3\xa4ss", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAgentApp::Authenticate(wxString::FromUTF8(c.expected), c.user, wxString::FromUTF8(c.given)), c.ok)
            << c.expected << " / " << c.given;
}

TEST(appservices, execute_runs_without_a_shell)
{
    App app;
    ASSERT_TRUE(app.h->ok);
    CAgentApp& a = app.a();
    wxString out;
    EXPECT_TRUE(a.Execute("/bin/echo", "-n \"a b\" ';' '$HOME'", out));
    EXPECT_EQ(out, wxString("a b ';' '$HOME'")) << "no shell: quotes other than \" and $ stay literal";
    EXPECT_FALSE(a.Execute("/bin/false", "", out));
    EXPECT_FALSE(a.Execute(app.t.path() + "/missing", "", out));
}
