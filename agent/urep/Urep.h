// ZRAgent::CUrep: the URL-reputation event store, urep.db (database id 4).
//
// Every operation is static and opens its own short-lived connection: the
// manager's fetch of the event type "siterating", the writer of one event
// (with its CEF syslog line "SiteRating"), emptying the store when the agent
// is reset, and the link "preload.zrf" in the working directory that the
// rule compiler reads while URL reputation is enabled. No instance of the
// thread class is created, and nothing in the agent produces events.
#ifndef ZRAGENT_UREP_H
#define ZRAGENT_UREP_H

#include "SqliteDatabase.h"
#include "qvacore/Runnable.h"
#include "rpc/Events.h"

#include <wx/string.h>

#include <cstdint>
#include <mutex>

namespace ZRAgent {

class CUrep : public QvaCore::CRunnable
{
public:
    static const char* const s_Trace; // "UREP"

    CUrep() : QvaCore::CRunnable(true, -1, false) {}
    wxString GetThreadName() const override { return "CUrep"; }

    // At start-up outside test mode: registers the (inert) update notifier
    // "urep_update_engine" and takes the database name.
    static void Start();
    static void Stop() {}
    static void Restart() {}
    // Empties the store (agent reset); a database error is logged.
    static void OnDeactivate(void* caller);

    static ZRRpc::CEvents* GetUrepEvents(void* caller, int64_t lastId, int64_t from, int64_t to, int max,
                                         int& status, wxString& text);
    static ZRRpc::CSqlUrepEvents* GetEvents(void* caller, int64_t lastId, int64_t from, int64_t to, int max,
                                            int& status, wxString& text, ZRRpc::CSqlUrepEvents* list);

    // Stores one event; a failed store loses it.
    static void addEvent(const QvaCore::CRunnable* caller, const ZRRpc::CSqlUrepEvent& event);
    // Sends the event's CEF line to the configured syslog host.
    static void do_syslog(const ZRRpc::CSqlUrepEvent& event);
    static bool OpenDb(CSqliteDatabase& db, wxSQLite3JournalMode journalMode);

    // The CEF message text and severity of a risk level.
    static const char* RiskText(int riskLevel);
    static int RiskSeverity(int riskLevel);
    // The line of one event after the CEF header: "<signature>|SiteRating|
    // <severity>|" and the host identity are added by do_syslog; this is
    // the extension " request=<escaped url> msg=<text>".
    static wxString CefExtension(const ZRRpc::CSqlUrepEvent& event);

    // Keeps `workDir`/preload.zrf a symbolic link to `programDir`/preload.zrf
    // while enabled, and removes it otherwise. An entry of that name that is
    // not that link is replaced.
    static void UpdatePreloadLink(bool enabled, const wxString& workDir, const wxString& programDir);

    // Orders link updates and event stores.
    static std::mutex s_configCS;
    static wxString m_UrepDbName;
    static bool m_bWarnedOfNoDiskSpace;

protected:
    void OnRun() override;
};

} // namespace ZRAgent

#endif
