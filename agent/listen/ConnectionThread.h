// ZRAgent::CConnectionThread: one HTTPS session of the command interface.
// The agent is always the TLS server, also on the connections it opened
// itself (the heartbeat and activation subclasses).
//
// Life of one session:
//
//   created --start--> OnRun: ConnectToSslPeer (TLS accept)
//                        |  fails: ends
//                        v
//                      HandleCommandSession: classify once (anonymous,
//                        local, manager, own certificate from elsewhere),
//                        then one request at a time until the peer closes,
//                        a refusal ends it, or the agent stops
//                        v
//                      ended (HTTP object destroyed, parent awakened)
#pragma once

#include "CommandTable.h"

#include "qvacore/Http.h"
#include "qvacore/Runnable.h"

#include <wx/mstream.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace ZRAgent {

class CConnectionThread : public QvaCore::CRunnable
{
public:
    // `parent` is awakened when the session ends. The socket is owned.
    CConnectionThread(QvaCore::CRunnable* parent, int socket, const wxString& peerAddress);
    ~CConnectionThread() override;

    wxString GetThreadName() const override { return "CConnectionThread"; }

    // --- the protocol command table -----------------------------------
    static void AddProtocolCommand(const char* name, CommandHandlerFn handler, unsigned contentType, unsigned verb,
                                   unsigned peer, unsigned activation, bool debugOnly, bool readBody, unsigned maxMiB,
                                   bool logCommand);
    static void RemoveAllProtocolCommands();
    static void AddAgentCapabilities(uint32_t bits) { s_AgentCapabilities.fetch_or(bits); }
    static bool CheckAgentCapabilities(uint32_t bits) { return (s_AgentCapabilities.load() & bits) != 0; }
    static uint32_t GetAgentCapabilities() { return s_AgentCapabilities.load(); }

    // --- what handlers see of the session --------------------------------
    QvaCore::CHTTPServer* GetHttp() const { return m_http.get(); }
    const wxString& GetPeerAddress() const { return m_peerAddress; }
    bool IsLocal() const { return m_local; }
    bool IsManager() const { return m_manager; }
    bool IsUntrusted() const { return m_untrusted; }
    bool IsAuthorized() const { return m_authorized; }
    // Called by the handler that installs the manager's certificate in this
    // session: the session activated the agent.
    void NoteActivation() { m_activatedHere = true; }

    // The session has ended (its thread may still be returning): the
    // parent may reap it, join() waits for the rest.
    bool IsFinished() const { return m_finished.load(std::memory_order_acquire) || !isRunning(); }

    virtual bool IsActivation() const { return false; }
    virtual bool IsHeartbeat() const { return false; }

    // The session's class from its peer certificate; pure, for the
    // session start and its tests.
    enum PeerClass {
        PEER_CLASS_ANONYMOUS,
        PEER_CLASS_LOCAL,
        PEER_CLASS_OWN_REMOTE,
        PEER_CLASS_MANAGER,
        PEER_CLASS_NONE
    };
    static PeerClass ClassifyPeer(bool haveCertificate, const wxString& fingerprint, const wxString& ownFingerprint,
                                  const wxString& managerFingerprint, const wxString& peerAddress);
    static bool IsLoopbackAddress(const wxString& address);
    // The Basic authorization of a local session: the password given, or
    // false for a value that is not "Basic " and the Base64 of "user:pw".
    static bool ParseBasicAuthorization(const wxString& value, wxString& user, wxString& password);

protected:
    void OnRun() override;

    virtual void LogQvmCommand(const wxString& command) const;
    virtual void LogSessionDetails(const char* subject, const char* fingerprint) const;
    virtual void RefreshCapabilities();
    virtual bool ConnectToSslPeer();
    virtual void OnSslHandshakeFinished(bool result) { (void)result; }
    virtual bool PerformSslHandshake(bool* tryFurther);
    virtual void UpdateLastSessionTimestamp();

    bool CreateHttpObject();
    void DestroyHttpObject();
    bool AuthCommandSession();
    void AddNotifications();
    void HandleCommandSession();

    wxString m_peerAddress;
    int m_socket;

private:
    // Classifies the session from its certificate; false ends it.
    bool ClassifySession();
    // One request; false ends the session.
    bool HandleOneRequest();
    // Checks, handler and reply of a known command (body already read).
    bool RunCommand(const wxString& command, const wxString& query, const CommandInfo& info, bool post,
                    wxMemoryOutputStream& bodyBuffer, int status, wxString statusText);
    bool RespondAtOnce(int status, const char* statusText);
    bool SendReply(int status, const wxString& statusText, const char* contentType, wxOutputStream* filter,
                   wxMemoryOutputStream& replyBuffer, wxInputStream* replyStream);
    // The status of a failed verb, debug, activation or peer check, or 0.
    int CheckCommand(uint32_t flags, bool post, wxString& statusText) const;
    bool PeerAllowed(unsigned peer) const;
    void WakeParent();

    QvaCore::CRunnable* m_parent;
    std::unique_ptr<QvaCore::CHTTPServer> m_http;
    bool m_local = false;
    bool m_manager = false;
    bool m_untrusted;
    // The agent was not activated when the session started, and a request
    // of this session activated it (NoteActivation): only such a session
    // becomes trusted once the agent is activated. Other untrusted sessions,
    // those open while another session activated the agent and those with
    // the agent's own certificate from elsewhere, stay untrusted.
    bool m_unactivatedAtStart;
    bool m_activatedHere = false;
    bool m_authorized = false;
    std::atomic<bool> m_finished{false};

    static std::atomic<uint32_t> s_AgentCapabilities;
};

// The agent's version text of the HTTP identification, and the platform.
wxString AgentVersionText();
wxString AgentPlatformText();

} // namespace ZRAgent
