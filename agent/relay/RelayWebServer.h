// The relay's web server: nginx started through the launcher qvvp, with
// its configuration written in open or local-only mode, switched by
// reloading, and stopped or told to reopen its logs through nginx's "-s"
// signals. Programs run with argument vectors, never through a shell.
#pragma once

#include "RelayWebConfig.h"

#include <wx/string.h>

namespace ZRAgent {

// The launcher's pid file of its upload service, in the relay directory.
const char kUploadServicePidName[] = "qvvp-fastcgi.pid";

enum WebServerSignal { WebServerStop = 0, WebServerQuit = 1, WebServerReload = 2, WebServerReopen = 3 };

struct WebServerPaths
{
    wxString launcher;       // P/qvvp
    wxString program;        // P/nginx
    wxString relayDirectory; // W/relay, without a trailing separator
    wxString configuration;  // W/relay/nginx.conf
    wxString temporary;      // W/relay/nginx.tmp
};

class CRelayWebServer
{
public:
    // `config` holds the paths and addresses of the configuration text; its
    // relay port is the one the configuration is written with.
    CRelayWebServer(const WebServerPaths& paths, const WebServerConfigInputs& config) : m_paths(paths), m_config(config) {}

    void SetConfigInputs(const WebServerConfigInputs& config) { m_config = config; }
    const WebServerConfigInputs& GetConfigInputs() const { return m_config; }

    // Mode 0 open, any other local-only.
    bool WriteConfig(int mode);
    // With a live pid file and without force, enabling is tried first; the
    // server is then stopped by force and launched again. Without force the
    // configuration is written in open mode first.
    bool Start(bool force);
    bool Stop(bool force);
    bool Signal(WebServerSignal signal, wxString& output);
    bool Enable();
    bool Disable();

private:
    bool PidFileExists() const;
    // Ends the launcher's upload service once nginx was stopped: it serves
    // nginx alone.
    void StopUploadService() const;
    // Writes the configuration in `mode` and has nginx reload it; the log
    // line carries `doneCode` or, with nginx's output, `failCode`.
    bool ReloadInMode(int mode, const char* doneCode, const char* failCode);
    WebServerPaths m_paths;
    WebServerConfigInputs m_config;
};

} // namespace ZRAgent
