// CAgentApp: construction, OnInit, OnRun, MainLoop and the signal handling.
#include "AgentApp.h"

#include "AntiMalware.h"
#include "CommandHandler.h"
#include "ConfigUpdateThread.h"
#include "CreateDiagnosticThread.h"
#include "HostPlatform.h"
#include "InterfaceWatcherThread.h"
#include "ListenThread.h"
#include "LogReaderThread.h"
#include "SSLCertThread.h"
#include "TestFaults.h"
#include "Urep.h"
#include "qva_version.h"

#include "qvacore/Bytes.h"
#include "qvacore/Files.h"
#include "qvacore/HostMetaData.h"
#include "qvacore/Life.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/apptrait.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

wxIMPLEMENT_APP_NO_MAIN(CAgentApp);

const char* const CAgentApp::kAgentVersion = QVA_VERSION;
const wxString CAgentApp::s_Trace = "Appl";
char CAgentApp::s_UserModeCrashFile[1024] = "qv_agent.mdmp";

namespace {

// Written by the signal handler: the flag it sets and the signal it saw.
// Lock-free atomics, so the handler stays async-signal-safe; the main loop
// traces what happened.
std::atomic<std::atomic<bool>*> s_terminateFlag{nullptr};
std::atomic<int> s_caughtSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "terminate flag must be signal-safe");
static_assert(std::atomic<int>::is_always_lock_free, "signal number must be signal-safe");

class AgentAppTraits : public wxConsoleAppTraits
{
public:
    wxLog* CreateLogTarget() override { return ZRAgent::CreateAgentLogTarget(); }
};

} // namespace

CAgentApp::CAgentApp()
{
    m_baselineTick = QvaCore::SystemTickCount();
    m_baselineTime = static_cast<int64_t>(time(nullptr));
    s_terminateFlag.store(&m_terminate);
    QvaCore::CRunnable::SetTerminateFlag(&m_terminate);
}

wxAppTraits* CAgentApp::CreateTraits()
{
    return new AgentAppTraits;
}

void CAgentApp::InitLocaleAndNames()
{
    wxLog::SetVerbose(true);
    {
        wxLogNull mute; // catalogs that are missing are not worth a message
        wxLocale::AddCatalogLookupPathPrefix("internat");
        wxLocale::AddCatalogLookupPathPrefix("internat/en");
        m_locale.reset(new wxLocale);
        m_locale->Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
        m_locale->AddCatalog("qva_rpc");
        m_locale->AddCatalog("qva");
        m_locale->AddCatalog("qva_oem");
    }
    SetVendorName(wxGetTranslation("Veltrane Inc."));
    m_productDisplayName = wxGetTranslation("Qorvane Agent");
    m_vendorDisplayName = wxGetTranslation("Veltrane");
    m_registryKeyText = wxString::Format("HKLM\\SOFTWARE\\%s\\%s",
                                         wxGetTranslation("Veltrane", "Veltrane", 2),
                                         wxGetTranslation(m_productDisplayName, m_productDisplayName, 2));
}

bool CAgentApp::OnInit()
{
    InitLocaleAndNames();
    wxConfigBase::DontCreateOnDemand();
    tzset();

    if (!wxAppConsole::OnInit())
        return false;
    if (!wxSetWorkingDirectory(m_workDir))
        QvaCore::LogTrace(s_Trace, "cannot change to the working directory %s", m_workDir);

    QvaCore::InitCrashHandler(s_UserModeCrashFile, m_productDisplayName);
    InitializeSQLite();
    if (!PerformSchemaManagement(true, false))
        return false;
    if (!InitDbEncryptionKey()) {
        wxLogError("!3010!Unable to access encrypted databases. Try removing '%s' and restarting.",
                   m_workDir + "/*.db");
        return false;
    }
    PersistentDataRead();
    if (!PerformSchemaManagement(false, true))
        return false;
    if (!InitSSL())
        return false;

    unsigned long v = OpenSSL_version_num();
    wxLogMessage("5005|");
    wxLogMessage("5000|%s|%ld.%ld.%ld.%ld|%.64s|%d", kAgentVersion,
                 static_cast<long>((v >> 28) & 0xF), static_cast<long>((v >> 20) & 0xFF),
                 static_cast<long>((v >> 12) & 0xFF), static_cast<long>((v >> 4) & 0xFF),
                 OpenSSL_version(OPENSSL_VERSION), 1);
    return true;
}

bool CAgentApp::ParseCommandLineOnly()
{
    return wxAppConsole::OnInit();
}

int CAgentApp::OnRun()
{
    if (m_rescue)
        return EXIT_NORMAL;
    return MainLoop();
}

void CAgentApp::Terminate(bool userRequestedShutdown)
{
    QvaCore::LogTrace(s_Trace, "CAgentApp::Terminate(bUserRequestedShutdown=%d)", userRequestedShutdown ? 1 : 0);
    m_terminate.store(true, std::memory_order_release);
}

void CAgentApp::RedirectStandardStreams()
{
    if (freopen("/dev/null", "r", stdin) == nullptr)
        QvaCore::LogTrace(s_Trace, "cannot reopen standard input");
    if (freopen("/dev/null", "w", stdout) == nullptr)
        QvaCore::LogTrace(s_Trace, "cannot reopen standard output");
    if (!m_debug && freopen("/dev/null", "w", stderr) == nullptr)
        QvaCore::LogTrace(s_Trace, "cannot reopen standard error");
}

// True while the process named by the pid file runs under this program's
// name. A pid file left behind by an agent that crashed or was killed does
// not block the start.
bool CAgentApp::OtherAgentRunning(const wxString& pidFile) const
{
    FILE* f = fopen(QvaCore::ToBytes(pidFile).c_str(), "r");
    if (f == nullptr)
        return false;
    long pid = 0;
    int fields = fscanf(f, "%ld", &pid);
    fclose(f);
    if (fields != 1 || pid <= 0 || pid == static_cast<long>(getpid())) {
        QvaCore::LogTrace(s_Trace, "ignoring the unusable pid file %s", pidFile);
        return false;
    }
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
        QvaCore::LogTrace(s_Trace, "ignoring the stale pid file %s (process %ld is gone)", pidFile, pid);
        return false;
    }
    // A live process: refuse unless /proc shows it is another program.
    char link[64];
    snprintf(link, sizeof link, "/proc/%ld/exe", pid);
    char target[4096];
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return true;
    target[n] = '\0';
    wxString name = wxFileName(QvaCore::FromBytes(target, static_cast<size_t>(n))).GetFullName();
    name.Replace(" (deleted)", "");
    if (name != GetAppName()) {
        QvaCore::LogTrace(s_Trace, "ignoring the pid file %s (process %ld is %s)", pidFile, pid, name);
        return false;
    }
    return true;
}

void CAgentApp::WritePidFile() const
{
    int fd = open(QvaCore::ToBytes(m_pidFilePath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[32];
    int n = snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));
    if (write(fd, line, static_cast<size_t>(n)) != n)
        QvaCore::LogTrace(s_Trace, "short write to the pid file %s", m_pidFilePath);
    close(fd);
}

// Removes the pid file only when it names this process: an agent in test
// mode (which never writes it) must not remove the file of a running agent
// of the same name.
void CAgentApp::RemovePidFile() const
{
    if (m_pidFilePath.empty())
        return;
    FILE* f = fopen(QvaCore::ToBytes(m_pidFilePath).c_str(), "r");
    if (f == nullptr)
        return;
    long pid = 0;
    int fields = fscanf(f, "%ld", &pid);
    fclose(f);
    if (fields == 1 && pid == static_cast<long>(getpid()))
        unlink(QvaCore::ToBytes(m_pidFilePath).c_str());
}

bool CAgentApp::StartListenThreadAndWait()
{
    if (m_configThread != nullptr)
        m_configThread->getAgentConfigurationHostMetaDatas(&CAgentApp::AgentConfigHmdCB, this);
    ZRAgent::CCommandHandler::Init();
    ZRAgent::CAntiMalware::Init();
    m_listenThread = ZRAgent::TestFaultActive("listen-create") ? nullptr : new (std::nothrow) ZRAgent::CListenThread;
    if (m_listenThread == nullptr)
        return false;
    m_listenThread->start(50, true, 0);
    while (!m_listenThread->IsListening() && !IsTerminating())
        wxMilliSleep(250);
    return true;
}

void CAgentApp::StartRemainingThreads()
{
    if (ZRAgent::TestFaultActive("start-slow")) {
        QvaCore::LogTrace(s_Trace, "start-slow: the module threads start in 3 s");
        for (int i = 0; i < 60 && !IsTerminating(); i++)
            wxMilliSleep(50);
    }
    m_interfaceWatcherThread = new (std::nothrow) ZRAgent::CInterfaceWatcherThread;
    if (m_interfaceWatcherThread != nullptr)
        m_interfaceWatcherThread->start(50, true, 0);
    m_logReaderThread = new (std::nothrow) ZRAgent::CLogReaderThread;
    if (m_logReaderThread != nullptr)
        m_logReaderThread->start(80, true, 0);
    if (!m_testMode) {
        m_sslCertThread = new (std::nothrow) ZRAgent::CSSLCertThread;
        if (m_sslCertThread != nullptr)
            m_sslCertThread->start(80, true, 0);
    }
    StartSystemIntegrityThread();
    StartLogInspectionThread();
    StartVxThread();
    if (!m_testMode)
        ZRAgent::CUrep::Start();
    StartRelayServer();
    StartScheduledTaskThread();
    m_threadsStarted.store(true, std::memory_order_release);
}

void CAgentApp::BootTimeCheck()
{
    int64_t bootMillis = 0;
    if (!ZRAgent::GetLastBootTime(bootMillis))
        return;
    wxString stored = GetSetting("lastBoot");
    long long storedMillis = 0;
    if (!stored.empty()) {
        bool parsed = stored.ToLongLong(&storedMillis);
        if (parsed && llabs(static_cast<long long>(bootMillis) - storedMillis) <= 4999)
            return;
        wxLogMessage("3701|%lld|%s", static_cast<long long>(bootMillis), stored);
    }
    StoreSetting("lastBoot", wxString::Format("%lld", static_cast<long long>(bootMillis)));
}

int CAgentApp::MainLoop()
{
    QvaCore::LogTrace(s_Trace, "MainLoop() enter");
    mode_t oldMask = umask(066);
    struct RestoreMask {
        mode_t mask;
        ~RestoreMask() { umask(mask); }
    } restore{oldMask};

    RedirectStandardStreams();
    const char* pidDir = getenv("QV_AGENT_PID_DIR");
    m_pidFilePath = wxString::Format("%s/%s.pid", (pidDir != nullptr && *pidDir) ? wxString(pidDir) : wxString("/var/run"),
                                     GetAppName());
    if (!m_testMode && OtherAgentRunning(m_pidFilePath)) {
        wxLogError("Error: %.128s present, qv_agent is probably already running.", m_pidFilePath);
        wxLog::FlushActive();
        exit(EXIT_ALREADY_RUNNING_OR_FORK);
    }

    if (!m_debug) {
        // The child carries on; no database connection is open here (the
        // event log closes its own before the fork).
        CloseDatabaseConnectionsBeforeFork();
        pid_t child = fork();
        if (child < 0) {
            fprintf(stderr, "fork(): %s\n", strerror(errno));
            return EXIT_ALREADY_RUNNING_OR_FORK;
        }
        if (child > 0)
            _exit(EXIT_NORMAL); // the parent runs no destructors or atexit handlers
    }
    (void)setsid();

    QvaCore_Init();
    if (!LoadSecurityConfig())
        return EXIT_CONFIGURATION;
    while (!m_configThread->getConfigOK() && !IsTerminating())
        wxMilliSleep(250);
    // The thread ends the agent when the stored configuration cannot be
    // read or fails its check: that is a failed start, not a normal end.
    if (!m_configThread->getConfigOK())
        return EXIT_CONFIGURATION;

    if (!IsTerminating() && !StartListenThreadAndWait())
        return EXIT_LISTEN_THREAD;
    if (IsTerminating()) {
        QvaCore::LogTrace(s_Trace, "MainLoop() exit");
        return EXIT_NORMAL;
    }

    StartRemainingThreads();
    if (!InitSignalHandlers())
        return EXIT_SIGNALS;
    if (!m_debug && !m_testMode && !IsTerminating())
        WritePidFile();
    if (!IsTerminating() && !m_testMode)
        ZRAgent::CCreateDiagnosticThread::CheckForCrashAndSaveSnapshot();
    if (!IsTerminating())
        BootTimeCheck();
    if (m_testMode)
        StartTestModeDataGenThread();

    QvaCore::LogTrace(s_Trace, "MainLoop() running");
    while (!IsTerminating())
        wxMilliSleep(500);
    int sig = s_caughtSignal.load();
    if (sig != 0) {
        QvaCore::LogTrace(s_Trace, "Caught signal %d - exiting.", sig);
        Terminate(true);
    }
    m_terminate.store(true, std::memory_order_release);
    QvaCore::LogTrace(s_Trace, "MainLoop() exit");
    return EXIT_NORMAL;
}

bool CAgentApp::LoadSecurityConfig()
{
    if (wxFileName::FileExists(m_configFilePath)) {
        QvaCore::SecureFileOrDirectory(m_configFilePath, false);
        if (access(QvaCore::ToBytes(m_configFilePath).c_str(), R_OK | W_OK) != 0) {
            wxLogError("Unable to access the following configuration file for read and write: %.128s", m_configFilePath);
            return false;
        }
    }
    ZRAgent::CConfigUpdateThread* thread =
        ZRAgent::TestFaultActive("config-thread") ? nullptr : new (std::nothrow) ZRAgent::CConfigUpdateThread;
    if (thread == nullptr)
        return false;
    m_configThread = thread;
    if (!m_configThread->start(50, true, 0))
        return false;
    return true;
}

bool CAgentApp::IsAllowedEnvironmentVariable(const wxString& name)
{
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.length(); ++i) {
        wxUniChar c = name[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0))
            return false;
    }
    wxString upper = name.Upper();
    static const char* const refusedPrefixes[] = {"LD_", "DYLD_", "MALLOC_", "GLIBC_", "LUA_", "PYTHON", "PERL", "RUBY", "BASH_FUNC"};
    for (const char* prefix : refusedPrefixes)
        if (upper.StartsWith(prefix))
            return false;
    static const char* const refused[] = {"PATH", "IFS", "ENV", "BASH_ENV", "SHELL", "SHELLOPTS", "PS4", "HOME",
                                          "LOCPATH", "NLSPATH", "GCONV_PATH", "HOSTALIASES", "RESOLV_HOST_CONF",
                                          "TMPDIR", "OPENSSL_CONF", "OPENSSL_ENGINES", "SSL_CERT_FILE",
                                          "SSL_CERT_DIR", "QV_AGENT_TEST_FAULT", "QV_AGENT_PID_DIR",
                                          "QVA_FINGERPRINT_FILE"};
    for (const char* r : refused)
        if (upper == r)
            return false;
    return true;
}

bool CAgentApp::AgentConfigHmdCB(const QvaCore::CHostMetaData& record)
{
    if (record.GetType() != "environmentVariable")
        return true;
    const wxString& name = record.GetKey();
    if (!IsAllowedEnvironmentVariable(name)) {
        wxLogWarning("Refusing to set the environment variable '%.64s' of the agent configuration", name);
        return true;
    }
    wxString value;
    const auto& attrs = record.GetAttributes();
    if (!attrs.empty() && !attrs.front().values.empty())
        value = attrs.front().values.front();
    ZRAgent::SetEnvironmentVariable(name, value);
    return true;
}

bool CAgentApp::AgentConfigHmdCB(const QvaCore::CHostMetaData& record, void* context)
{
    if (context == nullptr)
        return false;
    return static_cast<CAgentApp*>(context)->AgentConfigHmdCB(record);
}

void CAgentApp::SignalHandler(int sig)
{
    if (sig != SIGINT && sig != SIGTERM)
        return; // the other signals only interrupt blocking calls
    std::atomic<bool>* flag = s_terminateFlag.load();
    if (flag == nullptr || flag->load())
        return;
    s_caughtSignal.store(sig);
    flag->store(true);
}

bool CAgentApp::InitSignalHandlers()
{
    if (ZRAgent::TestFaultActive("signals"))
        return false;
    struct Disposition {
        int sig;
        void (*handler)(int);
        int flags;
    };
    const Disposition table[] = {
        {SIGINT, &CAgentApp::SignalHandler, SA_RESTART},
        {SIGTERM, &CAgentApp::SignalHandler, SA_RESTART},
        {QvaCore::CRunnable::SigThreadDelete, &CAgentApp::SignalHandler, 0},
        {SIGHUP, SIG_IGN, SA_RESTART},
        {SIGALRM, &CAgentApp::SignalHandler, 0},
    };
    bool ok = true;
    for (const Disposition& d : table) {
        struct sigaction sa = {};
        sa.sa_handler = d.handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = d.flags;
        if (sigaction(d.sig, &sa, nullptr) != 0)
            ok = false;
    }
    return ok;
}
