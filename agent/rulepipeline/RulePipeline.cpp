// ZRAgent::CRulePipeline: write, encipher, compile and load the rules.
#include "RulePipeline.h"

#include "qvacore/Bytes.h"
#include "qvacore/Execute.h"
#include "qvacore/Files.h"
#include "qvacore/Ssl.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include "zr_fingerprint.h"
#include "zs_zlib_bio.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cassert>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "Cfg";

// Thrown when the rule file cannot be made or enciphered: the update ends
// before any writer ran.
struct NoRuleFile {};

struct BioChainFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
using BioChain = std::unique_ptr<BIO, BioChainFree>;

uint16_t Get16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void RemovePath(const wxString& path)
{
    std::string bytes = QvaCore::ToBytes(path);
    unlink(bytes.c_str());
}

wxString OpenSSLErrorText(unsigned long code)
{
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// A path as one double-quoted argument of the process runner: backslashes
// and double quotes are escaped, so no path can split or add arguments.
wxString QuoteArgument(const wxString& path)
{
    wxString out = path;
    out.Replace("\\", "\\\\");
    out.Replace("\"", "\\\"");
    return "\"" + out + "\"";
}

int LookupIndex(const std::string& mac, void* context)
{
    return static_cast<const CRulePipeline*>(context)->getInterfaceIndex(mac);
}

// The interface attributes the writers use, from the configuration's
// Interface record.
void CopyConfigurationInterface(const QvaCore::XMLObject& from, CHostInterface& to)
{
    to.id = from.GetAttributeInt("id");
    to.typeId = from.GetAttributeInt("interfaceTypeId", -1);
    if (from.HasAttribute("name"))
        to.name = from.GetAttribute("name");
    to.text = from.GetAttribute("description");
    to.addresses.clear();
    for (const auto& child : from.GetChildren()) {
        if (child->GetElementName() != "InterfaceAddress")
            continue;
        CHostInterfaceAddress a;
        a.id = child->GetAttributeInt("id");
        a.ip = child->GetAttribute("ip");
        to.addresses.push_back(a);
    }
}

// Tells the host that this thread holds its configuration lock, from
// construction until Release or destruction.
class ConfigLockMark
{
public:
    explicit ConfigLockMark(CRulePipelineHost& host) : m_host(host) { m_host.OnConfigLockHeld(true); }
    ~ConfigLockMark() { Release(); }
    void Release()
    {
        if (m_held)
            m_host.OnConfigLockHeld(false);
        m_held = false;
    }

private:
    CRulePipelineHost& m_host;
    bool m_held = true;
};

const QvaCore::XMLObject* FindConfigurationInterface(const ZRRpc::CSecurityConfiguration& config,
                                                     const std::string& mac)
{
    if (mac.size() != 6)
        return nullptr;
    return config.FindInterface(reinterpret_cast<const uint8_t*>(mac.data()));
}

} // namespace

bool CRulePipelineHost::ShowErrors(const char* command, int code)
{
    if (code == 0)
        return true;
    wxLogError("1001|%s|%d", command, code);
    return false;
}

bool CRulePipelineHost::Execute(const wxString& program, const wxString& arguments, wxString& output)
{
    QvaCore::LogTrace("Appl", "Executing: %.256s %s", program, arguments);
    return QvaCore::Execute(program, arguments, output, true);
}

CRulePipeline::CRulePipeline()
{
    CDriverInterface::SetInterfaceIndexLookup(&LookupIndex, this);
}

CRulePipeline::~CRulePipeline()
{
    CDriverInterface::SetInterfaceIndexLookup(nullptr, nullptr);
}

void CRulePipeline::SetWriter(int slot, CDriverInterface* writer)
{
    assert(slot >= 0 && slot < RULE_WRITER_COUNT);
    m_writers[slot] = writer;
}

CDriverInterface* CRulePipeline::GetWriter(int slot) const
{
    assert(slot >= 0 && slot < RULE_WRITER_COUNT);
    return m_writers[slot];
}

void CRulePipeline::PrepareWriters(CRulePipelineHost& host) const
{
    wxString url = host.GetManagerUrl();
    int heartbeat = host.GetHeartbeatSeconds();
    for (CDriverInterface* writer : m_writers)
        if (writer != nullptr)
            writer->PrepareUnlocked(url, heartbeat);
}

// --- the document -------------------------------------------------------------

bool CRulePipeline::WriteRulesHaveLock(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out,
                                       int& count, const CHostInterfaces* interfaces) const
{
    CDriverInterface::SetInterfaceIndexLookup(&LookupIndex, const_cast<CRulePipeline*>(this));
    return WriteRuleDocument(config, out, m_writers, interfaces != nullptr ? *interfaces : m_currentInterfaces,
                             count);
}

bool CRulePipeline::WriteRules(CRulePipelineHost& host, const ZRRpc::CSecurityConfiguration& config,
                               wxSecureTextOutputStream& out, const CHostInterfaces* interfaces) const
{
    PrepareWriters(host);
    std::lock_guard<std::mutex> hold(host.ConfigLock());
    ConfigLockMark marked(host);
    int count = 0;
    return WriteRulesHaveLock(config, out, count, interfaces);
}

bool CRulePipeline::SetupCipher(BIO*& bio)
{
    unsigned char material[16];
    unsigned char key[32], iv[16];
    bool ok = false;
    const EVP_CIPHER* cipher = nullptr;
    if (ZR_Get_CNxN_Symetric_Key(material, 128) == 1) {
        cipher = EVP_get_cipherbyname("aes-256-cbc");
        if (cipher == nullptr)
            cipher = EVP_get_cipherbyname("aes-128-cbc");
        if (cipher == nullptr)
            cipher = EVP_get_cipherbyname("des-ede3-cbc");
        const EVP_MD* digest = EVP_get_digestbyname("sha256");
        if (digest == nullptr)
            digest = EVP_get_digestbyname("sha1");
        if (cipher != nullptr && digest != nullptr) {
            if (EVP_BytesToKey(cipher, digest, nullptr, material, sizeof material, ZR_RULE_DOC_KDF_ROUNDS, key, iv) >
                0) {
                BIO* layer = BIO_new(BIO_f_cipher());
                if (layer != nullptr && BIO_set_cipher(layer, cipher, key, iv, 1) == 1) {
                    bio = BIO_push(layer, bio);
                    ok = true;
                } else {
                    BIO_free(layer);
                }
            }
        }
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    OPENSSL_cleanse(material, sizeof material);
    BIO* zlib = zs_bio_new_zlib();
    if (zlib != nullptr)
        bio = BIO_push(zlib, bio);
    if (!ok || zlib == nullptr) {
        wxLogError("!3008!3008|");
        return false;
    }
    return true;
}

// --- compile and load -------------------------------------------------------------

bool CRulePipeline::CompileRulesAndSendToDriver(CRulePipelineHost& host, const wxString& ruleFile)
{
    if (host.IsEmptyConfigurationHaveLock())
        return host.ClearDriverConfiguration();

    wxFileName name(ruleFile);
    name.SetExt("bin");
    wxString image = name.GetFullPath();
    wxString arguments = "-c " + QuoteArgument(ruleFile) + " -o " + QuoteArgument(image);
    // A compiler that reports success without writing must not leave an
    // earlier image to be loaded.
    RemovePath(image);
    wxString output;
    if (!host.Execute(host.GetCompilerPath(), arguments, output)) {
        wxLogError("2085|%.4000s", output);
        return false;
    }
    QvaCore::CMappedFile mapped;
    if (!mapped.Create(image) || mapped.GetBase() == nullptr || mapped.GetLength() > UINT32_MAX)
        return false;
    if (mapped.GetLength() >= host.GetImageSizeWarningLimit())
        wxLogMessage("6013|");
    int code = host.DriverLoadConfig(mapped.GetBase(), static_cast<uint32_t>(mapped.GetLength()));
    bool loaded = host.ShowErrors("SET_CONFIG", code);
    mapped.Release();
    return loaded;
}

// --- interfaces ---------------------------------------------------------------------

bool CRulePipeline::GetDriverInterfaceList(CRulePipelineHost& host, std::map<std::string, int>& macToIndex)
{
    macToIndex.clear();
    std::vector<uint8_t> table(s_TableBytes, 0);
    if (!host.ShowErrors("GET_INTERFACES", host.DriverGetInterfaces(table.data())))
        return false;
    unsigned rows = Get16(table.data());
    if (rows > static_cast<unsigned>(s_MaxInterfaces))
        rows = s_MaxInterfaces; // the table holds 32 rows; never read past it
    for (unsigned i = 0; i < rows; ++i) {
        const uint8_t* row = table.data() + 4 + i * s_RowBytes;
        uint32_t index = Get32(row);
        uint32_t macLength = Get32(row + 12);
        if (macLength > 8)
            macLength = 8;
        std::string mac(reinterpret_cast<const char*>(row + 4), macLength);
        wxString hex = QvaCore::toHexString(mac.data(), mac.size(), false);
        if (index > static_cast<uint32_t>(s_MaxInterfaces)) {
            wxLogError("3002|unknown|%.32s|%d|%d", hex, static_cast<int>(index), s_MaxInterfaces);
            continue;
        }
        if (index == 0)
            continue; // no driver index
        if (macToIndex.emplace(mac, static_cast<int>(index)).second)
            QvaCore::LogTrace(kTrace, "Interface with MAC %.32s has driver index %d", hex, static_cast<int>(index));
    }
    return true;
}

bool CRulePipeline::UpdateCurrentInterfaces(CRulePipelineHost& host, const ZRRpc::CSecurityConfiguration& config)
{
    int64_t synthetic = 0;
    for (CHostInterface& record : m_currentInterfaces) {
        if (const QvaCore::XMLObject* known = FindConfigurationInterface(config, record.mac)) {
            CopyConfigurationInterface(*known, record);
        } else {
            record.id = --synthetic;
            record.typeId = -1;
            record.text.clear();
            record.addresses.clear();
        }
    }
    m_interfaceGeneration.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> hold(m_interfaceLock);
    bool ok = GetDriverInterfaceList(host, m_macToDriverIndex);
    m_driverIndexToId.clear();
    for (const auto& entry : m_macToDriverIndex)
        if (const QvaCore::XMLObject* known = FindConfigurationInterface(config, entry.first))
            m_driverIndexToId.emplace(entry.second, static_cast<int>(known->GetAttributeInt("id")));
    return ok;
}

const CHostInterface* CRulePipeline::FindCurrentInterface(const std::string& mac) const
{
    for (const CHostInterface& record : m_currentInterfaces)
        if (record.mac == mac)
            return &record;
    return nullptr;
}

bool CRulePipeline::getInterfaceName(CRulePipelineHost& host, const std::string& mac, wxString& name)
{
    std::lock_guard<std::mutex> hold(host.ConfigLock());
    if (const CHostInterface* record = FindCurrentInterface(mac)) {
        name = record->name;
        return true;
    }
    const ZRRpc::CSecurityConfiguration* config = host.ConfigurationHaveLock();
    const QvaCore::XMLObject* known = config != nullptr ? FindConfigurationInterface(*config, mac) : nullptr;
    if (known == nullptr)
        return false;
    name = known->GetAttribute("name");
    return true;
}

int CRulePipeline::getInterfaceIndex(const std::string& mac) const
{
    std::lock_guard<std::mutex> hold(m_interfaceLock);
    auto it = m_macToDriverIndex.find(mac);
    return it != m_macToDriverIndex.end() ? it->second : 0;
}

int CRulePipeline::getInterfaceID(int driverIndex) const
{
    std::lock_guard<std::mutex> hold(m_interfaceLock);
    auto it = m_driverIndexToId.find(driverIndex);
    return it != m_driverIndexToId.end() ? it->second : 0;
}

// --- the kernel update ----------------------------------------------------------------

void CRulePipeline::CleanupWriters()
{
    for (CDriverInterface* writer : m_writers)
        if (writer != nullptr)
            writer->PostUpdateCleanup();
}

// Steps under the configuration lock, from the rule file to the SSL check.
// Throws NoRuleFile when no document could be started.
bool CRulePipeline::UpdateKernelHaveLock(CRulePipelineHost& host, const ZRRpc::CSecurityConfiguration& config,
                                         const wxString& ruleFile)
{
    QvaCore::LogTrace(kTrace, "Writing definitions to '%.128s'", ruleFile);
    std::string path = QvaCore::ToBytes(ruleFile);
    BIO* file = BIO_new_file(path.c_str(), "wb");
    if (file == nullptr) {
        wxLogError("3007|%.256s|%.256s", ruleFile, OpenSSLErrorText(ERR_peek_error()));
        while (unsigned long code = ERR_get_error())
            wxLogError("CConfigUpdateThread::UpdateKernel(): %.128s", OpenSSLErrorText(code));
        throw NoRuleFile();
    }
    QvaCore::SecureFileOrDirectory(ruleFile, false);
    BIO* top = file;
    bool ciphered = SetupCipher(top);
    BioChain chain(top);
    if (!ciphered)
        throw NoRuleFile();

    int count = 0;
    bool written;
    {
        QvaCore::CBioOutputStream bytes(chain.get(), -1);
        wxSecureTextOutputStream text(bytes);
        written = WriteRulesHaveLock(config, text, count, nullptr);
        if (!bytes.Close())
            written = false;
    }
    chain.reset(); // flushes the compressor and the cipher's last block

    bool result = CompileRulesAndSendToDriver(host, ruleFile) ? written : false;
    if (!host.ValidateSslCredentialsHaveLock())
        result = false;
    else if (result && count > 0)
        wxLogMessage("2000|");
    return result;
}

bool CRulePipeline::UpdateKernel(CRulePipelineHost& host)
{
    QvaCore::LogTrace(kTrace, "UpdateKernel()");
    host.SetTimeZoneOffset();
    if (!host.HasConfiguration() || !host.SaveCurrentConfig())
        return false;
    host.UpdateUrepConfig();
    PrepareWriters(host);

    std::unique_lock<std::mutex> lock(host.ConfigLock());
    ConfigLockMark marked(host);
    const ZRRpc::CSecurityConfiguration* config = host.ConfigurationHaveLock();
    if (config == nullptr || !host.IsDriverOpen())
        return false;
    QvaCore::CInterfaces hostInterfaces;
    if (!host.GetHostInterfaces(hostInterfaces))
        return false;
    m_currentInterfaces.clear();
    for (const QvaCore::CInterface& i : hostInterfaces) {
        CHostInterface record;
        record.name = i.name;
        if (i.hasMac)
            record.mac.assign(reinterpret_cast<const char*>(i.mac), sizeof i.mac);
        m_currentInterfaces.push_back(record);
    }
    if (!UpdateCurrentInterfaces(host, *config))
        return false;

    const wxString ruleFile = host.GetWorkDir() + "/config.zqc";
    bool result = false;
    try {
        result = UpdateKernelHaveLock(host, *config, ruleFile);
    } catch (const NoRuleFile&) {
        // An empty or partial file is left of a failed encipherment.
        RemovePath(ruleFile);
        return false;
    } catch (const std::exception& e) {
        wxLogError("5001|%.128s", e.what());
    } catch (const char* text) {
        wxLogError("5001|%.128s", text);
    } catch (const wxString& text) {
        wxLogError("5001|%.128s", text);
    } catch (unsigned int code) {
        wxLogError("5001|%#x", code);
    } catch (unsigned long code) {
        wxLogError("5001|%#lx", code);
    } catch (...) {
        wxLogError("5001|unknown");
    }
    // The document never stays on disk, whatever happened.
    RemovePath(ruleFile);
    marked.Release();
    lock.unlock();
    if (!result)
        CleanupWriters();
    return result;
}

} // namespace ZRAgent
