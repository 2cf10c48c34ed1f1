// The configuration getters: each takes the configuration lock, copies what
// the caller asks for out of the configuration in force and applies the
// defaults and bounds the agent relies on. No caller keeps a pointer into
// the configuration.
//
// The attribute and element names they read are listed in
// docs/security-configuration.md ("Values read by the configuration
// getters").
#include "ConfigUpdateThread.h"
#include "RSAKey.h"

#include "TestFaults.h"

#include "qvacore/Trace.h"

#include <wx/log.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <memory>

#include <ctime>
#include <set>

namespace ZRAgent {

namespace {

const long long kNoNextRunMarker = 4294967295LL;

// Set while a callback getter runs its callback on this thread: a getter
// called from there would wait for the lock its own thread holds.
thread_local bool t_inCallback = false;
// Set while the kernel update of this thread holds the configuration lock.
thread_local bool t_lockHeldHere = false;

struct Hold
{
    std::unique_lock<std::mutex> lock;
    explicit Hold(std::mutex& m) : lock(m, std::defer_lock)
    {
        wxASSERT_MSG(!t_inCallback, "a configuration getter called from a getter callback deadlocks");
        wxASSERT_MSG(!t_lockHeldHere, "a configuration getter called under the kernel update's lock deadlocks");
        lock.lock();
    }
};

struct InCallback
{
    InCallback() { t_inCallback = true; }
    ~InCallback() { t_inCallback = false; }
};

// The agent configuration values, or null.
const QvaCore::XMLObject* Agent(const std::unique_ptr<ZRRpc::CSecurityConfiguration>& config)
{
    return config ? config->GetAgentConfiguration() : nullptr;
}

int AgentInt(const std::unique_ptr<ZRRpc::CSecurityConfiguration>& config, const char* name, int fallback)
{
    const QvaCore::XMLObject* agent = Agent(config);
    return agent != nullptr ? static_cast<int>(agent->GetAttributeInt(name, fallback)) : fallback;
}

bool AgentBool(const std::unique_ptr<ZRRpc::CSecurityConfiguration>& config, const char* name, bool fallback)
{
    const QvaCore::XMLObject* agent = Agent(config);
    return agent != nullptr ? agent->GetAttributeBool(name, fallback) : fallback;
}

wxString AgentText(const std::unique_ptr<ZRRpc::CSecurityConfiguration>& config, const char* name)
{
    const QvaCore::XMLObject* agent = Agent(config);
    return agent != nullptr ? agent->GetAttribute(name) : wxString();
}

// Copies of the items of a section into a list (reset first).
void CopySection(const ZRRpc::CSecurityConfiguration* config, const char* section, QvaCore::XMLObjectList& target)
{
    target.ClearChildren();
    QvaCore::XMLObjectList* list = config != nullptr ? config->GetSection(section) : nullptr;
    if (list == nullptr)
        return;
    for (size_t i = 0; i < list->GetCount(); ++i)
        target.Add(list->GetItem(i)->Clone());
}

// Resets the target and copies `source` into it when the element names
// agree; false otherwise.
bool CopyRecord(const QvaCore::XMLObject* source, QvaCore::XMLObject& target)
{
    target.SetToDefaults();
    return source != nullptr && source->GetElementName() == target.GetElementName() && target.CopyFrom(*source);
}

// The rule ids of the "IntegrityRuleAssignment" children of a record.
void CollectAssignments(const QvaCore::XMLObject* record, std::set<int64_t>& ids)
{
    if (record == nullptr)
        return;
    for (const auto& c : record->GetChildren())
        if (c->GetElementName() == "IntegrityRuleAssignment" && c->HasAttribute("ruleId"))
            ids.insert(c->GetAttributeInt("ruleId"));
}

wxString Underscored(wxString name)
{
    name.Replace("|", "_");
    return name;
}

} // namespace

void CConfigUpdateThread::MarkConfigLockHeldHere(bool held)
{
    t_lockHeldHere = held;
}

void CConfigUpdateThread::getSecurityConfiguration(SecurityConfigurationCallback callback, void* context) const
{
    Hold hold(m_configLock);
    InCallback marker;
    callback(m_config.get(), context);
}

void CConfigUpdateThread::getSecurityConfiguration(ZRRpc::CSecurityConfiguration& target) const
{
    target.SetToDefaults();
    Hold hold(m_configLock);
    if (m_config)
        target.CopyFrom(*m_config);
}

bool CConfigUpdateThread::getAgentHardening() const
{
    Hold hold(m_configLock);
    return AgentBool(m_config, "agentHardening", false);
}

wxString CConfigUpdateThread::getAgentHardenPassword() const
{
    Hold hold(m_configLock);
    return AgentText(m_config, "agentHardenPassword");
}

int CConfigUpdateThread::getAgentConfigurationSocketTimeout() const
{
    Hold hold(m_configLock);
    return AgentInt(m_config, "socketTimeout", 0);
}

int CConfigUpdateThread::getAgentConfigurationMaxClockShift() const
{
    Hold hold(m_configLock);
    return AgentInt(m_config, "maxClockShift", 0);
}

int CConfigUpdateThread::getAgentConfigurationHeartbeatSeconds() const
{
    Hold hold(m_configLock);
    return AgentInt(m_config, "heartbeatSeconds", 0);
}

int CConfigUpdateThread::getAgentConfigurationFlushDriverLogsSeconds() const
{
    Hold hold(m_configLock);
    return AgentInt(m_config, "flushDriverLogsSeconds", 0);
}

bool CConfigUpdateThread::getAgentConfigurationLogInspectionClipLevels(int& syslogLevel, int& eventLevel) const
{
    Hold hold(m_configLock);
    if (!m_config)
        return false;
    syslogLevel = AgentInt(m_config, "logInspectionSyslogClipLevel", 0);
    eventLevel = AgentInt(m_config, "logInspectionEventClipLevel", 0);
    return true;
}

bool CConfigUpdateThread::getAgentConfigurationAllowDirectCommunication() const
{
    Hold hold(m_configLock);
    return AgentBool(m_config, "allowDirectCommunication", true);
}

bool CConfigUpdateThread::getAgentConfigurationSyncoraPatternOnly() const
{
    Hold hold(m_configLock);
    return AgentBool(m_config, "relayPatternOnly", false);
}

int CConfigUpdateThread::getAgentConfigurationSyncoraPort() const
{
    Hold hold(m_configLock);
    int port = AgentInt(m_config, "relayPort", 0);
    return port == 0 ? 4122 : port;
}

wxString CConfigUpdateThread::getAgentConfigurationSyncoraFeedbackUrl() const
{
    Hold hold(m_configLock);
    return AgentText(m_config, "relayFeedbackUrl");
}

bool CConfigUpdateThread::getAgentConfigurationPatternRegion(wxString& region) const
{
    Hold hold(m_configLock);
    if (!m_config)
        return false;
    region = AgentText(m_config, "patternRegion");
    return true;
}

wxString CConfigUpdateThread::getAgentConfigurationQvmGUID() const
{
    Hold hold(m_configLock);
    return AgentText(m_config, "managerGuid");
}

wxString CConfigUpdateThread::getAgentConfigurationQvmUrl() const
{
    Hold hold(m_configLock);
    wxString second = AgentText(m_config, "managerUrl2");
    return !second.empty() ? second : AgentText(m_config, "managerUrl");
}

bool CConfigUpdateThread::getAgentConfigurationTenantInfo(int& tenantId, wxString& tenantName) const
{
    Hold hold(m_configLock);
    if (!m_config)
        return false;
    tenantId = AgentInt(m_config, "tenantId", 0);
    tenantName = AgentText(m_config, "tenantName");
    return true;
}

void CConfigUpdateThread::getAgentConfigurationHostIdentity(wxString& identity, int& hostId) const
{
    Hold hold(m_configLock);
    if (!m_config)
        return;
    if (!m_hostIdentityRead) {
        m_hostIdentity = AgentText(m_config, "hostIdentity");
        m_hostId = AgentInt(m_config, "hostId", 0);
        m_hostIdentityRead = true;
    }
    identity = m_hostIdentity;
    hostId = m_hostId;
}

void CConfigUpdateThread::getAgentConfigurationHostMetaDatas(HostMetaDataCallback callback, void* context) const
{
    Hold hold(m_configLock);
    if (!m_config)
        return;
    InCallback marker;
    for (const QvaCore::CHostMetaData& record : m_config->GetHostMetaDatas())
        if (!callback(record, context))
            break;
}

void CConfigUpdateThread::getPayloadFilterCounts(unsigned long& count) const
{
    count = 0;
    Hold hold(m_configLock);
    if (m_config)
        count = m_config->GetCount("PayloadFilters");
}

void CConfigUpdateThread::getPacketFilterCounts(unsigned long& count) const
{
    count = 0;
    Hold hold(m_configLock);
    if (m_config)
        count = m_config->GetCount("PacketFilters");
}

void CConfigUpdateThread::getIntegrityRuleCounts(unsigned long& count) const
{
    count = 0;
    Hold hold(m_configLock);
    if (m_config)
        count = m_config->GetCount("IntegrityRules");
}

void CConfigUpdateThread::getLogInspectionRuleCounts(unsigned long& rules, unsigned long& decoders) const
{
    rules = 0;
    decoders = 0;
    // Test switch of the real binary's start-up tests (TestFaults.h).
    if (TestFaultActive("li-rules")) {
        rules = decoders = 1;
        return;
    }
    Hold hold(m_configLock);
    if (m_config) {
        rules = m_config->GetCount("LogInspectionRules");
        decoders = m_config->GetCount("LogInspectionDecoders");
    }
}

bool CConfigUpdateThread::getPacketFilterInfo(int64_t id, wxString& name, int& action) const
{
    Hold hold(m_configLock);
    const QvaCore::XMLObject* filter = m_config ? m_config->FindPacketFilter(id) : nullptr;
    if (filter == nullptr)
        return false;
    name = filter->GetAttribute("name");
    action = static_cast<int>(filter->GetAttributeInt("filterAction"));
    return true;
}

bool CConfigUpdateThread::getPayloadFilterInfo(int64_t id, wxString& name, bool& connectionTypeOne, int& action,
                                               wxString& application) const
{
    Hold hold(m_configLock);
    const QvaCore::XMLObject* filter = m_config ? m_config->FindPayloadFilter(id) : nullptr;
    if (filter == nullptr)
        return false;
    name = filter->GetAttribute("name");
    action = static_cast<int>(filter->GetAttributeInt("action"));
    application = filter->GetAttribute("application");
    const QvaCore::XMLObject* type = m_config->FindConnectionType(filter->GetAttributeInt("connectionTypeId"));
    connectionTypeOne = type == nullptr || type->GetAttributeInt("type") == 1;
    return true;
}

bool CConfigUpdateThread::getLogInspectionRuleInfo(int64_t id, wxString& name, wxString& description) const
{
    wxString identifier;
    return getLogInspectionRuleInfo(id, name, description, identifier);
}

bool CConfigUpdateThread::getLogInspectionRuleInfo(int64_t id, wxString& name, wxString& description,
                                                   wxString& identifier) const
{
    Hold hold(m_configLock);
    const QvaCore::XMLObject* rule = m_config ? m_config->FindLogInspectionRule(id) : nullptr;
    if (rule == nullptr)
        return false;
    name = rule->GetAttribute("name");
    description = rule->GetAttribute("description");
    identifier = rule->GetAttribute("identifier");
    return true;
}

void CConfigUpdateThread::getLogInspectionRules(QvaCore::XMLObjectList& rules, QvaCore::XMLObjectList& decoders) const
{
    Hold hold(m_configLock);
    CopySection(m_config.get(), "LogInspectionRules", rules);
    CopySection(m_config.get(), "LogInspectionDecoders", decoders);
}

void CConfigUpdateThread::getInterfaces(QvaCore::XMLObjectList& interfaces) const
{
    Hold hold(m_configLock);
    CopySection(m_config.get(), "Interfaces", interfaces);
}

void CConfigUpdateThread::getInterfaceConfig(QvaCore::XMLObject& interfaceConfig) const
{
    Hold hold(m_configLock);
    CopyRecord(m_config ? m_config->FindChild("InterfaceConfiguration") : nullptr, interfaceConfig);
}

bool CConfigUpdateThread::getSSLCredential(int64_t hostConfigId, QvaCore::XMLObject& hostConfig,
                                           QvaCore::XMLObject& credential) const
{
    hostConfig.SetToDefaults();
    credential.SetToDefaults();
    Hold hold(m_configLock);
    const QvaCore::XMLObject* host = m_config ? m_config->FindSslHostConfiguration(hostConfigId) : nullptr;
    if (host == nullptr)
        return false;
    const QvaCore::XMLObject* cred = m_config->FindSslCredential(host->GetAttributeInt("sslCredentialId"));
    if (cred == nullptr)
        return false;
    return CopyRecord(host, hostConfig) && CopyRecord(cred, credential);
}

bool CConfigUpdateThread::getScheduledTask(int64_t taskId, int32_t& type, int64_t& nextRun) const
{
    Hold hold(m_configLock);
    QvaCore::XMLObjectList* tasks = m_config ? m_config->GetSection("ScheduledTasks") : nullptr;
    if (tasks == nullptr)
        return false;
    int64_t now = static_cast<int64_t>(time(nullptr));
    for (ZRRpc::CScheduledTask* task : tasks->Items<ZRRpc::CScheduledTask>()) {
        if (task->GetId() == taskId && task->ComputeNextRunTime(now, nextRun)) {
            type = task->GetType();
            return true;
        }
    }
    return false;
}

bool CConfigUpdateThread::getScheduledTasksNextRunTimes(wxString& text) const
{
    text.clear();
    Hold hold(m_configLock);
    if (!m_config)
        return false;
    QvaCore::XMLObjectList* tasks = m_config->GetSection("ScheduledTasks");
    if (tasks == nullptr)
        return true;
    int64_t now = static_cast<int64_t>(time(nullptr));
    for (ZRRpc::CScheduledTask* task : tasks->Items<ZRRpc::CScheduledTask>()) {
        int64_t next = 0;
        if (!task->ComputeNextRunTime(now, next)) {
            QvaCore::LogTrace("Cfg", "Invalid Task=%d", static_cast<int>(task->GetId()));
            continue;
        }
        // 64-bit times, so that runs after 2038 are kept; 4294967295 marks a
        // task without a usable next run.
        long long seconds = next >= 0 && next != kNoNextRunMarker ? next : kNoNextRunMarker;
        QvaCore::LogTrace("Cfg", "Task=%d Time=%lld", static_cast<int>(task->GetId()), seconds);
        text += wxString::Format("%lld,%u,", seconds, static_cast<unsigned>(task->GetId()));
    }
    return true;
}

void CConfigUpdateThread::getIntegrityRules(QvaCore::XMLObjectList& rules) const
{
    rules.ClearChildren();
    Hold hold(m_configLock);
    if (!m_config)
        return;
    std::set<int64_t> ids;
    if (const QvaCore::XMLObject* filters = m_config->FindChild("HostFilters"))
        for (const auto& f : filters->GetChildren())
            CollectAssignments(f.get(), ids);
    CollectAssignments(m_config->FindChild("SecurityProfile"), ids);
    QvaCore::XMLObjectList* all = m_config->GetSection("IntegrityRules");
    if (all == nullptr)
        return;
    for (ZRRpc::CIntegrityRule* rule : all->Items<ZRRpc::CIntegrityRule>())
        if (ids.count(rule->GetId()) != 0)
            rules.Add(rule->Clone());
}

void CConfigUpdateThread::getAgentConfigurationSystemIntegrity(bool& onChangeEnabled, int& onChangeInterval,
                                                               int& secondInterval, int& minimumFreeMB,
                                                               int& cpuLimit, wxString& hashAlgorithms) const
{
    Hold hold(m_configLock);
    if (!m_config) {
        onChangeEnabled = true;
        onChangeInterval = 5000;
        secondInterval = 30000;
        minimumFreeMB = 5;
        hashAlgorithms = "sha1";
        return;
    }
    onChangeEnabled = AgentBool(m_config, "integrityOnChangeEnabled", true);
    onChangeInterval = AgentInt(m_config, "integrityOnChangeInterval", 5000);
    secondInterval = AgentInt(m_config, "integritySecondInterval", 30000);
    minimumFreeMB = AgentInt(m_config, "integrityMinimumFreeMB", 5);
    cpuLimit = AgentInt(m_config, "integrityCpuLimit", 0);
    hashAlgorithms = AgentText(m_config, "integrityHashAlgorithms");
    if (onChangeInterval < 1000)
        onChangeInterval = 1000;
    else if (onChangeInterval > 300000)
        onChangeInterval = 300000;
    if (secondInterval <= onChangeInterval + 9999)
        secondInterval = onChangeInterval + 10000;
    else if (secondInterval > 3600000)
        secondInterval = 3600000;
    if (minimumFreeMB < 1)
        minimumFreeMB = 1;
}

void CConfigUpdateThread::getAgentConfigurationSyslog(bool& enabled, wxString& host, int& port, int& facility,
                                                      int& format, const wxString& sourceName) const
{
    Hold hold(m_configLock);
    const QvaCore::XMLObject* agent = Agent(m_config);
    if (agent == nullptr)
        return;
    auto take = [&](const QvaCore::XMLObject& from) {
        enabled = from.GetAttributeBool("syslogEnabled", false);
        host = from.GetAttribute("syslogHost");
        port = static_cast<int>(from.GetAttributeInt("syslogPort"));
        facility = static_cast<int>(from.GetAttributeInt("syslogFacility"));
        format = static_cast<int>(from.GetAttributeInt("syslogFormat"));
    };
    take(*agent);
    const QvaCore::XMLObject* list = m_config->FindChild("SyslogSettings");
    if (list == nullptr)
        return;
    for (const auto& entry : list->GetChildren()) {
        if (entry->GetElementName() != "SyslogSetting")
            continue;
        wxString name = entry->GetAttribute("name");
        if (name.empty()) {
            take(*entry);
        } else if (!sourceName.empty() && name == sourceName) {
            take(*entry);
            break;
        }
    }
}

bool CConfigUpdateThread::ValidateSslCredentials() const
{
    Hold hold(m_configLock);
    return ValidateSslCredentialsHaveLock();
}

bool CConfigUpdateThread::ValidateSslCredentialsHaveLock() const
{
    if (!m_config)
        return true;
    QvaCore::XMLObjectList* hosts = m_config->GetSection("SslHostConfigurations");
    if (hosts == nullptr)
        return true;
    bool ok = true;
    for (size_t i = 0; i < hosts->GetCount(); ++i) {
        const QvaCore::XMLObject* host = hosts->GetItem(i);
        wxString name = Underscored(host->GetAttribute("name"));
        const QvaCore::XMLObject* cred = m_config->FindSslCredential(host->GetAttributeInt("sslCredentialId"));
        if (cred == nullptr) {
            wxLogError("2089|%.256s", name);
            ok = false;
            continue;
        }
        CRSAKey::FailureReason reason = CRSAKey::UnableToLoadCredentials;
        std::unique_ptr<CRSAKey> key(CRSAKey::Create(*cred, &reason));
        if (!key) {
            wxLogError("2088|%.256s|%.256s|${agentError%.64s}", name, Underscored(cred->GetAttribute("name")),
                       CRSAKey::toString(reason));
            ok = false;
        }
    }
    return ok;
}

} // namespace ZRAgent
