// CAgentApp: the command line, the modes and every path of the agent.
#include "AgentApp.h"

#include "PlainLogTarget.h"

#include "qvacore/Bytes.h"
#include "qvacore/Files.h"
#include "qvacore/Trace.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <cstring>

namespace {

// A directory path without its trailing separator.
wxString DirText(const wxFileName& dir)
{
    wxString path = dir.GetPath(wxPATH_GET_VOLUME);
    return path.empty() ? wxString("/") : path;
}

wxString Normalised(const wxString& path)
{
    wxFileName fn(path);
    fn.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    return fn.GetFullPath();
}

// Creates a missing directory with its parents, owner-only.
void EnsureDirectory(const wxString& dir)
{
    if (wxFileName::DirExists(dir))
        return;
    if (wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL))
        QvaCore::SecureFileOrDirectory(dir, false);
}

} // namespace

void CAgentApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    wxAppConsole::OnInitCmdLine(parser);
    parser.AddOption("c", "qvc", "full path to the payload compiler binary");
    parser.AddSwitch("d", "debug", "debug mode - prevents the program from forking on Unix");
    parser.AddOption("l", "libdir", "directory where this instance's updatable library files are stored");
    parser.AddOption("p", "port", "the TCP port to listen on (default 4118)", wxCMD_LINE_VAL_NUMBER);
    parser.AddSwitch("t", "testmode", "test mode - prevents the program from trying to talk to the drivers");
    parser.AddOption("w", "workdir", "working directory where this instance's data files are stored");
    parser.AddSwitch("r", "rescue", "rescue mode - for disaster rescue");
    parser.AddOption("P", "password", "rescue mode - password for authentication in rescue mode");
    parser.AddOption("R", "restore", "rescue mode - restore quarantined file");
    parser.AddOption("H", "harden", "rescue mode - config harden agent option (1: enable, 0: disable)",
                     wxCMD_LINE_VAL_NUMBER);
}

bool CAgentApp::OpenIniConfig()
{
    m_iniPath = m_workDir + "/" + GetAppName() + ".ini";
    wxConfigBase* previous = wxConfigBase::Get(false);
    if (previous == m_ini.get())
        wxConfigBase::Set(nullptr);
    m_ini.reset(new ZRAgent::CIniConfig(GetAppName(), GetVendorName(), m_iniPath, wxEmptyString,
                                        wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE, wxConvAuto()));
    m_ini->SetUmask(077);
    wxConfigBase::Set(m_ini.get());
    if (wxFileName::FileExists(m_iniPath))
        QvaCore::SecureFileOrDirectory(m_iniPath, false);
    return true;
}

void CAgentApp::ResolveListenPort(wxCmdLineParser& parser)
{
    long port = 0;
    if (parser.Found("p", &port)) {
        m_listenPort = static_cast<uint16_t>(port & 0xFFFF);
        return;
    }
    long iniPort = 0;
    if (m_ini && m_ini->Read("ListenPort", &iniPort)) {
        if (iniPort >= 1 && iniPort <= 65535)
            m_listenPort = static_cast<uint16_t>(iniPort);
        else
            wxLogWarning("ListenPort value out of range (1-65535).  Reverting to default value of %d",
                         static_cast<int>(m_listenPort));
    }
}

bool CAgentApp::ResolveRescueOptions(wxCmdLineParser& parser)
{
    m_rescue = parser.Found("r");
    if (!parser.Found("P", &m_rescuePassword))
        m_rescuePassword.clear();
    wxString restore;
    long harden = 0;
    if (parser.Found("R", &restore)) {
        m_rescueAction = "restore";
        m_rescueArgument = restore;
    } else if (parser.Found("H", &harden)) {
        if (harden != 0 && harden != 1) {
            parser.Usage();
            return false;
        }
        m_rescueAction = "harden";
        m_rescueArgument = wxString::Format("%ld", harden);
    }
    return true;
}

bool CAgentApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    m_debug = parser.Found("d");
    if (m_debug) {
        // Debug mode keeps standard error: every log record and trace line
        // also goes there, besides the installed log target.
        wxLog::GetActiveTarget();
        new wxLogChain(new ZRAgent::CPlainLogTarget);
    }
    wxFileName exe(Normalised(argv[0]));
    m_exeDir = DirText(exe);
    SetAppName(exe.GetFullName());
    const wxString app = GetAppName();

    m_platformFilePath = m_exeDir + "/" + app + ".platform";

    wxString qvc;
    if (parser.Found("c", &qvc) && wxFileName::IsFileReadable(qvc) && wxFileName::IsFileExecutable(qvc))
        m_compilerPath = Normalised(qvc);
    else
        m_compilerPath = m_exeDir + "/qvc";
    m_scriptLibraryPath = m_exeDir + "/libLuaScript.so";

    wxString workdir;
    if (parser.Found("w", &workdir) && !workdir.empty())
        m_workDir = DirText(wxFileName::DirName(Normalised(workdir)));
    else
        m_workDir = m_exeDir;
    EnsureDirectory(m_workDir);

    m_configFilePath = m_workDir + "/" + app + ".config";
    if (wxFileName::FileExists(m_configFilePath) && !wxFileName::IsFileReadable(m_configFilePath)) {
        wxLogError("Unable to access file %.128s", m_configFilePath);
        return false;
    }
    m_vmotionFilePath = m_workDir + "/" + app + ".vmotion";
    m_quarantineDir = m_workDir + "/quarantined";

    wxString libdir;
    if (parser.Found("l", &libdir) && !libdir.empty())
        m_libDir = DirText(wxFileName::DirName(Normalised(libdir)));
    else
        m_libDir = m_workDir + "/lib";
    if (!wxFileName::DirExists(m_libDir))
        QvaCore::CopyDirectory(m_libDir, m_exeDir + "/lib");

    OpenIniConfig();

    m_agentDbPath = m_workDir + "/" + app + ".db";
    m_logPath = m_workDir + "/" + app + ".log";
    m_versionFilePath = m_workDir + "/" + app + ".version";
    m_agentCredentialsPath = m_workDir + "/" + app + ".crt";
    m_managerCertPath = m_workDir + "/" + wxString::Format("%.64s_qvm", app) + ".crt";
    m_siDbPath = m_workDir + "/si.db";
    m_lcaDbPath = m_workDir + "/lca.db";
    m_amDbPath = m_workDir + "/am.db";
    m_urepDbPath = m_workDir + "/urep.db";

    m_diagDir = m_workDir + "/diag";
    EnsureDirectory(m_diagDir);
    std::string crash = QvaCore::ToBytes(m_diagDir + "/" + app + ".core");
    strncpy(s_UserModeCrashFile, crash.c_str(), sizeof s_UserModeCrashFile - 1);
    s_UserModeCrashFile[sizeof s_UserModeCrashFile - 1] = '\0';

    m_testMode = parser.Found("t");
    ResolveListenPort(parser);
    return ResolveRescueOptions(parser);
}
