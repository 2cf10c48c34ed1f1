// CAgentControlApp's run: the one selected command sent to the agent's
// command interface, its answer copied or decoded, and the exit status.
//   0     the agent answered 2xx (item errors inside the answer included)
//   code  the agent answered another HTTP status (the system keeps 8 bits)
//   1     no TLS set-up, no connection after the retries, a failure after
//         the connection was made, or an exec script that cannot be read
#include "AgentControlApp.h"

#include "qvacore/Http.h"
#include "qvacore/Text.h"
#include "rpc/CommandRecords.h"
#include "rpc/DiagnosticRecords.h"
#include "rpc/QuarantineRecords.h"

#include <wx/buffer.h>
#include <wx/filename.h>
#include <wx/mstream.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

const int kRetryPauseMs = 1000;
// The cmd request type that restores a quarantined file.
const int kRestoreQuarantinedFile = 21;
// Sizes and items of the diagnostic package the tool asks for: all but the
// log files and the packet capture.
const int64_t kDiagnosticSizeLimit = 268435456;
const char* const kDiagnosticItems = "DUMP,IDFL,PROC,SAPI,SYSI,DRVR";

void Print(FILE* stream, const wxString& text)
{
    fputs(text.mb_str(wxConvWhateverWorks), stream);
}

void PrintNoAgent()
{
    Print(stderr, _("Unable to connect to the agent on the local machine.\n"));
}

bool IsSuccess(int status)
{
    return status >= 200 && status <= 299;
}

void AddRequest(ZRRpc::CMessageRequest& envelope, int type, std::unique_ptr<QvaCore::XMLObject> payload)
{
    std::unique_ptr<ZRRpc::CRequest> request(new ZRRpc::CRequest);
    request->SetCommandType(type);
    if (payload)
        request->AddChild(std::move(payload));
    envelope.Add(std::move(request));
}

std::string Bytes(const wxMemoryOutputStream& stream)
{
    const wxStreamBuffer* buffer = stream.GetOutputStreamBuffer();
    return std::string(static_cast<const char*>(buffer->GetBufferStart()), buffer->GetIntPosition());
}

} // namespace

int CAgentControlApp::OnRun()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    // A peer that closes while TLS writes to it fails the write instead of
    // ending the tool.
    signal(SIGPIPE, SIG_IGN);
    if (!ConnectToAgent()) {
        PrintNoAgent();
        return 1;
    }
    wxString url = m_agentURL;
    int copy = dup(STDOUT_FILENO);
    FILE* file = copy >= 0 ? fdopen(copy, "wb") : nullptr;
    if (file == nullptr) {
        if (copy >= 0)
            close(copy);
        return 1;
    }
    int failed = 0;
    {
        wxFFileOutputStream stream(file);
        wxBufferedOutputStream out(stream);
        if (!m_exec)
            Print(stdout, _("Sending the command to the agent on the local machine...\n"));
        if (!m_password.empty()) {
            std::string account = std::string("qva_control:") + m_password.utf8_str().data();
            wxString value = "Basic " + QvaCore::toBase64String(account);
            m_client->AddHTTPHeader(QvaCore::CHTTP::m_HeaderAuthorization, value);
            QvaCore::Scrub(account);
            QvaCore::Scrub(value);
        }
        failed = SendCommand(url, out);
        out.Sync();
    }
    if (failed != 0)
        return 1;
    if (m_client->IsConnected())
        fputc('\n', stdout);
    const int status = m_client->GetStatus();
    if (!IsSuccess(status)) {
        Print(stdout, m_client->GetStatusText() + "\n");
        return status;
    }
    const wxString success = SuccessText();
    if (!success.empty())
        Print(stdout, success + "\n");
    return 0;
}

int CAgentControlApp::SendCommand(wxString& url, wxOutputStream& out)
{
    using R = ZRRpc::CRequest;
    if (m_bundle)
        return SendCmd(url, R::CreateUpdateBundle, nullptr, true, true, out);
    if (m_buildBaseline)
        return SendCmd(url, R::RebuildBaseline, nullptr, false, false, out);
    if (m_scanForChanges) {
        std::unique_ptr<ZRRpc::CScanForChanges> scan(new ZRRpc::CScanForChanges);
        scan->SetRuleIds(wxString()); // all rules
        return SendCmd(url, R::ScanForChanges, std::move(scan), false, false, out);
    }
    if (m_diag) {
        std::unique_ptr<QvaCore::CCreateDiagnostic> diag(new QvaCore::CCreateDiagnostic);
        diag->SetSizeLimit(kDiagnosticSizeLimit);
        diag->SetItems(kDiagnosticItems);
        return SendCmd(url, R::CreateDiagnostic, std::move(diag), true, true, out);
    }
    if (m_exec)
        return SendScript(url, out);
    if (m_restoreOrHarden) {
        ZRRpc::CMessageRequest request;
        if (m_restoreOrHardenName == "restore") {
            std::unique_ptr<ZRRpc::CAmQuarantinedFileRestoreRequest> restore(
                new ZRRpc::CAmQuarantinedFileRestoreRequest);
            restore->SetFile(m_restoreOrHardenArgument);
            AddRequest(request, kRestoreQuarantinedFile, std::move(restore));
        } else {
            std::unique_ptr<ZRRpc::CHardenAgent> harden(new ZRRpc::CHardenAgent);
            harden->SetHarden(m_restoreOrHardenArgument == "1");
            AddRequest(request, R::HardenAgent, std::move(harden));
        }
        return PostCmd(url, request);
    }
    if (m_reset)
        return SendGet(url + "ResetAgent", true, out);
    if (m_activate) {
        AddUserDataHeaders();
        // The host is encoded so that it stays one query value.
        return SendGet(url + "ActivateAgent?host=" + QvaCore::URLEncode(m_managerHost) +
                           wxString::Format("&port=%d", m_managerPort),
                       true, out);
    }
    if (m_heartbeat) {
        AddUserDataHeaders();
        return SendGet(url + "HeartbeatNow", true, out);
    }
    const wxString query = m_proxy ? "qvm_proxy=" + QvaCore::URLEncode(m_proxyURL)
                             : "qvm_proxy_account=" + QvaCore::URLEncode(m_proxyAccountText);
    return SendGet(url + "AssignQvmProxy?" + query, true, out);
}

int CAgentControlApp::SendCmd(wxString& url, int type, std::unique_ptr<QvaCore::XMLObject> payload, bool decode,
                              bool retry, wxOutputStream& out)
{
    ZRRpc::CMessageRequest request;
    AddRequest(request, type, std::move(payload));
    return PostEnvelope(url, request, retry, decode ? nullptr : &out, true);
}

int CAgentControlApp::PostCmd(wxString& url, ZRRpc::CMessageRequest& request)
{
    return PostEnvelope(url, request, true, nullptr, false);
}

int CAgentControlApp::PostEnvelope(wxString& url, const ZRRpc::CMessageRequest& request, bool retry,
                                   wxOutputStream* raw, bool messages)
{
    const std::string body = request.ToXMLBytes();
    url += "cmd";
    wxMemoryOutputStream answer;
    wxOutputStream& target = raw != nullptr ? *raw : answer;
    int result = WithRetries(retry, [&] {
        wxMemoryInputStream in(body.data(), body.size());
        return m_client->Post(url, in, target, true);
    });
    if (result == 0 && raw == nullptr && IsSuccess(m_client->GetStatus()))
        DecodeResponses(Bytes(answer), messages);
    return result;
}

int CAgentControlApp::SendScript(wxString& url, wxOutputStream& out)
{
    std::string script;
    if (!ReadWholeFile(m_scriptPath, script)) {
        Print(stderr, _("Unable to open or read from the specified script file.\n"));
        return 1;
    }
    wxString query;
    for (const auto& keyword : m_keywords)
        query += (query.empty() ? "?" : "&") + QvaCore::URLEncode(wxString::FromUTF8(keyword.first.c_str())) + "=" +
                 QvaCore::URLEncode(keyword.second);
    url += "ExecuteScript" + query;
    return WithRetries(false, [&] {
        wxMemoryInputStream in(script.data(), script.size());
        return m_client->Post(url, in, out, true);
    });
}

int CAgentControlApp::SendGet(const wxString& url, bool retry, wxOutputStream& out)
{
    return WithRetries(retry, [&] { return m_client->Get(url, out, true); });
}

void CAgentControlApp::AddUserDataHeaders()
{
    for (const auto& keyword : m_keywords)
        m_client->AddHTTPHeader(wxString(QvaCore::CHTTP::m_HeaderQvaUserdataPrefix) +
                                    wxString::FromUTF8(keyword.first.c_str()),
                                keyword.second);
}

int CAgentControlApp::WithRetries(bool retry, const std::function<bool()>& attempt)
{
    long left = retry ? m_retries : 0;
    for (;;) {
        if (attempt())
            return 0;
        if (m_client->IsConnected())
            return 1;
        if (left <= 0) {
            PrintNoAgent();
            return 1;
        }
        wxMilliSleep(kRetryPauseMs);
        --left;
    }
}

void CAgentControlApp::DecodeResponses(const std::string& answer, bool messages) const
{
    ZRRpc::CMessageResponse envelope;
    const bool parsed = envelope.FromXMLBytes(answer);
    const std::vector<ZRRpc::CResponse*> responses = envelope.GetResponses();
    if (!parsed || responses.size() != 1)
        Print(stderr, _("Error decoding the response from agent.\n"));
    const wxString folder = wxFileName(m_credentialsPath).GetPathWithSep();
    for (const ZRRpc::CResponse* response : responses) {
        if (response->GetStatusCode() != 0) {
            // Not translated: the agent's own status text.
            fprintf(stderr, "Error %d: %s\n", response->GetStatusCode(),
                    (const char*)response->GetStatusText().mb_str(wxConvWhateverWorks));
            continue;
        }
        if (!messages)
            continue;
        QvaCore::CDiagnostic diagnostic;
        const QvaCore::XMLObject* data = response->GetResponseData();
        if (response->GetCommandType() == ZRRpc::CRequest::CreateUpdateBundle) {
            Print(stdout, wxString::Format(_("An update bundle was generated. Check\n%s for a file named:\n\t%s.zip\n"
                                             "Move the bundle to the installation directory of another Qorvane "
                                             "Relay and it will update from it.\n"),
                                           folder + "relay", response->GetStatusText()));
        } else if (response->GetCommandType() == ZRRpc::CRequest::CreateDiagnostic && data != nullptr &&
                   diagnostic.CopyFrom(*data)) {
            Print(stdout, wxString::Format(_("A diagnostic package is being generated. Wait a few minutes and then "
                                             "check\n%s for a file named:\n\t%s.zip\nYou should delete the zip file "
                                             "once you're done with it.\n"),
                                           folder + "diag", diagnostic.GetToken()));
        } else {
            Print(stderr, _("Unexpected response type received from agent.\n"));
        }
    }
}

wxString CAgentControlApp::SuccessText() const
{
    if (m_reset)
        return _("Agent reset successfully.");
    if (m_scanForChanges)
        return _("'Scan for changes' process started.");
    if (m_buildBaseline)
        return _("'Build Baseline' process started.");
    if (m_restoreOrHarden)
        return m_restoreOrHardenName == "restore" ? _("Restore quarantined file successfully.")
                                                   : _("Config harden agent option successfully.");
    return wxString();
}
