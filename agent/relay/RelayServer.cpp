// The relay server's construction, its tree, its binding of the relay
// library (load, unload and the notifiers that reload it), its product list
// and the component information it reports.
#include "RelayServer.h"

#include "CommandTable.h"
#include "ConnectionThread.h"
#include "DynamicSymbols.h"
#include "RelayCertificate.h"
#include "RelayPackageTree.h"
#include "RelayServices.h"
#include "SyncoraThread.h"

#include "qvacore/Files.h"
#include "qvacore/Trace.h"

#include <wx/dynlib.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "RS";

const char kUdlRelayConfig[] =
    "<udlrelay_configuration version=\"1.0\"><network></network><index><fallback_id></fallback_id>"
    "<serverini_id></serverini_id></index><download></download><log> <directory>udllogs</directory> "
    "<level>400</level></log><support></support><feedback><enabled>false</enabled></feedback>"
    "</udlrelay_configuration>";

wxString WithoutTrailingSeparator(wxString path)
{
    while (path.length() > 1 && path.Last() == '/')
        path.RemoveLast();
    return path;
}

bool PathExists(const wxString& path)
{
    struct stat st;
    return lstat(path.fn_str(), &st) == 0;
}

// Adds the search bit for group and others, so that the web server's
// unprivileged worker can pass through the directory.
void AddSearchBit(const wxString& directory)
{
    struct stat st;
    if (stat(directory.fn_str(), &st) == 0 && S_ISDIR(st.st_mode))
        chmod(directory.fn_str(), (st.st_mode & 07777) | 0011);
}

// A component of an entity list as an item of the base's conversion.
UDLRELAY_EntityItem ComponentAsItem(const UDLRELAY_ComponentItem& c)
{
    UDLRELAY_EntityItem item{};
    item.productClass = c.productClass;
    item.type = c.type;
    item.language = c.language;
    item.platform = c.platform;
    item.region = c.region;
    item.oem = c.oem;
    item.version = c.version;
    return item;
}

} // namespace

std::atomic<bool> CRelayServer::s_ManifestUpdated{false};
unsigned CRelayServer::s_IdleCalls = 0;

CRelayServer::CRelayServer() : m_WebServer(WebServerPaths(), WebServerConfigInputs())
{
    QvaCore::LogTrace("Appl", "thread CRelayServer created");
    Init();
}

CRelayServer::~CRelayServer()
{
    if (m_Library.IsLoaded())
        UnloadUDL();
    StopWebServer(true);
    QvaCore::LogTrace("Appl", "thread CRelayServer deleted");
}

bool CRelayServer::InsideOwnPass() const
{
    return m_PassThread.load() == wxThread::GetCurrentId();
}

CRelayServer::PassScope::PassScope(CRelayServer& relay) : m_relay(relay), m_previous(relay.m_PassThread.load())
{
    relay.m_PassThread = wxThread::GetCurrentId();
}

CRelayServer::PassScope::~PassScope()
{
    m_relay.m_PassThread = m_previous;
}

CRelayServer::LibraryLock::LibraryLock(CRelayServer& relay) : m_relay(relay)
{
    if (relay.InsideOwnPass())
        return;
    relay.m_UpdateMutex.Lock();
    m_scope.emplace(relay);
}

CRelayServer::LibraryLock::~LibraryLock()
{
    if (!m_scope)
        return;
    m_scope.reset();
    m_relay.m_UpdateMutex.Unlock();
}

bool CRelayServer::createSecureDirectory(const wxString& path, bool recursive)
{
    if (!wxDirExists(path) && !wxFileName::Mkdir(path, 0600, wxPATH_MKDIR_FULL) && !wxDirExists(path))
        return false;
    return QvaCore::SecureFileOrDirectory(path, recursive);
}

bool CRelayServer::Init()
{
    const wxString work = WithoutTrailingSeparator(Services().GetWorkingDirectory());
    m_LibraryDirectory = WithoutTrailingSeparator(Services().GetLibraryDirectory());
    m_ProgramDirectory = WithoutTrailingSeparator(GetRelayServices().GetProgramDirectory());
    m_RelayDirectory = work + "/relay";
    m_LogsDirectory = m_RelayDirectory + "/logs";
    m_AccessLog = m_LogsDirectory + "/access.log";
    m_ErrorLog = m_LogsDirectory + "/error.log";
    m_NginxConf = m_RelayDirectory + "/nginx.conf";
    m_PidFile = m_RelayDirectory + "/nginx.pid";
    m_CertPath = m_RelayDirectory + "/qv_relay.pem";
    m_KeyPath = m_RelayDirectory + "/qv_relay.key";
    m_PackageRoot = m_RelayDirectory + "/udl/";
    m_UploadDirectory = m_PackageRoot + "upload/";
    m_RelayLibraryPath = m_LibraryDirectory + "/" + wxDynamicLibrary::CanonicalizeName("udlrelay");
    m_RelayConfigPath = m_LibraryDirectory + "/udlrelay.cfg";
    m_ManifestPath = m_LibraryDirectory + "/qv_relay.manifest";
    m_WebServerProgram = m_ProgramDirectory + "/nginx";
    m_LauncherProgram = m_ProgramDirectory + "/qvvp";
    m_WebServer = CRelayWebServer(WebServerPaths{m_LauncherProgram, m_WebServerProgram, m_RelayDirectory, m_NginxConf,
                                                 m_RelayDirectory + "/nginx.tmp"},
                                  WebServerInputs());

    bool ok = true;
    const struct
    {
        wxString path;
        bool recursive;
    } tree[] = {{m_RelayDirectory, true}, {m_LogsDirectory, true},           {m_RelayDirectory + "/temp", false},
                {m_PackageRoot, true},    {m_PackageRoot + "packages", true}, {m_PackageRoot + "cache", true}};
    for (const auto& d : tree)
        ok = createSecureDirectory(d.path, d.recursive) && ok;
    // The web server's worker reads the package root: the way there and the
    // tree itself are published again after securing.
    AddSearchBit(work);
    chmod(m_RelayDirectory.fn_str(), 0711);
    PublishPackages();

    CConnectionThread::AddProtocolCommand("GetComponent", &CRelayServer::GetQVMComponents, CONTENT_ZIP, VERB_GET,
                                          PEER_TRUSTED_AUTHORIZED, ACTIVATION_ANY, false, true, 0, true);
    if (CSyncoraThread* vx = Services().GetVxThread()) {
        vx->RegisterComponentNotifier("qvm component", 22, 2211, &CRelayServer::PackageQVMComponents, nullptr);
        vx->RegisterComponentNotifier("qvm component", 22, 2213, &CRelayServer::PackageQVMComponents, nullptr);
        vx->RegisterComponentNotifier("relaymanifest", 22, 2212, &CRelayServer::ManifestUpdated, nullptr);
        vx->RegisterComponentNotifier("udlrelay", 0, 0, &CRelayServer::LoadUDLStatic, &CRelayServer::UnloadUDLStatic);
    }
    MakeCertificate();
    StartWebServer(false);
    return ok;
}

// ---- the relay library ------------------------------------------------------

void CRelayServer::InstallCompanionLibraries()
{
    const wxString core = m_LibraryDirectory + "/udlcore";
    const wxString libs = core + "/libs";
    wxString sevenZip = wxDynamicLibrary::CanonicalizeName("7z");
    {
        wxFileName name(sevenZip);
        name.SetName("7z");
        sevenZip = name.GetFullName();
    }
    const struct
    {
        wxString file;
        wxString from;
        const char* trace;
    } companions[] = {
        {sevenZip, core, "Installing 7z library for udlrelay"},
        {wxDynamicLibrary::CanonicalizeName("udlcore"), core, "Installing udlcore library for udlrelay"},
        {wxDynamicLibrary::CanonicalizeName("patch"), libs, "Installing patch library for udlrelay"},
        {wxDynamicLibrary::CanonicalizeName("vorlix64"), libs, "Installing vorlix64 library for udlrelay"},
    };
    for (const auto& c : companions) {
        const wxString target = m_LibraryDirectory + "/" + c.file;
        const wxString source = c.from + "/" + c.file;
        if (PathExists(target) || !PathExists(source))
            continue;
        QvaCore::LogTrace(kTrace, "%s", c.trace);
        QvaCore::CopyEntry(target, source);
    }
}

wxString CRelayServer::StatusMessage(int32_t status) const
{
    wchar_t buffer[UDLRELAY_STATUS_TEXT_CHARS] = {};
    if (m_Library.UDLRELAY_GetStatusMessage != nullptr)
        m_Library.UDLRELAY_GetStatusMessage(buffer, status);
    buffer[UDLRELAY_STATUS_TEXT_CHARS - 1] = 0;
    return wxString(buffer);
}

bool CRelayServer::LoadUDL()
{
    LibraryLock lock(*this);
    return LoadLibraryHeld();
}

bool CRelayServer::UnloadUDL()
{
    LibraryLock lock(*this);
    return UnloadLibraryHeld();
}

bool CRelayServer::LoadLibraryHeld()
{
    if (m_Library.IsLoaded())
        UnloadLibraryHeld();
    InstallCompanionLibraries();
    if (!IsLibraryPathProtected(m_RelayLibraryPath) || !IsLibraryPathProtected(m_LibraryDirectory)) {
        QvaCore::LogTrace(kTrace, "Relay library or its folder writable by others: %s", m_RelayLibraryPath);
        wxLogError("9101|Failed to load relay library");
        return false;
    }
    if (!m_Library.Load(m_RelayLibraryPath)) {
        wxLogError("9101|Failed to load relay library");
        return false;
    }
    int32_t status = m_Library.UDLRELAY_Startup(0);
    if (status < 1) {
        wxLogError("9101|Failed to startup relay %d:%ls", static_cast<int>(status), StatusMessage(status).wc_str());
        m_Library.Unload(); // a library that did not start takes no requests
        return false;
    }
    uint64_t version[3] = {};
    status = m_Library.UDLRELAY_GetVersion(version);
    if (status < 1)
        wxLogError("Failed to retrieve UDL version %d:%ls", static_cast<int>(status), StatusMessage(status).wc_str());
    else
        QvaCore::LogTrace(kTrace, "UDL Relay Version: %llu.%llu.%llu", static_cast<unsigned long long>(version[0]),
                          static_cast<unsigned long long>(version[1]), static_cast<unsigned long long>(version[2]));
    WriteDefaultUDLConfig();
    status = m_Library.UDLRELAY_CreateContext(&m_Context, m_PackageRoot.wc_str());
    if (status < 1) {
        wxLogError("9101|Failed to create relay context. %d:%ls", static_cast<int>(status),
                   StatusMessage(status).wc_str());
        m_Context = nullptr;
        m_Library.UDLRELAY_Shutdown();
        m_Library.Unload(); // without a context nothing can be mirrored
        return false;
    }
    m_bLibraryLoaded = true;
    m_Library.UpdateContext(true);
    for (int type = UDLRELAY_EventDownloadStart; type <= UDLRELAY_EventRemoveFailed; ++type)
        m_Library.UDLRELAY_SubscribeEvent(m_Context, static_cast<UDLRELAY_EventType>(type), &udlCancelHandler,
                                          &m_TraceTrap);
    return true;
}

bool CRelayServer::UnloadLibraryHeld()
{
    m_bLibraryLoaded = false;
    if (!m_Library.IsLoaded())
        return true;
    QvaCore::LogTrace(kTrace, "Unloading Syncora Relay");
    if (m_Library.UDLRELAY_DestroyContext != nullptr) {
        m_Library.UpdateContext(false);
        m_Library.UDLRELAY_DestroyContext(m_Context);
        m_Context = nullptr;
    }
    if (m_Library.UDLRELAY_Shutdown != nullptr)
        m_Library.UDLRELAY_Shutdown();
    m_Library.Unload();
    return true;
}

int CRelayServer::RunNotifier(bool load)
{
    if (InsideOwnPass())
        return (load ? LoadLibraryHeld() : UnloadLibraryHeld()) ? 0 : 1;
    if (m_UpdateMutex.TryLock() == wxMUTEX_NO_ERROR) {
        bool ok;
        {
            PassScope scope(*this);
            ok = load ? LoadLibraryHeld() : UnloadLibraryHeld();
        }
        m_UpdateMutex.Unlock();
        return ok ? 0 : 1;
    }
    // A mirror run holds the library: waiting here could deadlock with a
    // self-update that waits for the update client. The file the run has
    // mapped stays valid when it is replaced, so the relay reloads it at
    // its next pass.
    QvaCore::LogTrace(kTrace, "Relay library busy: reloading it at the next pass");
    m_bReloadPending = true;
    return 0;
}

void CRelayServer::ReloadIfPending()
{
    if (!m_bReloadPending.exchange(false))
        return;
    QvaCore::LogTrace(kTrace, "Reloading the relay library");
    UnloadLibraryHeld();
    LoadLibraryHeld();
}

int CRelayServer::NotifyRelayServer(bool load)
{
    CRelayServer* relay = GetRelayServices().GetRelayServer();
    if (relay == nullptr) {
        wxLogError("9101|No Relay Server Thread");
        return -1;
    }
    return relay->RunNotifier(load);
}

int CRelayServer::LoadUDLStatic()
{
    return NotifyRelayServer(true);
}

int CRelayServer::UnloadUDLStatic()
{
    return NotifyRelayServer(false);
}

bool CRelayServer::WriteDefaultUDLConfig()
{
    if (wxFileExists(m_RelayConfigPath))
        return true;
    const std::string path(m_RelayConfigPath.fn_str());
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        wxLogError("WriteDefaultUDLConfig(): %.128s: %.128s", m_RelayConfigPath, strerror(errno));
        return false;
    }
    QvaCore::SecureFileOrDirectory(m_RelayConfigPath, false);
    const size_t length = sizeof kUdlRelayConfig - 1;
    const bool ok = write(fd, kUdlRelayConfig, length) == static_cast<ssize_t>(length);
    close(fd);
    return ok;
}

// ---- products and component information -------------------------------------

bool CRelayServer::LoadProductList()
{
    return LoadProductList(m_Products);
}

bool CRelayServer::LoadProductList(std::vector<UDLRELAY_Product>& products) const
{
    wxArrayString entries;
    entries.Add(GetProductId(false));
    if (wxFileExists(m_ManifestPath))
        ReadManifestEntries(m_ManifestPath, entries);
    try {
        products.clear();
        products.reserve(entries.size());
    } catch (const std::bad_alloc&) {
        products.clear();
        return false;
    }
    for (const wxString& entry : entries) {
        UDLRELAY_Product product;
        if (StringToProduct(entry, product))
            products.push_back(product);
        else
            QvaCore::LogTrace(kTrace, "LoadProductList() - %.64s failed", entry);
    }
    return true;
}

ZRRpc::CVxComponentInfoResult* CRelayServer::GetComponentInfo(int& status, wxString& text)
{
    QvaCore::LogTrace(kTrace, "%.64s::GetComponentInfo()", GetThreadName());
    // A list of this call's own: the relay thread may be mirroring from
    // the member list meanwhile.
    std::vector<UDLRELAY_Product> products;
    if (!LoadProductList(products)) {
        wxLogError("%.64s::GetComponentInfo() - failed to load product list", GetThreadName());
        status = 1;
        text = "Failed to load product list";
        return nullptr;
    }
    if (!IsLibraryLoaded()) {
        wxLogError("%.64s::GetComponentInfo() - failed - UDLRelay is not loaded", GetThreadName());
        status = 1;
        text = "Failed to load UDLRelay";
        return nullptr;
    }
    int32_t result = UDLRELAY_ERR_BUSY;
    wxString message = "Relay busy";
    std::unique_ptr<ZRRpc::CVxComponentInfoResult> info;
    // The flag is tested again under the mutex: the context may have gone
    // between the library test and the lock.
    if (m_UpdateMutex.TryLock() == wxMUTEX_NO_ERROR) {
        if (m_Library.IsContextAvailable() && m_Library.UDLRELAY_GetInformation != nullptr) {
            UDLRELAY_EntityList* list = nullptr;
            result = m_Library.UDLRELAY_GetInformation(m_Context, products.data(), products.size(), 0, 0, &list);
            message = StatusMessage(result);
            QvaCore::LogTrace(kTrace, "GetInformation() %d:%s", static_cast<int>(result), message);
            if (result > 0 && list != nullptr) {
                info.reset(new ZRRpc::CVxComponentInfoResult);
                info->SetToDefaults();
                for (uint64_t i = 0; list->items != nullptr && i < list->count; ++i) {
                    const UDLRELAY_EntityItem& item = list->items[i];
                    if (ZRRpc::CVxComponentInfo* p = CUpdateThread::GetComponentInfo(item, true))
                        info->Add(std::unique_ptr<QvaCore::XMLObject>(p));
                    for (uint64_t k = 0; item.components != nullptr && k < item.componentCount; ++k)
                        if (ZRRpc::CVxComponentInfo* c =
                                CUpdateThread::GetComponentInfo(ComponentAsItem(item.components[k]), false))
                            info->Add(std::unique_ptr<QvaCore::XMLObject>(c));
                }
            }
            if (list != nullptr)
                m_Library.UDLRELAY_DestroyData(list);
        }
        m_UpdateMutex.Unlock();
    }
    if (info) {
        status = 0;
        text.clear();
        return info.release();
    }
    status = 1;
    text = wxString::Format("Failed to GetInformation %d:%ls", static_cast<int>(result), message.wc_str());
    return nullptr;
}

wxArrayString CRelayServer::GetDiagnosticFiles() const
{
    wxArrayString files;
    files.Add(m_LibraryDirectory + "/udllogs/udlrelay.log");
    files.Add(m_ManifestPath);
    files.Add(m_AccessLog);
    files.Add(m_ErrorLog);
    files.Add(m_NginxConf);
    return files;
}

// ---- web server ---------------------------------------------------------------

WebServerConfigInputs CRelayServer::WebServerInputs() const
{
    WebServerConfigInputs in;
    in.errorLog = m_ErrorLog;
    in.pidFile = m_PidFile;
    in.certFile = m_CertPath;
    in.keyFile = m_KeyPath;
    in.packageRoot = m_PackageRoot;
    in.uploadDir = m_UploadDirectory;
    const CRelayServices& relay = GetRelayServices();
    in.ipv4Address = relay.GetRelayIPv4Address();
    in.ipv6Address = relay.GetRelayIPv6Address();
    in.listenIpVersion = relay.GetListenIpVersion();
    // A port of 0 (or one without a FastCGI port above it) is the default.
    const int port = relay.GetRelayPort();
    in.relayPort = static_cast<uint16_t>(port > 0 && port < 65535 ? port : 4122);
    return in;
}

void CRelayServer::RefreshWebServerInputs()
{
    m_WebServer.SetConfigInputs(WebServerInputs());
    m_RelayPort = m_WebServer.GetConfigInputs().relayPort;
}

bool CRelayServer::WriteDefaultWebServerConfig(int mode)
{
    std::lock_guard<std::mutex> hold(m_WebServerLock);
    RefreshWebServerInputs();
    return m_WebServer.WriteConfig(mode);
}

bool CRelayServer::StartWebServer(bool force)
{
    std::lock_guard<std::mutex> hold(m_WebServerLock);
    RefreshWebServerInputs();
    return m_WebServer.Start(force);
}

bool CRelayServer::StopWebServer(bool force)
{
    std::lock_guard<std::mutex> hold(m_WebServerLock);
    return m_WebServer.Stop(force);
}

bool CRelayServer::SignalWebServer(WebServerSignal signal, wxString& output)
{
    std::lock_guard<std::mutex> hold(m_WebServerLock);
    return m_WebServer.Signal(signal, output);
}

bool CRelayServer::EnableWebServer()
{
    std::lock_guard<std::mutex> hold(m_WebServerLock);
    RefreshWebServerInputs();
    return m_WebServer.Enable();
}

bool CRelayServer::DisableWebServer()
{
    std::lock_guard<std::mutex> hold(m_WebServerLock);
    RefreshWebServerInputs();
    return m_WebServer.Disable();
}

bool CRelayServer::MakeCertificate()
{
    return MakeRelayCertificate(m_CertPath, m_KeyPath);
}

} // namespace ZRAgent
