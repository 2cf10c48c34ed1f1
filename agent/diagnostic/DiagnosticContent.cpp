// The package's content beyond its plain files: the encrypted configuration,
// the log-inspection files, the update and relay files, the traffic logs,
// the processes, the state-capture script's output and the crash files.
#include "CreateDiagnosticThread.h"

#include "AgentApp.h"
#include "AgentHelpers.h"
#include "ConfigUpdateThread.h"
#include "HostPlatform.h"
#include "LogInspectionThread.h"
#include "RelayServer.h"
#include "SecureTextOutputStream.h"
#include "SyncoraThread.h"

#include "qvacore/Bytes.h"
#include "qvacore/Envelope.h"
#include "qvacore/Files.h"
#include "qvacore/HostMetaData.h"
#include "qvacore/Ssl.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"
#include "rpc/SecurityConfiguration.h"
#include "rpc/XMLObject.h"

#include <wx/dir.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/zipstrm.h>

#include <openssl/crypto.h>

#include <memory>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace ZRAgent {

namespace {

const char* const kTrace = "Diag";

struct OwnedBytes
{
    std::string bytes;
};

// An input stream over bytes it owns (held before the stream is made).
class COwnedBytesInputStream : private OwnedBytes, public wxMemoryInputStream
{
public:
    explicit COwnedBytesInputStream(std::string data)
        : OwnedBytes{std::move(data)}, wxMemoryInputStream(bytes.data(), bytes.size())
    {}
};

wxString SystemName()
{
    struct utsname name;
    return uname(&name) == 0 ? wxString(name.sysname) : wxString("Unix");
}

// The files directly in `dir` (not its sub-directories), sorted.
wxArrayString FilesIn(const wxString& dir)
{
    wxArrayString files;
    wxDir d;
    {
        wxLogNull quiet;
        if (!wxDir::Exists(dir) || !d.Open(dir))
            return files;
    }
    wxString name;
    for (bool more = d.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = d.GetNext(&name))
        files.Add(dir + "/" + name);
    files.Sort();
    return files;
}

// The rule-definition document of the configuration in force, or false.
bool WriteConfigurationDocument(CConfigUpdateThread& config, wxMemoryOutputStream& out)
{
    ZRRpc::CSecurityConfiguration copy;
    config.getSecurityConfiguration(copy);
    wxSecureTextOutputStream text(out);
    return config.WriteRules(copy, text) && text.IsOk();
}

void WipeStream(wxMemoryOutputStream& out)
{
    wxStreamBuffer* buffer = out.GetOutputStreamBuffer();
    if (buffer->GetBufferStart() != nullptr)
        OPENSSL_cleanse(buffer->GetBufferStart(), buffer->GetBufferSize());
}

QvaCore::XMLObject* ProcessesAsXml(const QvaCore::CHostMetaDataQueryResult& result)
{
    auto* list = new QvaCore::XMLObject("HostMetaDatas");
    for (const QvaCore::CHostMetaData& record : result.GetRecords()) {
        auto item = std::make_unique<QvaCore::XMLObject>("HostMetaData");
        item->SetAttribute("type", record.GetType());
        item->SetAttribute("key", record.GetKey());
        for (const QvaCore::CHostMetaDataAttribute& attribute : record.GetAttributes()) {
            auto a = std::make_unique<QvaCore::XMLObject>("Attribute");
            a->SetAttribute("name", attribute.name);
            for (const wxString& value : attribute.values)
                a->AddChild(std::make_unique<QvaCore::XMLObject>("Value"))->SetText(value);
            item->AddChild(std::move(a));
        }
        list->AddChild(std::move(item));
    }
    return list;
}

} // namespace

wxInputStream* CCreateDiagnosticThread::GetEncryptedConfig(bool& error)
{
    CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
    if (config == nullptr)
        return nullptr;
    error = true;
    if (QvaCore::ChooseEnvelopeCipher() == nullptr) {
        wxLogError("Unable to locate a suitable encryption cipher");
        return nullptr;
    }
    wxMemoryOutputStream document;
    if (!WriteConfigurationDocument(*config, document)) {
        WipeStream(document);
        return nullptr;
    }
    std::string der;
    const wxStreamBuffer* plain = document.GetOutputStreamBuffer();
    bool sealed = QvaCore::EnvelopeForSupport(plain->GetBufferStart(), static_cast<size_t>(document.GetLength()), der);
    WipeStream(document);
    if (!sealed)
        return new COwnedBytesInputStream(
            QvaCore::ToBytes("Error encrypting configuration. OpenSSL error data:\n" + QvaCore::OpenSSLError() + "\n"));
    error = false;
    return new COwnedBytesInputStream(std::move(der));
}

bool CCreateDiagnosticThread::AddLogInspectionXML(wxZipOutputStream& zip)
{
    CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
    QvaCore::XMLObjectList rules("LogInspectionRules", "LogInspectionRule");
    QvaCore::XMLObjectList decoders("LogInspectionDecoders", "LogInspectionDecoder");
    if (config != nullptr)
        config->getLogInspectionRules(rules, decoders);
    if (rules.GetCount() == 0 && decoders.GetCount() == 0)
        return true;
    const wxString dir = wxGetApp().GetDiagDir() + "/";
    const wxString names[] = {CLogInspectionThread::getConfXMLName(), CLogInspectionThread::getDecodersXMLName(),
                              CLogInspectionThread::getRulesXMLName()};
    CDeleteOnDestroyFileOutputStream conf(dir + names[0]), dec(dir + names[1]), rul(dir + names[2]);
    if (!conf.IsOk() || !dec.IsOk() || !rul.IsOk())
        return false;
    CLogInspectionThread::BuildXMLConfigFiles(rules, decoders, conf, dec, rul, nullptr);
    for (const wxString& name : names)
        if (!AddFromLocalFile(zip, dir + name, true, "LogInspection", false))
            return false;
    return true;
}

bool CCreateDiagnosticThread::AddUpdateInformation(wxZipOutputStream& zip)
{
    CAgentApp& app = wxGetApp();
    if (CSyncoraThread* update = app.GetVxThread()) {
        for (const wxString& path : {update->GetProductInfoPath(), update->GetLogPath(), update->GetDumpPath()})
            if (!AddFromLocalFile(zip, path, true, "UDL"))
                return false;
    }
    if (CRelayServer* relay = app.GetRelayServer()) {
        for (const wxString& path : relay->GetDiagnosticFiles())
            if (!AddFromLocalFile(zip, path, true, "Relay"))
                return false;
    }
    return true;
}

bool CCreateDiagnosticThread::AddLogs(wxZipOutputStream& zip)
{
    CAgentApp& app = wxGetApp();
    wxString path;
    if ((m_items & LOGS) != 0) {
        app.GetLogFilename(0, path);
        if (path.empty() || !AddFromLocalFile(zip, path, true, ""))
            return false;
    }
    if ((m_items & PCAP) != 0) {
        app.GetLogFilename(2, path);
        if (path.empty() || !AddFromLocalFile(zip, path, false, ""))
            return false;
    }
    return true;
}

bool CCreateDiagnosticThread::AddProcesses(wxZipOutputStream& zip)
{
    QvaCore::CHostMetaDataQueryResult result;
    if (!wxGetApp().GetHmdProcesses(result, 0, nullptr))
        return false;
    std::unique_ptr<QvaCore::XMLObject> xml(ProcessesAsXml(result));
    return AddFromText(zip, xml->ToXMLBytes(), "RunningProcesses.xml");
}

bool CCreateDiagnosticThread::AddSystemInfo(wxZipOutputStream& zip)
{
    QvaCore::LogTrace(kTrace, "AddSystemInfo()");
    if (Terminating())
        return false;
    CAgentApp& app = wxGetApp();
    const wxString script = app.GetExeDir() + "/qva-state-capture.sh";
    if (!wxFileName::FileExists(script)) {
        wxLogError("Diagnostic script '%s' does not exist!", script);
        return false;
    }
    const wxString scratch = app.GetDiagDir() + "/" + m_token;
    const wxString folder = SystemName();
    if (!wxFileName::Mkdir(scratch, 0700, wxPATH_MKDIR_FULL))
        return false;
    // Only the agent's own paths and the numeric token: the program runs
    // without a shell, its standard output sent to the file.
    wxString output;
    if (!app.Execute(script, "\"" + scratch + "\" > \"" + scratch + "/qva-state-capture-output.txt\"", output)) {
        std::string bytes = output.utf8_string();
        wxMemoryInputStream in(bytes.data(), bytes.size());
        return AddFromStream(zip, in, true, "scriptErrorOutput.txt", "");
    }
    bool added = AddScriptOutput(zip, scratch, folder);
    const wxString work = app.GetWorkDir();
    (void)AddFromLocalFile(zip, work + "/qv_monitor.log", true, folder);
    for (const wxString& path : FilesIn(work + "/log"))
        (void)AddFromLocalFile(zip, path, false, folder);
    (void)AddFromLocalFile(zip, work + "/am/diagnostic.log", true, folder);
    return added;
}

bool CCreateDiagnosticThread::AddScriptOutput(wxZipOutputStream& zip, const wxString& scratch, const wxString& folder)
{
    bool added = true;
    for (const wxString& path : FilesIn(scratch)) {
        if (added && !Terminating())
            added = AddFromLocalFile(zip, path, false, folder);
        wxRemoveFile(path);
    }
    QvaCore::RemoveDirectory(scratch);
    return added;
}

bool CCreateDiagnosticThread::AddCrashDump(wxZipOutputStream& zip)
{
    const wxString record = wxGetApp().GetDiagDir() + "/lastCrash.ini";
    if (!wxFileName::FileExists(record))
        return true;
    QvaCore::LogTrace(kTrace, "AddCrashDump() - checking for saved crash data.");
    wxFileConfig crash(wxEmptyString, wxEmptyString, record, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    bool whole = true;
    for (int i = 0;; i++) {
        wxString path;
        if (!crash.Read(wxString::Format("Files/%d", i), &path))
            break;
        struct stat st;
        if (stat(path.fn_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) > m_sizeLimit)
            whole = false;
        if (!AddFromLocalFile(zip, path, false, "CrashDump"))
            return false;
    }
    if (whole) {
        // Settled: the time stays, so that the same crash is not recorded again.
        crash.DeleteGroup("Files");
        crash.Flush();
        for (SnapshotFile which : {SNAPSHOT_CONFIG, SNAPSHOT_INI, SNAPSHOT_SYSTEM_INI})
            wxRemoveFile(GetSnapshotFile(which));
    }
    return true;
}

} // namespace ZRAgent
