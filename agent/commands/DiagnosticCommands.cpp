// The diagnostic package over the command interface: `cmd` request type 10
// starts one, the URL command GetDiagnostic downloads it once.
#include "AgentApp.h"
#include "AgentHelpers.h"
#include "CommandHandler.h"
#include "ConnectionThread.h"
#include "CreateDiagnosticThread.h"
#include "HandlerStatus.h"

#include "qvacore/Http.h"
#include "qvacore/Trace.h"
#include "rpc/DiagnosticRecords.h"

namespace ZRAgent {

namespace {

const char* const kTrace = "Cmd";

struct ItemCode
{
    const char* code;
    uint32_t bit;
};
const ItemCode kItemCodes[] = {
    {"DUMP", CCreateDiagnosticThread::DUMP}, {"IDFL", CCreateDiagnosticThread::IDFL},
    {"LOGS", CCreateDiagnosticThread::LOGS}, {"PCAP", CCreateDiagnosticThread::PCAP},
    {"PROC", CCreateDiagnosticThread::PROC}, {"SAPI", CCreateDiagnosticThread::SAPI},
    {"SYSI", CCreateDiagnosticThread::SYSI}, {"DRVR", CCreateDiagnosticThread::DRVR},
};

// The item bits of a comma-separated list; unknown items are ignored.
uint32_t ItemBits(const wxString& list)
{
    wxArrayString items;
    Tokenize(items, list, ",");
    uint32_t bits = 0;
    for (const wxString& item : items)
        for (const ItemCode& c : kItemCodes)
            if (item.IsSameAs(c.code, false))
                bits |= c.bit;
    return bits;
}

} // namespace

QvaCore::XMLObject* CCommandHandler::CreateDiagnostic(const QvaCore::XMLObject* request, int& status, wxString& text)
{
    QvaCore::LogTrace(kTrace, "CreateDiagnostic()");
    QvaCore::CCreateDiagnostic args;
    if (request == nullptr || !args.CopyFrom(*request) || args.GetSizeLimit() < 0) {
        status = 400;
        text = "Size value out of range";
        return nullptr;
    }
    SetOk(status, text);
    if (!wxGetApp().CreateDiagnostic(ItemBits(args.GetItems()), static_cast<uint64_t>(args.GetSizeLimit()), status, text))
        return nullptr;
    auto* result = new QvaCore::CDiagnostic;
    result->SetToken(text);
    text.clear();
    return result;
}

bool CCommandHandler::GetDiagnostic(CConnectionThread* session, const wxString& query, wxInputStream&, int& status,
                                    wxString& statusText, wxOutputStream&, wxInputStream*& replyStream)
{
    QvaCore::LogTrace(kTrace, "GetDiagnostic()");
    delete replyStream;
    replyStream = nullptr;
    MapStringToString params;
    if (!ParseQueryString(query, params))
        return false;
    if (params.count("token") == 0) {
        status = 400;
        statusText = "token argument required";
        return true;
    }
    wxString path;
    if (!wxGetApp().GetDiagnosticResult(params["token"], status, statusText, path))
        return true;
    // The stream deletes the package once it was sent whole (the session
    // keeps it when the reply fails).
    auto* package = new CDeleteOnDestroyFileInputStream(path);
    replyStream = package;
    if (package->IsOk() && session != nullptr)
        session->GetHttp()->RemoveHTTPHeader(QvaCore::CHTTP::m_HeaderContentEncoding);
    return true;
}

} // namespace ZRAgent
