// Handlers of the `cmd` request types that page through the event stores:
// integrity entities (type 13) and the events of one store (type 14).
#include "AgentApp.h"
#include "CommandHandler.h"
#include "ConnectionThread.h"
#include "HandlerStatus.h"

#include "rpc/CommandRecords.h"
#include "rpc/Events.h"
#include "rpc/IntegrityRecords.h"

namespace ZRAgent {

namespace {

typedef ZRRpc::CEvents* (CAgentApp::*EventGetter)(void*, int64_t, int64_t, int64_t, int, int&, wxString&);

// The stores whose getters take (last id, from, to, count); compared
// exactly. Integrity events also take the largest entity id.
struct EventStore
{
    const char* type;
    EventGetter getter;
};
const EventStore s_Stores[] = {
    {"loginspection", &CAgentApp::GetEventsLogInspection},
    {"antimalware", &CAgentApp::GetEventsAntiMalware},
    {"antimalwarespyware", &CAgentApp::GetEventsAntiSpyware},
    {"siterating", &CAgentApp::GetEventsSiteRating},
};

} // namespace

QvaCore::XMLObject* CCommandHandler::GetEntities(CConnectionThread* session, const QvaCore::XMLObject* state,
                                                 int& status, wxString& text)
{
    const auto* request = dynamic_cast<const ZRRpc::CEntityState*>(state);
    if (request == nullptr) {
        SetNeedsData(status, text);
        return nullptr;
    }
    return wxGetApp().GetEntities(session, request->GetLastEntityId(), request->GetMaxCount(), status, text);
}

QvaCore::XMLObject* CCommandHandler::GetEvents(CConnectionThread* session, const QvaCore::XMLObject* state,
                                               int& status, wxString& text)
{
    const auto* request = dynamic_cast<const ZRRpc::CEventState*>(state);
    if (request == nullptr) {
        SetNeedsData(status, text);
        return nullptr;
    }
    CAgentApp& app = wxGetApp();
    const wxString type = request->GetEventType();
    if (type == "integrity")
        return app.GetEventsIntegrity(session, request->GetLastEventId(), request->GetMaxEntityId(),
                                      request->GetFromTime(), request->GetToTime(), request->GetMaxCount(), status,
                                      text);
    for (const EventStore& store : s_Stores)
        if (type == store.type)
            return (app.*store.getter)(session, request->GetLastEventId(), request->GetFromTime(),
                                       request->GetToTime(), request->GetMaxCount(), status, text);
    status = 400;
    text = "Type value not recognized";
    return nullptr;
}

} // namespace ZRAgent
