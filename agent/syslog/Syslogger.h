// ZRAgent::CSyslogger: one UDP syslog sender per event source ("pnp",
// "siterating", "integrity", "loginspection", "antimalware"), plain text or
// CEF, and the CEF helpers (header, escaping, host identity) every source
// builds its lines with.
//
// Datagram (no line end):
//
//   "<" facility*8+6 ">" "Mmm dd HH:MM:SS" " " hostname " " message
//
// the day padded with a blank instead of a zero, the month from a fixed
// English table, local time. Formats 0 (plain) and 1 (CEF) are cut to 1,023
// bytes, format 2 (CEF with host-identity labels) to 65,534; a cut never
// splits a UTF-8 character.
//
// A sender has no lock: each source serialises the use of its own sender.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace ZRAgent {

// Where senders and the CEF helpers read their settings. The default
// source is the application (its configuration thread, test mode and
// display names); tests install their own.
class CSyslogConfigSource
{
public:
    virtual ~CSyslogConfigSource() = default;
    // False when there is no configuration thread.
    virtual bool GetConfigurationTick(uint32_t& tick) const = 0;
    virtual void GetSyslogSettings(bool& enabled, wxString& host, int& port, int& facility, int& format,
                                   const wxString& source) const = 0;
    virtual void GetHostIdentity(wxString& identity, int& hostId) const = 0;
    virtual void GetTenantInfo(int& tenantId, wxString& tenantName) const = 0;
    virtual bool IsTestMode() const = 0;
    virtual wxString GetVendorDisplayName() const = 0;
    virtual wxString GetProductDisplayName() const = 0;
};

// The source in use: the one installed, else the application's.
const CSyslogConfigSource& GetSyslogConfigSource();
// Installs a source (null restores the application's); not thread-safe,
// for start-up and tests.
void SetSyslogConfigSource(const CSyslogConfigSource* source);
// The application's source (SysloggerAppSource.cpp).
const CSyslogConfigSource& GetAppSyslogConfigSource();

class CSyslogger
{
public:
    static const int s_DefaultPort = 514;
    static const int s_DefaultFacility = 16;
    static const size_t s_LimitShort = 1024;  // formats 0 and 1, NUL included
    static const size_t s_LimitLong = 65535;  // format 2, NUL included
    static const size_t s_BufferSize = 65536;
    // Datagrams held by Queue before they are sent together.
    static const size_t s_QueueDatagrams = 64;
    static const size_t s_QueueBytes = 262144;

    explicit CSyslogger(const char* sourceName);
    ~CSyslogger();
    CSyslogger(const CSyslogger&) = delete;
    CSyslogger& operator=(const CSyslogger&) = delete;

    void SetSyslogEnabled(bool enabled);
    void SetSyslogHost(const wxString& host);
    void SetSyslogPort(int port);
    void SetSyslogFacility(int facility);
    void SetSyslogFormat(int format) { m_format = format; }
    bool GetSyslogFormatCEF() const { return m_format != 0; }

    bool IsEnabled() const { return m_enabled; }
    int GetFormat() const { return m_format; }
    const wxString& GetHost() const { return m_host; }
    int GetPort() const { return m_port; }
    int GetFacility() const { return m_facility; }
    const char* GetLocalHostName() const { return m_localHostName; }
    const char* GetPriorityPrefix() const { return m_prefix; }

    // Re-reads the source's settings when the configuration tick changed.
    void UpdateConfig();
    // Resolves and connects the socket unless one is connected.
    bool Open();
    // Sends what is held, then closes the socket.
    void Close();
    // One datagram with the message (UTF-8 bytes) stamped with `when`.
    bool Send(const char* message, time_t when);
    bool Send(const wxString& message, time_t when);
    // The same datagram, held and sent with others in one call (fewer
    // system calls, and fewer wake-ups of a receiver that waits): at the
    // latest by SendQueued, or when s_QueueDatagrams or s_QueueBytes are
    // held. False when it cannot be made, or a send of held ones failed.
    bool Queue(const char* message, time_t when);
    // Sends the held datagrams; false when one of them could not be sent
    // (each failed one is given up, as Send gives it up).
    bool SendQueued();

    // --- CEF helpers ----------------------------------------------------
    // Appends "CEF:0|vendor|product|<QVA_VERSION>|"; returns the count the
    // bounded append produced (negative on a formatting error).
    static int AppendHeaderCEF(char* buffer, size_t size);
    static wxString EscapeCEFPrefix(const char* text) { return EscapeCEF(text, true); }
    static wxString EscapeCEFExtension(const char* text) { return EscapeCEF(text, false); }
    static wxString EscapeCEFPrefix(const wxString& text) { return EscapeCEF(text, true); }
    static wxString EscapeCEFExtension(const wxString& text) { return EscapeCEF(text, false); }
    // "\" "\\", LF "\n", CR "\r", then "|" "\|" (prefix) or "=" "\=".
    static wxString EscapeCEF(const char* text, bool prefix);
    static wxString EscapeCEF(const wxString& text, bool prefix);
    // Appends "cn1=<host id>" and, with format 2, the label, dvc/dvchost
    // and the tenant fields.
    static void AppendHostIdentityCEF(int format, char* buffer, size_t size);

    // --- pure helpers (tested on their own) -------------------------------
    // This host's name as kept: UTF-8 from the local 8-bit text, at most
    // 63 bytes cut on a character boundary, "localhost" when it does not
    // convert. `out` is always terminated.
    static void MakeLocalHostName(const char* raw, char (&out)[64]);
    // The host identity text without a port suffix ("h:4118" -> "h",
    // "[v6]:4118" -> "[v6]"; an unbracketed IPv6 literal stays whole).
    static wxString StripPortSuffix(const wxString& text);
    // The length of the longest prefix of text[0..length) that ends on a
    // UTF-8 character boundary, given that the whole text was cut there.
    static size_t Utf8BoundaryBefore(const char* text, size_t length);

private:
    // The datagram of `message` stamped with `when` into `buffer`
    // (s_BufferSize bytes): false on a formatting error.
    bool MakeDatagram(char* buffer, const char* message, time_t when, size_t& length) const;

    std::string m_queued;              // held datagrams, one after the other
    std::vector<size_t> m_queuedEnds;  // where each ends in m_queued
    bool m_enabled = false;
    int m_facility = -1;
    int m_format = 0;
    wxString m_host;
    int m_port = s_DefaultPort;
    uint32_t m_tickSeen = 0;
    char m_localHostName[64];
    char m_prefix[32];
    int m_prefixLength = 0;
    int m_socket = -1;
    const char* m_sourceName; // not owned
};

} // namespace ZRAgent
