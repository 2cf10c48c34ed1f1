// ZRAgent::CUpdateThread: the abstract thread behind the update client
// (CSyncoraThread) and the relay server. It owns
//   - the queued action (0 none, 1 update, 2 rollback) that RequestUpdate
//     sets and the loop carries out, one pass every 5 seconds under
//     m_UpdateMutex;
//   - the update sources of the configuration, grouped into 16 priority
//     levels in configuration order and shuffled inside each level. Level 0
//     holds only the one source a request names; the first configured
//     source always opens level 1, whatever its priority;
//   - the pattern region and the language and region codes from it;
//   - the product identity text "c%dt%dv%d.%d.%dl%dp%dr%do%d" and the
//     display forms of component versions;
//   - the trace trap whose lines go with the result event.
#pragma once

#include "TraceTrap.h"
#include "UpdateServices.h"

#include "qvacore/Runnable.h"
#include "rpc/UpdateRecords.h"
#include "udl/Udl.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>

namespace ZRAgent {

class CUpdateThread : public QvaCore::CRunnable
{
public:
    static const unsigned kLevelCount = 16;
    struct Level
    {
        UDLRELAY_Source* first = nullptr;
        unsigned count = 0;
    };

    CUpdateThread();
    ~CUpdateThread() override;

    virtual ZRRpc::CVxComponentInfoResult* GetComponentInfo(int& status, wxString& text) = 0;
    virtual bool LoadUDL() = 0;
    virtual bool UnloadUDL() = 0;
    virtual bool DoUpdate() = 0;
    virtual bool DoNothing() { return true; }
    virtual bool DoRollback() { return true; }
    virtual void UpdateConfig(bool regionOnly);
    virtual bool HasRollback() { return false; }
    virtual bool IsLibraryLoaded() = 0;

    // Always true; status 0 accepted (queued), 1 refused with the reason in
    // `text`. A null request asks for an update from the configured sources.
    bool RequestUpdate(const ZRRpc::CVxUpdateComponents* request, int& status, wxString& text);
    void OnSecurityConfigurationChanged();

    wxString GetProductId(bool asAgent) const;
    static bool StringToProduct(const wxString& text, UDLRELAY_Product& out);
    static void ProductToString(const UDLRELAY_EntityItem& item, wxString& out, bool withVersion);
    static void FormatVersion(unsigned long major, unsigned long minor, unsigned long build, wxString& out,
                              int trim);
    static bool ConvertVersionFormatVX2UI(int productClass, int type, const UDL_Version* version, wxString& out);
    static bool ConvertVersionFormatVX2UI(int productClass, int type, const wxString& version, wxString& out);
    ZRRpc::CVxComponentInfo* GetComponentInfo(const UDLRELAY_EntityItem& item, bool withVersion) const;
    template <typename... Args> void SetErrorEvent(const wxFormatString& format, Args... args)
    {
        m_ErrorEvent = wxString::Format(format, args...);
    }
    static void GetLanguage(const wxString& regionText, int& language, int& region);
    void ClearSources();

    // The wait between two passes of the loop (5000 ms).
    void SetPollInterval(uint32_t ms) { m_PollMs = ms; }
    const Level& GetLevel(unsigned index) const { return m_Levels[index]; }
    int GetLanguageCode() const { return m_Language; }
    int GetRegionCode() const { return m_Region; }
    int GetQueuedAction() const { return m_Action; }

protected:
    void OnRun() override;
    // One pass of the loop: the pending configuration, then the queued
    // action. The caller holds m_UpdateMutex.
    void RunPass();
    CUpdateServices& Services() const { return GetUpdateServices(); }

    Level m_Levels[kLevelCount];
    unsigned m_CurrentLevel = 0;
    unsigned m_UpdateCount = 0;
    std::atomic<bool> m_bConfigPending{false};
    wxMutex m_UpdateMutex;
    int m_Action = 0;
    wxString m_ErrorEvent;
    UDLRELAY_Source m_RequestedSource{};
    UDLRELAY_Source* m_Sources = nullptr;
    unsigned m_SourceCount = 0;
    uint64_t* m_Priorities = nullptr;
    UDLRELAY_Proxy* m_Proxies = nullptr;
    unsigned m_ProxyCount = 0;
    int m_Language = 1;
    int m_Region = 1;
    CTraceTrap m_TraceTrap;
    static const char* const s_Trace;

private:
    void GroupLevels();
    void ShuffleLevel(Level& level);
    void FreeRequestedSource();
    uint32_t m_PollMs = 5000;
};

} // namespace ZRAgent
