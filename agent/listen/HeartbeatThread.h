// ZRAgent::CHeartbeatThread and CActivateThread: the sessions the agent
// opens itself. The agent connects out (directly or through the proxy of
// the Settings), then acts as the TLS server and serves the ordinary
// command session that the manager drives.
#pragma once

#include "ConnectionThread.h"

#include <string>
#include <vector>

namespace ZRAgent {

// A number in 0..n-1 from the random source (the URL shuffle).
uint64_t Rng(uint64_t n);

class CHeartbeatThread : public CConnectionThread
{
public:
    CHeartbeatThread(const MapStringToString& userParams, QvaCore::CRunnable* parent);

    wxString GetThreadName() const override { return "CHeartbeatThread"; }
    bool IsHeartbeat() const override { return true; }
    // The comma-separated manager URLs (the one activation URL).
    void SetUrl(const wxString& url) { m_url = url; }

    // One connection attempt to `url`; failures add their event texts to
    // `pendingEvents` once per URL, host or text.
    bool ConnectToUrl(const wxString& url, bool& tryFurther, bool& proxyFailure, std::vector<wxString>& pendingEvents);
    // Forgets the failures reported so far (tests).
    static void ResetFailureKeys();

protected:
    // For the activation thread: `trace` is its construction trace.
    CHeartbeatThread(const MapStringToString& userParams, QvaCore::CRunnable* parent, const char* trace);

    bool ConnectToSslPeer() override;
    void OnSslHandshakeFinished(bool result) override;
    void UpdateLastSessionTimestamp() override;

    wxString m_url;

private:
    // Connects to one of the addresses of host and port; the socket or -1.
    int ConnectToHost(const wxString& host, int port, const wxString& url, std::vector<wxString>& pendingEvents,
                      bool& resolved);
    // The connect time-out: the socket time-out of the configuration.
    int ConnectTimeoutMs() const;
    bool TunnelThroughProxy(int socket, const wxString& proxy, const wxString& account, const wxString& url);

    MapStringToString m_userParams;
};

class CActivateThread : public CHeartbeatThread
{
public:
    explicit CActivateThread(const MapStringToString& params);

    wxString GetThreadName() const override { return "CActivateThread"; }
    bool IsActivation() const override { return true; }
    bool IsHeartbeat() const override { return false; }
    const wxString& GetCapturedLog() const { return m_captured; }

protected:
    void OnRun() override;
    void LogQvmCommand(const wxString& command) const override;
    void LogSessionDetails(const char* subject, const char* fingerprint) const override;
    bool ConnectToSslPeer() override;
    void OnSslHandshakeFinished(bool result) override;
    bool PerformSslHandshake(bool* tryFurther) override;

private:
    wxString m_captured;
};

} // namespace ZRAgent
