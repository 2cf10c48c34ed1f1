// CActivateThread: the agent-initiated activation, one session with the
// activation URL whose messages become the ActivateAgent reply.
#include "HeartbeatThread.h"

#include "AgentApp.h"
#include "LogGrabber.h"

#include "qvacore/Trace.h"

namespace ZRAgent {

CActivateThread::CActivateThread(const MapStringToString& params)
    : CHeartbeatThread(params, nullptr, "CActivateThread()")
{}

void CActivateThread::OnRun()
{
    CLogGrabber grabber(m_captured, false, false);
    CHeartbeatThread::OnRun();
    if (!RunningAgentApp()->GetSslIsUsingBootstrapCertificate())
        wxLogMessage("%.1024s", "Command session completed.");
    else
        wxLogMessage("%.1024s",
                     "Error: activation was not successful. The manager may not be configured to allow "
                     "agent-initiated activation, or the manager may not be configured to allow re-activation of "
                     "existing hosts. Check the manager's System Events for more information.");
}

void CActivateThread::LogQvmCommand(const wxString& command) const
{
    wxLogMessage("Received a '%.128s' command from the manager.", command);
}

void CActivateThread::LogSessionDetails(const char* /*subject*/, const char* /*fingerprint*/) const
{
    const SSL_CIPHER* cipher = GetHttp() != nullptr ? GetHttp()->GetCipher() : nullptr;
    wxLogMessage("Connected with %.128s to peer at %.64s", cipher != nullptr ? SSL_CIPHER_get_name(cipher) : "",
                 GetPeerAddress());
}

bool CActivateThread::ConnectToSslPeer()
{
    wxLogMessage("%.1024s", "Attempting to connect to " + m_url);
    return CHeartbeatThread::ConnectToSslPeer();
}

void CActivateThread::OnSslHandshakeFinished(bool result)
{
    if (result)
        wxLogMessage("%.1024s", "SSL handshake completed successfully - initiating command session.");
    CHeartbeatThread::OnSslHandshakeFinished(result);
}

bool CActivateThread::PerformSslHandshake(bool* tryFurther)
{
    wxLogMessage("%.1024s", "Connected successfully - attempting SSL handshake.");
    return CHeartbeatThread::PerformSslHandshake(tryFurther);
}

} // namespace ZRAgent
