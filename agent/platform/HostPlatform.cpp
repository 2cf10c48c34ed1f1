// The host platform's free functions and the CAgentApp members that answer
// host questions: the host-metadata providers, the id texts, the group
// resolver and the notifications this platform does not show.
#include "HostPlatform.h"
#include "HostDataSource.h"

#include "qvacore/Bytes.h"
#include "qvacore/Host.h"
#include "qvacore/HostMetaData.h"
#include "qvacore/Text.h"

#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/utsname.h>

namespace ZRAgent {

namespace {

std::mutex s_environmentLock;
// The texts handed to putenv, by variable name. Never destroyed: the
// environment refers to them until the process ends.
std::map<std::string, std::unique_ptr<char[]>>& EnvironmentCopies() // [s_environmentLock]
{
    static auto* copies = new std::map<std::string, std::unique_ptr<char[]>>;
    return *copies;
}

} // namespace

bool GetLastBootTime(int64_t& /*millis*/)
{
    return false;
}

bool GetPlatformCredentials(void* /*credentials*/, int& code, wxString& text)
{
    code = 501;
    text = "Not Implemented";
    return true;
}

bool SetEnvironmentVariable(const wxString& name, const wxString& value)
{
    if (name.empty()) {
        wxLogWarning("Empty environment variable name supplied with value '%s'", value);
        return false;
    }
    if (name.find('=') != wxString::npos) {
        wxLogWarning("Refusing the environment variable name '%.64s'", name);
        return false;
    }
    std::string n = QvaCore::ToBytes(name), v = QvaCore::ToBytes(value);
    const char* current = getenv(n.c_str());
    if ((current != nullptr && v == current) || (current == nullptr && v.empty()))
        return true;
    // putenv keeps the text itself, so the copy stays while the environment
    // holds it; the copy it replaces is released ("NAME=", never the bare
    // name, which this C library takes as a removal, sets the empty text).
    std::string entry = n + "=" + v;
    std::unique_ptr<char[]> copy(new char[entry.size() + 1]);
    memcpy(copy.get(), entry.c_str(), entry.size() + 1);
    std::lock_guard<std::mutex> hold(s_environmentLock);
    if (putenv(copy.get()) != 0) {
        wxLogSysError("Couldn't store '%s=%s' in our environment", name, value);
        return false;
    }
    EnvironmentCopies()[n] = std::move(copy);
    return true;
}

bool GetBiosUuid(wxString& /*uuid*/)
{
    wxLogWarning("GetBiosUuid is not implemented.");
    return false;
}

wxString GetPlatformString(const wxString& platformFile)
{
    struct utsname u;
    if (uname(&u) != 0)
        return "Solaris";
    int major = 0, minor = 0, micro = 0;
    char extra[129] = "";
    if (sscanf(u.release, "%d.%d.%d-%128s", &major, &minor, &micro, extra) < 2)
        return "Solaris";
    std::string name;
    std::ifstream in(QvaCore::ToBytes(platformFile));
    if (in)
        in >> name; // the first word, blanks and tabs around it skipped
    if (name.empty())
        name = u.sysname;
    std::string architecture = u.machine;
    if (architecture == "amd64")
        architecture = "x86_64";
    return wxString::Format("%s;%d;%d;%d;%s;%s", QvaCore::FromBytes(name), major, minor, micro,
                            QvaCore::FromBytes(extra), QvaCore::FromBytes(architecture));
}

wxString GetPlatformString()
{
    CAgentApp* app = dynamic_cast<CAgentApp*>(wxApp::GetInstance());
    return GetPlatformString(app != nullptr ? app->GetPlatformFilePath() : wxString());
}

} // namespace ZRAgent

namespace {

bool HasOption(int count, const wxString* options, const char* option)
{
    for (int k = 0; options != nullptr && k < count; k++)
        if (options[k] == option)
            return true;
    return false;
}

} // namespace

bool CAgentApp::GetHmdUsers(QvaCore::CHostMetaDataQueryResult& result, int, const wxString*)
{
    return ZRAgent::ReadHostUsers(ZRAgent::CurrentHostDataSource(), result);
}

bool CAgentApp::GetHmdGroups(QvaCore::CHostMetaDataQueryResult& result, int, const wxString*)
{
    return ZRAgent::ReadHostGroups(ZRAgent::CurrentHostDataSource(), result);
}

bool CAgentApp::GetHmdInstalledSoftware(QvaCore::CHostMetaDataQueryResult& result, int, const wxString*)
{
    return ZRAgent::ReadInstalledSoftware(ZRAgent::CurrentHostDataSource(), result);
}

bool CAgentApp::GetHmdProcesses(QvaCore::CHostMetaDataQueryResult& result, int optionCount, const wxString* options)
{
    return ZRAgent::ReadProcesses(ZRAgent::CurrentHostDataSource(), HasOption(optionCount, options, "detailed"),
                                  HasOption(optionCount, options, "integrityFormat"), result);
}

// No registry, services or WMI on this platform.
bool CAgentApp::GetHmdRegistryValue(QvaCore::CHostMetaDataQueryResult&, int, const wxString*)
{
    return false;
}
bool CAgentApp::GetHmdRegistryKey(QvaCore::CHostMetaDataQueryResult&, int, const wxString*)
{
    return false;
}
bool CAgentApp::GetHmdServices(QvaCore::CHostMetaDataQueryResult&, int, const wxString*)
{
    return false;
}
bool CAgentApp::GetHmdWmiData(QvaCore::CHostMetaDataQueryResult&, int, const wxString*)
{
    return false;
}

bool CAgentApp::LookupGID(const wxString& /*path*/, const wxString& gidText, wxString& name)
{
    uint32_t gid = static_cast<uint32_t>(atoll(QvaCore::ToBytes(gidText).c_str()));
    std::string found;
    int rc = QvaCore::HostGroupName(gid, found);
    if (rc < 0) {
        name.clear();
        return false;
    }
    if (rc > 0)
        name = QvaCore::FromUtf8(found);
    return true;
}

bool CAgentApp::HostCredToString(uint32_t id, wxString& text)
{
    // The file scanner asks for an owner and a group of every file.
    text = QvaCore::DecimalString(id);
    return true;
}

void CAgentApp::ShowRebootNotification(int /*reason*/) {}
