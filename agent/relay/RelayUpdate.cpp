// The relay server's update run (bundles, mirror by level, publish,
// self-update) and its idle work (log rotation).
#include "RelayServer.h"

#include "PatternOnlyProducts.h"
#include "RelayPackageTree.h"
#include "RelayServices.h"
#include "SyncoraThread.h"
#include "UpdateBundles.h"

#include "qvacore/Trace.h"

#include <wx/log.h>

#include <new>
#include <string>
#include <vector>

namespace ZRAgent {

namespace {

const char kTrace[] = "RS";

} // namespace

int CRelayServer::ManifestUpdated()
{
    s_ManifestUpdated = true;
    return 0;
}

void CRelayServer::PublishFiles(const wxString& directory)
{
    PublishTree(directory);
}

void CRelayServer::PublishPackages()
{
    QvaCore::LogTrace(kTrace, "PublishPackages()");
    PublishFiles(m_PackageRoot);
}

void CRelayServer::UpdateConfig(bool regionOnly)
{
    QvaCore::LogTrace(kTrace, "%.64s::UpdateConfig()", GetThreadName());
    if (GetRelayServices().GetRelayPort() == 0 && m_RelayPort.load() != 0)
        WriteDefaultWebServerConfig(0);
    CUpdateThread::UpdateConfig(regionOnly);
}

bool CRelayServer::DoUpdate()
{
    PassScope scope(*this);
    ReloadIfPending();
    if (!DisableWebServer())
        StartWebServer(true);
    wxArrayString bundles;
    bool failed = false;
    InstallNewUpdateBundles(m_ProgramDirectory, m_PackageRoot, kMaxBundlesPerRun, bundles, failed, &m_TraceTrap);
    if (failed) {
        if (!bundles.empty())
            CleanupUpdateBundles(m_PackageRoot, bundles, false);
        SetErrorEvent("9102|0|Failed to open update bundle");
        return false;
    }
    if (bundles.empty())
        return Duplicate();

    // The bundles' folders come first at level 0, before a source the
    // request named; level 0 is given back as it was afterwards.
    const Level requested = m_Levels[0];
    std::vector<std::wstring> paths;
    for (const wxString& entry : bundles)
        paths.push_back(std::wstring(BundleSourcePath(m_PackageRoot, entry).wc_str()));
    std::vector<UDLRELAY_Source> sources(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        sources[i].url = &paths[i][0];
    for (unsigned i = 0; requested.first != nullptr && i < requested.count; ++i)
        sources.push_back(requested.first[i]);
    m_Levels[0] = Level{sources.data(), static_cast<unsigned>(sources.size())};
    PublishPackages();
    const bool ok = Duplicate();
    CleanupUpdateBundles(m_PackageRoot, bundles, ok);
    m_Levels[0] = requested;
    return ok;
}

bool CRelayServer::Duplicate()
{
    for (unsigned rerun = 0;; ++rerun) {
        int32_t status = -1;
        if (!MirrorLevels(status))
            return false;
        if (status != UDLRELAY_UNCHANGED)
            PublishPackages();
        CSyncoraThread* vx = Services().GetVxThread();
        if (vx == nullptr) {
            StartWebServer(false);
            return true;
        }
        s_ManifestUpdated = false;
        const uint32_t selfUpdate = vx->SelfUpdate(m_PackageRoot);
        if (s_ManifestUpdated && rerun < kMaxReduplicates) {
            QvaCore::LogTrace(kTrace, "Manifest Updated. Reduplicating based on new product list");
            continue;
        }
        if (s_ManifestUpdated)
            QvaCore::LogTrace(kTrace, "Manifest updated again; not reduplicating again in this run");
        StartWebServer(false);
        if (UDL_SEVERITY(selfUpdate) == 3) {
            SetErrorEvent("9102|%d|Self Update Failed", static_cast<int>(selfUpdate));
            return false;
        }
        return true;
    }
}

bool CRelayServer::MirrorLevels(int32_t& status)
{
    const CRelayServices& relay = GetRelayServices();
    const bool patternOnly = relay.IsRelayPatternOnly() || relay.GetConfigPatternOnly();
    if (!LoadProductList()) {
        wxLogError("%.64s::DoUpdate() - failed to load product list", GetThreadName());
        SetErrorEvent("9102|-1|Failed to load product list");
        return false;
    }
    status = -1;
    for (unsigned i = 0; i < kLevelCount && !Services().IsTerminating(); ++i) {
        const Level& level = m_Levels[i];
        if (level.first == nullptr || level.count == 0)
            continue;
        status = patternOnly ? DuplicatePatternOnly(static_cast<int>(i))
                             : DuplicateLevel(level, m_Products.data(), m_Products.size());
        m_TraceTrap.LogText(StatusMessage(status));
        wxString error;
        if (!WriteServerIniPlaceholder(m_PackageRoot + "server.ini", error))
            wxLogError("Fail Create: %.128s: %.128s", m_PackageRoot + "server.ini", error);
        for (const wxString& removed : PurgeLegacyPackages(m_PackageRoot + "packages"))
            QvaCore::LogTrace(kTrace, "Removing VX legacy %s", removed);
        if (status > 0)
            return true;
        for (unsigned k = 0; k < level.count; ++k)
            m_TraceTrap.LogText(wxString(level.first[k].url != nullptr ? level.first[k].url : L"") + " fail");
    }
    wxLogError("9109|");
    SetErrorEvent("9102|%d|%ls", static_cast<int>(status), StatusMessage(status).wc_str());
    return false;
}

int32_t CRelayServer::DuplicateLevel(const Level& level, const UDLRELAY_Product* products, size_t count)
{
    if (!m_Library.IsLoaded() || m_Context == nullptr)
        return UDLRELAY_ERR_NOT_STARTED; // a reload during a self-update failed
    void* result = nullptr;
    const int32_t status = m_Library.UDLRELAY_Duplicate(m_Context, products, count, level.first, level.count, &result);
    if (result != nullptr)
        m_Library.UDLRELAY_DestroyData(result);
    return status;
}

int32_t CRelayServer::DuplicatePatternOnly(int level)
{
    if (!m_Library.IsLoaded() || m_Context == nullptr)
        return UDLRELAY_ERR_NOT_STARTED;
    UDLRELAY_EntityList* held = nullptr;
    int32_t status = m_Library.UDLRELAY_GetInformation(m_Context, m_Products.data(), m_Products.size(), 0, 0, &held);
    if (status <= 0) {
        if (held != nullptr)
            m_Library.UDLRELAY_DestroyData(held);
        return status;
    }
    if (held == nullptr) // nothing known of any product yet: all of them
        return DuplicateLevel(m_Levels[level], m_Products.data(), m_Products.size());
    try {
        const CPatternOnlyProducts filtered(*held);
        for (size_t i = 0; i < filtered.Count(); ++i)
            if (filtered.IsWhole(i)) {
                wxString name;
                ProductToString(filtered.Products()[i], name, true);
                QvaCore::LogTrace(kTrace, "DuplicatePatternOnly() - first time for %s so downloading everything", name);
            }
        status = DuplicateLevel(m_Levels[level], filtered.Products(), filtered.Count());
    } catch (const std::bad_alloc&) {
        status = UDLRELAY_ERR_MEMORY;
    }
    m_Library.UDLRELAY_DestroyData(held);
    return status;
}

bool CRelayServer::DoNothing()
{
    PassScope scope(*this);
    ReloadIfPending();
    if (++s_IdleCalls % 8 == 0)
        RotateLogs();
    return true;
}

void CRelayServer::RotateLogs()
{
    const bool access = RotateLogIfLarge(m_AccessLog);
    const bool error = RotateLogIfLarge(m_ErrorLog);
    if (!access && !error)
        return;
    wxString output;
    if (SignalWebServer(WebServerReopen, output))
        QvaCore::LogTrace(kTrace, "Webserver log rotation success %.128s", output);
    else
        QvaCore::LogTrace(kTrace, "Webserver log rotation failed %.128s", output);
}

} // namespace ZRAgent
