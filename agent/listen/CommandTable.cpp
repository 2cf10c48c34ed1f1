// The protocol command table and its registration.
#include "CommandTable.h"

#include "ConnectionThread.h"

#include <map>
#include <mutex>

namespace ZRAgent {

const char* const s_ContentTypeText = "text/plain";
const char* const s_ContentTypeTextUTF8 = "text/plain; charset=\"UTF-8\"";
const char* const s_ContentTypeXML = "text/xml; charset=\"UTF-8\"";
const char* const s_ContentTypeZip = "application/zip";

namespace {

using CommandMap = std::map<wxString, CommandInfo>;

std::mutex s_CommandInfoMapCS;
CommandMap* s_pCommandInfoMap = nullptr; // [s_CommandInfoMapCS]

} // namespace

uint32_t EncodeCommandFlags(unsigned contentType, unsigned verb, unsigned peer, unsigned activation, bool debugOnly,
                            bool readBody, unsigned maxMiB, bool logCommand)
{
    return (verb & 1u) | (debugOnly ? 2u : 0u) | (readBody ? 4u : 0u) | (logCommand ? 8u : 0u) | ((peer & 0xFu) << 4) |
           ((activation & 0xFu) << 8) | ((contentType & 0xFu) << 12) | (static_cast<uint32_t>(maxMiB) << 20);
}

const char* CommandContentTypeText(unsigned contentType)
{
    switch (contentType) {
    case CONTENT_TEXT: return s_ContentTypeText;
    case CONTENT_TEXT_UTF8: return s_ContentTypeTextUTF8;
    case CONTENT_XML: return s_ContentTypeXML;
    case CONTENT_ZIP: return s_ContentTypeZip;
    default: return nullptr;
    }
}

void CConnectionThread::AddProtocolCommand(const char* name, CommandHandlerFn handler, unsigned contentType,
                                           unsigned verb, unsigned peer, unsigned activation, bool debugOnly,
                                           bool readBody, unsigned maxMiB, bool logCommand)
{
    std::lock_guard<std::mutex> hold(s_CommandInfoMapCS);
    if (s_pCommandInfoMap == nullptr)
        s_pCommandInfoMap = new CommandMap;
    CommandInfo& info = (*s_pCommandInfoMap)[wxString(name != nullptr ? name : "")];
    info.flags = EncodeCommandFlags(contentType, verb, peer, activation, debugOnly, readBody, maxMiB, logCommand);
    info.handler = handler;
}

void CConnectionThread::RemoveAllProtocolCommands()
{
    std::lock_guard<std::mutex> hold(s_CommandInfoMapCS);
    delete s_pCommandInfoMap;
    s_pCommandInfoMap = nullptr;
}

bool FindProtocolCommand(const wxString& name, CommandInfo& info)
{
    std::lock_guard<std::mutex> hold(s_CommandInfoMapCS);
    if (s_pCommandInfoMap == nullptr)
        return false;
    auto it = s_pCommandInfoMap->find(name);
    if (it == s_pCommandInfoMap->end())
        return false;
    info = it->second;
    return true;
}

void CCommandHandler::Init()
{
    using C = CConnectionThread;
    // name, handler, content type, verb, peer, activation, debug only,
    // read body, MiB limit, log
    C::AddProtocolCommand("ActivateAgent", &ActivateAgent, CONTENT_TEXT_UTF8, VERB_GET, PEER_LOCAL,
                          ACTIVATION_FORBIDDEN, false, true, 0, true);
    C::AddProtocolCommand("cmd", &ProcessRequests, CONTENT_XML, VERB_POST, PEER_TRUSTED, ACTIVATION_ANY, false, true, 0,
                          false);
    C::AddProtocolCommand("ExecuteScript", &ExecuteScript, CONTENT_TEXT_UTF8, VERB_POST, PEER_ANY, ACTIVATION_ANY, true,
                          true, 0, true);
    C::AddProtocolCommand("GetConfiguration", &GetConfiguration, CONTENT_XML, VERB_GET, PEER_TRUSTED, ACTIVATION_ANY,
                          false, true, 0, true);
    C::AddProtocolCommand("GetDiagnostic", &GetDiagnostic, CONTENT_ZIP, VERB_GET, PEER_TRUSTED_AUTHORIZED,
                          ACTIVATION_ANY, false, true, 0, true);
    C::AddProtocolCommand("GetHostInfo", &GetHostInfo, CONTENT_TEXT_UTF8, VERB_GET, PEER_ANY, ACTIVATION_ANY, false,
                          true, 0, true);
    C::AddProtocolCommand("GetLogData", &GetLogData, CONTENT_TEXT, VERB_GET, PEER_TRUSTED_AUTHORIZED, ACTIVATION_ANY,
                          false, true, 0, true);
    C::AddProtocolCommand("HeartbeatNow", &HeartbeatNow, CONTENT_TEXT_UTF8, VERB_GET, PEER_TRUSTED_AUTHORIZED,
                          ACTIVATION_REQUIRED, false, true, 0, true);
    C::AddProtocolCommand("ResetAgent", &ResetAgent, CONTENT_NONE, VERB_GET, PEER_TRUSTED_AUTHORIZED, ACTIVATION_ANY,
                          false, true, 0, true);
    C::AddProtocolCommand("SetAgentCredentials", &SetAgentCredentials, CONTENT_NONE, VERB_POST, PEER_NOT_LOCAL,
                          ACTIVATION_ANY, false, true, 0, true);
    C::AddProtocolCommand("SetQVMCert", &SetQVMCert, CONTENT_NONE, VERB_POST, PEER_NOT_LOCAL, ACTIVATION_ANY, false,
                          true, 0, true);
    C::AddProtocolCommand("UpdateAgentSoftware", &UpdateAgentSoftware, CONTENT_TEXT_UTF8, VERB_POST,
                          PEER_TRUSTED_AUTHORIZED, ACTIVATION_REQUIRED, false, false, 200, true);
    C::AddProtocolCommand("AssignQvmProxy", &AssignQvmProxy, CONTENT_TEXT_UTF8, VERB_GET, PEER_LOCAL, ACTIVATION_ANY,
                          false, true, 0, true);
}

} // namespace ZRAgent
