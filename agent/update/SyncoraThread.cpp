#include "SyncoraThread.h"

#include "UpdateSources.h"

#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <wx/dynlib.h>
#include <wx/log.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace ZRAgent {

namespace {

const char kTrace[] = "UDL";
const size_t kConfigChars = 8192 / sizeof(wchar_t);
const size_t kStatusChars = UDL_STATUS_TEXT_CHARS;
const size_t kResultBytes = 16384;

void AppendEscaped(std::wstring& out, const wchar_t* text)
{
    for (const wchar_t* p = text != nullptr ? text : L""; *p != 0; ++p) {
        switch (*p) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        default: out += *p; break;
        }
    }
}

void Element(std::wstring& out, const wchar_t* name, const wchar_t* value)
{
    out += L'<';
    out += name;
    out += L'>';
    AppendEscaped(out, value);
    out += L"</";
    out += name;
    out += L'>';
}

// The configuration text with the password element's content masked.
wxString MaskPassword(const wchar_t* config)
{
    wxString text(config);
    const int open = text.Find("<password>");
    const int close = text.Find("</password>");
    if (open != wxNOT_FOUND && close > open) {
        const size_t from = static_cast<size_t>(open) + strlen("<password>");
        text.replace(from, static_cast<size_t>(close) - from, wxString('*', static_cast<size_t>(close) - from));
    }
    return text;
}

wxString StatusText(const UDLLibrary& lib, uint32_t status)
{
    wchar_t buffer[kStatusChars] = {};
    if (lib.UDL_GetStatusMessage != nullptr)
        lib.UDL_GetStatusMessage(buffer, status);
    buffer[kStatusChars - 1] = 0;
    return wxString(buffer);
}

} // namespace

CSyncoraThread::CSyncoraThread()
{
    QvaCore::LogTrace("Appl", "thread CSyncora created");
    wxString lib = Services().GetLibraryDirectory();
    while (lib.length() > 1 && lib.Last() == '/')
        lib.RemoveLast();
    m_SnapshotBase = lib;
    m_ResourceBase = lib;
    m_LibraryPath = lib + "/" + wxDynamicLibrary::CanonicalizeName("udl");
    m_LogPath = lib + "/udllogs/udl.log";
    m_DumpPath = lib + "/udllogs/OzuDump.txt";
    m_ProductInfoPath = lib + "/product.xml";
    RegisterComponentNotifier("udl", 0, 0, &CSyncoraThread::LoadUDLStatic, &CSyncoraThread::UnloadUDLStatic);
}

CSyncoraThread::~CSyncoraThread()
{
    m_Library.Unload();
    QvaCore::LogTrace("Appl", "thread CSyncora deleted");
}

void CSyncoraThread::OnRun()
{
    RecoverLibraryDirectory();
    CUpdateThread::OnRun();
}

void CSyncoraThread::UpdateConfig(bool regionOnly)
{
    CUpdateThread::UpdateConfig(Services().IsRelayEnabled() ? true : regionOnly);
}

bool CSyncoraThread::RegisterComponentNotifier(const char* name, int productClass, int type, NotifierCallback load,
                                               NotifierCallback unload)
{
    if (m_Notifiers.size() >= kMaxNotifiers) {
        QvaCore::LogTrace(kTrace, "RegisterComponentNotifier failed - maxed out");
        return false;
    }
    if (load == nullptr && unload == nullptr) {
        QvaCore::LogTrace(kTrace, "RegisterComponentNotifier failed - null function");
        return false;
    }
    for (const Notifier& n : m_Notifiers)
        if (n.productClass == productClass && n.type == type && n.load == load && n.unload == unload) {
            QvaCore::LogTrace(kTrace, "RegisterComponentNotifier failed - duplicate notifier class=%d type=%d",
                              productClass, type);
            return false;
        }
    m_Notifiers.push_back(Notifier{productClass, type, false, load, unload, name != nullptr ? name : ""});
    return true;
}

bool CSyncoraThread::DoUpdate()
{
    CreateSnapshot();
    m_bChanged = false;
    const bool ok = Update();
    if (m_bChanged)
        CreateRollback();
    CleanupSnapshot();
    return ok;
}

uint32_t CSyncoraThread::SelfUpdate(const wxString& url)
{
    QvaCore::LogTrace(kTrace, "%.64s::SelfUpdate()", GetThreadName());
    UDLRELAY_Source source{};
    source.url = stringToWc(url.mb_str(wxConvLibc));
    wxMutexLocker hold(m_UpdateMutex);
    CreateSnapshot();
    m_bChanged = false;
    const uint32_t status = UpdateNotLocked(source);
    if (m_bChanged)
        CreateRollback();
    CleanupSnapshot();
    free(source.url);
    return status;
}

bool CSyncoraThread::Update()
{
    QvaCore::LogTrace(kTrace, "%.64s::doUpdate()", GetThreadName());
    ++m_UpdateCount;
    uint32_t last = UDL_ERR_INITIAL;
    bool ok = false;
    for (unsigned i = 0; i < m_CurrentLevel && !ok && !Services().IsTerminating(); ++i) {
        const Level& level = m_Levels[i];
        if (level.first == nullptr || level.count == 0)
            continue;
        last = UpdateNotLocked(level.first[m_UpdateCount % level.count]);
        if (UDL_SEVERITY(last) == 0) {
            m_CurrentLevel = i;
            ok = true;
        }
    }
    for (unsigned l = m_CurrentLevel; l < kLevelCount && !ok && !Services().IsTerminating(); ++l) {
        m_CurrentLevel = l;
        const Level& level = m_Levels[l];
        if (level.first == nullptr || level.count == 0)
            continue;
        for (unsigned k = 0; k < level.count && !ok && !Services().IsTerminating(); ++k) {
            last = UpdateNotLocked(level.first[(m_UpdateCount + k) % level.count]);
            ok = UDL_SEVERITY(last) == 0;
        }
    }
    if (ok)
        return true;
    m_CurrentLevel = 0;
    wxLogError("9109|");
    SetErrorEvent("9102|%d|%ls", static_cast<int>(last), StatusText(m_Library, last).wc_str());
    return false;
}

uint32_t CSyncoraThread::UpdateNotLocked(const UDLRELAY_Source& source)
{
    if (source.url == nullptr) {
        QvaCore::LogTrace(kTrace, "UpdatingNotLocked - no source");
        return UDL_ERR_NO_SOURCE;
    }
    if (m_Library.UDL_CreateContext == nullptr) // unloaded by a notifier that could not reload it
        return UDL_ERR_NOT_STARTED;
    QvaCore::LogTrace(kTrace, "Updating from source (%ls)", source.url);
    const wxString productInfo = GetProductInfo();
    wchar_t config[kConfigChars];
    uint32_t status = UDL_ERR_CONFIG;
    wxString resultText;
    bool haveResult = false;
    if (GetUDLConfig(config, kConfigChars, source)) {
        UDL_Data data = nullptr;
        m_Library.UDL_CreateDataHandle(&data);
        QvaCore::LogTrace(kTrace, "config:%s", MaskPassword(config));
        UDL_Context context = nullptr;
        status = m_Library.UDL_CreateContext(&context, config);
        QvaCore::LogTrace(kTrace, "Create Context:%d|%s", static_cast<int>(status), StatusText(m_Library, status));
        if (UDL_SEVERITY(status) < 3) {
            for (UDL_EventType type : {UDL_EventDownloadBegin, UDL_EventInstall, UDL_EventProgress, UDL_EventRemoving,
                                       UDL_EventRemoveFailed})
                m_Library.UDL_SubscribeEvent(context, type, &udlCancelHandler, &m_TraceTrap);
            status = m_Library.UDL_Update(context, productInfo.wc_str(), data);
            QvaCore::LogTrace(kTrace, "Update:%d|%s", static_cast<int>(status), StatusText(m_Library, status));
            if (UDL_SEVERITY(status) < 3) {
                if (status != UDL_NOTHING_CHANGED)
                    m_bChanged = true;
                std::vector<wchar_t> buffer(kResultBytes / sizeof(wchar_t), 0);
                status = m_Library.UDL_GetWideString(data, buffer.data(), static_cast<uint32_t>(kResultBytes));
                buffer.back() = 0;
                resultText = wxString(buffer.data());
                QvaCore::LogTrace(kTrace, "GetWideString:%d|%s", static_cast<int>(status), resultText);
                haveResult = UDL_SEVERITY(status) < 3;
            }
        }
        // Released before the result is applied: applying it may unload
        // and reload the library itself.
        m_Library.UDL_DestroyContext(context);
        if (data != nullptr)
            m_Library.UDL_DestroyDataHandle(data);
    }
    QvaCore::ScrubBytes(config, sizeof config); // the proxy password
    wxString statusText = StatusText(m_Library, status);
    if (haveResult && !UpdateVersionFile(productInfo, resultText)) {
        status = UDL_ERR_NO_RESULT;
        statusText = "Update result not understood";
    }
    m_TraceTrap.Log("%ls %s", source.url, statusText);
    if (UDL_SEVERITY(status) == 3)
        wxLogError("9108|%ls", source.url);
    return status;
}

bool CSyncoraThread::GetUDLConfig(wchar_t* buffer, size_t chars, const UDLRELAY_Source& source) const
{
    std::wstring out = L"<udl_configuration version=\"1.0\"><network></network><index>";
    Element(out, L"server", source.url);
    out += L"<fallback_id></fallback_id><serverini_id></serverini_id></index><download></download><data></data>"
           L"<feedback><enabled>false</enabled></feedback><log> <directory>udllogs</directory> <level>400</level>"
           L"</log><control> <selfupdate>true</selfupdate></control><information></information>";
    if (const UDLRELAY_Proxy* proxy = source.proxy) {
        out += L"<proxy><enabled>true</enabled>";
        Element(out, L"type", proxy->type == 0 ? L"http" : L"socks");
        Element(out, L"server", proxy->server);
        Element(out, L"port", std::to_wstring(proxy->port).c_str());
        Element(out, L"username", proxy->user);
        Element(out, L"password", proxy->password);
        out += L"</proxy>";
    }
    out += L"</udl_configuration>";
    const bool fits = out.size() < chars;
    if (chars > 0) {
        const size_t n = fits ? out.size() : 0;
        wmemcpy(buffer, out.c_str(), n);
        buffer[n] = 0;
    }
    QvaCore::ScrubBytes(&out[0], out.size() * sizeof(wchar_t));
    return fits;
}

ZRRpc::CVxComponentInfoResult* CSyncoraThread::GetComponentInfo(int& status, wxString& text)
{
    QvaCore::LogTrace(kTrace, "%.64s::GetComponentInfo()", GetThreadName());
    auto* result = new (std::nothrow) ZRRpc::CVxComponentInfoResult;
    if (result == nullptr) {
        status = 1;
        text = "Could not create response";
        return nullptr;
    }
    status = 0;
    text.clear();
    result->SetToDefaults();
    auto addItem = [&](const wxString& id) {
        UDLRELAY_Product item;
        if (StringToProduct(id, item))
            if (ZRRpc::CVxComponentInfo* info = CUpdateThread::GetComponentInfo(item, true))
                result->Add(std::unique_ptr<QvaCore::XMLObject>(info));
    };
    std::unique_ptr<ZRRpc::CProductInformation> info(LoadProductInfo());
    if (!info) {
        addItem(GetProductId(false));
        return result;
    }
    for (ZRRpc::CProduct* product : info->Products()) {
        addItem(product->GetId());
        for (ZRRpc::CComponent* c : product->Components()) {
            const ZRRpc::ComponentIdentity id = c->GetIdentity();
            if (id.platform == -10 || id.language == -10 || id.region == -10 || id.oem == -10)
                continue;
            auto* entry = new ZRRpc::CVxComponentInfo;
            entry->SetIdentity(id);
            wxString version;
            ConvertVersionFormatVX2UI(id.productClass, id.type, c->GetVersion(), version);
            entry->SetVersion(version);
            entry->SetName(wxString::Format("c%dt%dl%dp%dr%do%d", id.productClass, id.type, id.language, id.platform,
                                            id.region, id.oem));
            result->Add(std::unique_ptr<QvaCore::XMLObject>(entry));
        }
    }
    return result;
}

} // namespace ZRAgent
