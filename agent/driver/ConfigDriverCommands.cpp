// The driver commands of the configuration thread: opening and closing the
// driver library's handle, one wrapper per driver command with its failure
// report (agent event 1001), and the two record reads.
//
// The commands run on their callers' threads (log reader, SSL certificate
// thread, traffic logger, connection threads, diagnostics, the thread
// itself). Each reads the handle once; the handle is published or withdrawn
// only on the thread (OnRun, the update loop's retry, OnExit) and by the
// destructor. A query that finds the driver closed (the version) uses a
// handle of its own and never publishes it.
#include "ConfigUpdateThread.h"

#include <cerrno>

#include "AgentApp.h"
#include "InterfaceList.h"

#include "qvi.h"

#include "qvacore/Files.h"
#include "qvacore/Trace.h"

#include <wx/fileconf.h>
#include <wx/log.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ZRAgent {

namespace {

const char* const kTrace = "Cfg";
const uint32_t kStandbyIpVariable = 60; // standbyDestIp
const int kNoConfiguration = -10017;
const uint8_t kConnTrackRecordType = 3;
const uint8_t kProtoUdp = 17;
const uint8_t kProtoTcp = 6;

bool TestMode()
{
    CAgentApp* app = RunningAgentApp();
    return app != nullptr && app->IsTestMode();
}

// Opens a handle on the device path (the dummy in test mode): 0 or the
// library's result.
int OpenHandle(const wxString& path, qvi_handle** handle)
{
    if (TestMode())
        return qvi_open_dummy(handle);
    return qvi_open(path.utf8_str(), handle);
}

// Connection-dump request header (16 bytes, zero where not listed):
//
//   offset size field
//   0      1    record type 3
//   4      2    u16 entry count: asked for; the answer's count comes back here
//   12     1    protocol: 17 UDP, 6 TCP (0 in the header query)
void PutConnTrackHeader(uint8_t* at, uint16_t count, uint8_t protocol)
{
    memset(at, 0, QVI_CONNTRACK_HEADER_BYTES);
    at[0] = kConnTrackRecordType;
    qvi_put_u16(at, 4, count);
    at[12] = protocol;
}

// True when the IPv4 address (network order) or its text is one of the
// host's own. Every interface counts, also those the interface list leaves
// out (no link address), so that the host never blacklists itself.
bool IsOwnAddress(uint32_t address, const wxString& text)
{
    QvaCore::CInterfaces list;
    if (!GetPlatformInterfaceList(list))
        return false;
    for (const QvaCore::CInterface& i : list) {
        for (const wxString& a : i.addresses) {
            struct in_addr parsed;
            if (a == text)
                return true;
            if (inet_pton(AF_INET, a.utf8_str(), &parsed) == 1 && parsed.s_addr == address)
                return true;
        }
    }
    return false;
}

} // namespace

wxString CConfigUpdateThread::DefaultDriverDevice()
{
    CAgentApp* app = RunningAgentApp();
    wxFileConfig* ini = app != nullptr ? app->GetIniConfig() : nullptr;
    wxString path;
    if (ini != nullptr && ini->Read("DriverDevice", &path) && !path.empty())
        return path;
    const char* device = qvi_default_device();
    return device != nullptr ? wxString::FromUTF8(device) : wxString();
}

// --- open and close ----------------------------------------------------------

bool CConfigUpdateThread::OpenDriver(bool report)
{
    QvaCore::LogTrace(kTrace, "OpenDriver()");
    wxString path = GetDriverFileName();
    if (path.empty())
        return true;
    if (m_driver.load() != nullptr)
        return true;
    qvi_handle* handle = nullptr;
    int rc = OpenHandle(path, &handle);
    if (rc != 0 && report)
        wxLogSysError(rc, "1000|%.128s|", path);
    m_lastDriverError.store(rc);
    if (rc == 0)
        m_driver.store(handle);
    return m_driver.load() != nullptr;
}

bool CConfigUpdateThread::ReopenDriverIfClosed()
{
    if (m_driver.load() != nullptr)
        return true;
    return OpenDriver(false);
}

bool CConfigUpdateThread::CloseDriver()
{
    m_lastDriverError.store(0);
    for (qvi_handle* retired : m_retiredDrivers)
        (void)qvi_close(retired);
    m_retiredDrivers.clear();
    qvi_handle* handle = m_driver.exchange(nullptr);
    if (handle == nullptr)
        return true;
    int rc = qvi_close(handle);
    m_lastDriverError.store(rc);
    return rc == 0;
}

void CConfigUpdateThread::NoteDriverResult(int result)
{
    if (result != ECONNRESET && result != EPIPE && result != EIO)
        return;
    if (!m_driverLost.exchange(true))
        Awaken();
}

// On the thread: a handle whose daemon went away is replaced by none, so
// that the update loop opens a new one and loads the configuration into the
// restarted driver. True when the loop must try to open one (also while
// the daemon is not back yet: the log reader asks again every 250 ms).
bool CConfigUpdateThread::RenewDriverIfLost()
{
    if (!m_driverLost.exchange(false))
        return false;
    if (qvi_handle* lost = m_driver.exchange(nullptr)) {
        QvaCore::LogTrace(kTrace, "RenewDriverIfLost() - the driver went away; opening a new handle.");
        m_retiredDrivers.push_back(lost);
        m_driverEverLost.store(true);
    }
    return true;
}

bool CConfigUpdateThread::IsDriverOpen()
{
    return qvi_driver_available(m_driver.load()) != 0;
}

bool CConfigUpdateThread::IsMachineOffline()
{
    return qvi_vm_offline(m_driver.load()) != 0;
}

int CConfigUpdateThread::getDriverAvailability()
{
    // Both rule writers exist for the thread's whole life, so what decides
    // is whether the driver is open.
    return IsDriverOpen() ? 0x3 : 0x0;
}

void CConfigUpdateThread::SetDriverTrace(const char* text)
{
    char buf[QVI_TRACE_CONFIG_BYTES] = {};
    snprintf(buf, sizeof buf, "%s", text != nullptr ? text : "");
    (void)qvi_set_trace_config(m_driver.load(), buf);
}

bool CConfigUpdateThread::ShowErrors(const char* command, int result)
{
    if (result == 0)
        return true;
    NoteDriverResult(result);
    wxLogError("1001|%.64s|%d (%.128s)", command, result, QvaCore::ErrnoToString(result));
    return false;
}

// --- variables, tables, standby address ----------------------------------------

bool CConfigUpdateThread::SetDriverVariable(uint32_t id, uint32_t value)
{
    return qvi_set_var(m_driver.load(), id, value) == 0;
}

bool CConfigUpdateThread::SetTableEntry(qvi_table_entry& entry)
{
    return qvi_set_table(m_driver.load(), &entry) == 0;
}

bool CConfigUpdateThread::SetStandbyIp(const sockaddr_storage& address)
{
    uint32_t value = 0;
    if (address.ss_family == AF_INET) {
        value = reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr;
    } else if (address.ss_family == AF_INET6 &&
               IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)) {
        memcpy(&value, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr[12], sizeof value);
    } else {
        wxLogWarning("Setting StandbyIp with %d (non AF_INET)", static_cast<int>(address.ss_family));
        return false;
    }
    return SetDriverVariable(kStandbyIpVariable, value);
}

// --- blacklist -------------------------------------------------------------------

bool CConfigUpdateThread::BlacklistIp(uint32_t address, const wxString& addressText, uint32_t seconds,
                                      bool& refused)
{
    refused = true;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address);
    if (bytes[0] == 127)
        return false;
    if (IsOwnAddress(address, addressText))
        return false;
    // A spoofed source must not cut the agent off from its manager,
    // relays and proxies.
    if (IsAgentPeerAddress(address))
        return false;
    refused = false;
    qvi_blacklist_addr request;
    memset(&request, 0, sizeof request);
    request.op = 0; // add, IPv4
    request.addr_len = 4;
    // A lifetime beyond the 32-bit millisecond field is held at its largest.
    request.lifetime_ms = seconds > UINT32_MAX / 1000u ? UINT32_MAX : seconds * 1000u;
    memcpy(request.addr, &address, sizeof address);
    return ShowErrors("BLACKLIST_ADD", qvi_add_blacklist(m_driver.load(), &request));
}

bool CConfigUpdateThread::BlacklistClear(int addressType, bool report)
{
    qvi_blacklist_addr request;
    memset(&request, 0, sizeof request);
    request.op = static_cast<uint8_t>(addressType * 2 + 1); // remove
    request.addr_len = addressType == 0 ? 4 : addressType == 1 ? 16 : 0;
    int rc = qvi_add_blacklist(m_driver.load(), &request);
    return report ? ShowErrors("BLACKLIST_CLEAR", rc) : true;
}

// --- queries ---------------------------------------------------------------------

bool CConfigUpdateThread::getDriverVersion(int16_t& major, int16_t& minor, int16_t& patch, int16_t& build)
{
    major = minor = patch = build = 0;
    qvi_handle* handle = m_driver.load();
    qvi_handle* local = nullptr;
    if (handle == nullptr) {
        wxString path = GetDriverFileName();
        if (path.empty() || OpenHandle(path, &local) != 0)
            return false;
        handle = local;
    }
    qvi_version version;
    memset(&version, 0, sizeof version);
    bool ok = ShowErrors("GET_VERSION", qvi_get_version(handle, &version));
    if (ok) {
        int v[4] = {0, 0, 0, 0};
        if (sscanf(version.text, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]) == 4) {
            major = static_cast<int16_t>(v[0]);
            minor = static_cast<int16_t>(v[1]);
            patch = static_cast<int16_t>(v[2]);
            build = static_cast<int16_t>(v[3]);
        } else {
            QvaCore::LogTrace(kTrace, "Unable to parse the version string returned from the running driver ('%.64s')",
                              version.text);
            ok = false;
        }
    }
    if (local != nullptr)
        qvi_close(local);
    return ok;
}

bool CConfigUpdateThread::getDriverVariables(qvi_filter_variable* variables, size_t count)
{
    qvi_handle* handle = m_driver.load();
    if (!qvi_driver_available(handle) || count == 0)
        return false;
    for (size_t i = 0; i < count; i++)
        if (!ShowErrors("GET_VARIABLE", qvi_get_varv(handle, &variables[i])))
            return false;
    return true;
}

bool CConfigUpdateThread::getDriverStatistics(void* buffer, uint32_t size)
{
    qvi_handle* handle = m_driver.load();
    // The first 128 bytes of the buffer are the request.
    if (!qvi_driver_available(handle) || buffer == nullptr || size < QVI_STATS_REQUEST_BYTES)
        return false;
    return ShowErrors("GET_STATS", qvi_get_stats(handle, buffer, size));
}

bool CConfigUpdateThread::getDriverConnTrack(void*& dump)
{
    dump = nullptr;
    qvi_handle* handle = m_driver.load();
    if (!qvi_driver_available(handle))
        return false;
    uint8_t header[QVI_CONNTRACK_HEADER_BYTES];
    PutConnTrackHeader(header, 0, 0);
    if (!ShowErrors("GET_CONN_TRACK", qvi_get_conntrack(handle, header, sizeof header, nullptr)))
        return false;
    uint16_t total = qvi_get_u16(header, 4);
    if (total == 0)
        return false;
    size_t size = static_cast<size_t>(total) * QVI_CONNTRACK_ENTRY_BYTES + 2 * QVI_CONNTRACK_HEADER_BYTES;
    uint8_t* buf = static_cast<uint8_t*>(calloc(1, size));
    if (buf == nullptr)
        return false;

    PutConnTrackHeader(buf, total, kProtoUdp);
    uint32_t len = static_cast<uint32_t>(total * QVI_CONNTRACK_ENTRY_BYTES + QVI_CONNTRACK_HEADER_BYTES);
    if (!ShowErrors("GET_CONN_TRACK", qvi_get_conntrack(handle, buf, len, nullptr))) {
        free(buf);
        return false;
    }
    // The driver's UDP count is not trusted beyond what was asked for: the
    // TCP part is placed behind the UDP entries.
    uint16_t udp = qvi_get_u16(buf, 4);
    if (udp > total)
        udp = total;
    uint16_t tcp = static_cast<uint16_t>(total - udp);
    if (tcp == 0) {
        free(buf);
        return false;
    }
    uint8_t* tcpAt = buf + QVI_CONNTRACK_HEADER_BYTES + static_cast<size_t>(udp) * QVI_CONNTRACK_ENTRY_BYTES;
    PutConnTrackHeader(tcpAt, tcp, kProtoTcp);
    len = static_cast<uint32_t>(tcp * QVI_CONNTRACK_ENTRY_BYTES + QVI_CONNTRACK_HEADER_BYTES);
    if (!ShowErrors("GET_CONN_TRACK", qvi_get_conntrack(handle, tcpAt, len, nullptr))) {
        free(buf);
        return false;
    }
    dump = buf;
    return true;
}

bool CConfigUpdateThread::getDriverConnStates(void* states)
{
    qvi_handle* handle = m_driver.load();
    if (!qvi_driver_available(handle) || states == nullptr)
        return false;
    return ShowErrors("GET_CONN_STATES", qvi_get_conn_states(handle, states));
}

bool CConfigUpdateThread::getDriverBlacklist(void*& list)
{
    list = nullptr;
    qvi_handle* handle = m_driver.load();
    if (!qvi_driver_available(handle))
        return false;
    uint8_t header[QVI_BLACKLIST_HEADER_BYTES] = {};
    if (!ShowErrors("GET_BLACKLIST", qvi_get_blacklist(handle, header)))
        return false;
    size_t size = QVI_BLACKLIST_HEADER_BYTES + static_cast<size_t>(qvi_get_u32(header, QVI_BLACKLIST_OFF_TOTAL));
    uint8_t* buf = static_cast<uint8_t*>(calloc(1, size));
    if (buf == nullptr)
        return false;
    memcpy(buf, header, sizeof header);
    if (!ShowErrors("GET_BLACKLIST", qvi_get_blacklist(handle, buf))) {
        free(buf);
        return false;
    }
    list = buf;
    return true;
}

// --- other commands ------------------------------------------------------------------

bool CConfigUpdateThread::FlushDriverLogs()
{
    qvi_handle* handle = m_driver.load();
    if (handle == nullptr)
        return true;
    return ShowErrors("FLUSH_LOGS", qvi_flush_logs(handle));
}

bool CConfigUpdateThread::ClearDriverConfiguration()
{
    int rc = qvi_clear_config(m_driver.load());
    // A driver without a loaded configuration has nothing to clear.
    if (rc == kNoConfiguration)
        rc = 0;
    return ShowErrors("CLR_CONFIG", rc);
}

bool CConfigUpdateThread::SetTimeZone(int32_t seconds)
{
    return ShowErrors("SET_TIMEZONE", qvi_set_tz(m_driver.load(), seconds));
}

bool CConfigUpdateThread::SSLResponse(const void* response, uint32_t length)
{
    return ShowErrors("SSL_RESPONSE", qvi_ssl_response(m_driver.load(), response, length));
}

// --- record reads -----------------------------------------------------------------------

void CConfigUpdateThread::interruptLogReader()
{
    m_logReadCancelled.store(true);
    qvi_handle* handle = m_driver.load();
    if (handle != nullptr)
        (void)qvi_cancel_log(handle);
}

void CConfigUpdateThread::interruptSSLRequestReader()
{
    if (qvi_handle* handle = m_driver.load())
        (void)qvi_cancel_ssl_read(handle);
}

bool CConfigUpdateThread::GetDriverSSLRequest(qvi_ssl_request& header, const uint8_t*& data, uint32_t& length)
{
    QvaCore::LogTrace(kTrace, "GetDriverSSLRequest()");
    qvi_handle* handle = m_driver.load();
    if (handle == nullptr)
        return false;
    int rc = qvi_get_ssl_request(handle, &header, &data, &length);
    if (rc == 0)
        return true;
    if (rc == ECANCELED)
        return false; // asked to stop: no lost daemon
    NoteDriverResult(rc);
    if (m_lastDriverError.exchange(rc) != rc)
        wxLogSysError(rc, "GetDriverSSLRequest()");
    return false;
}

bool CConfigUpdateThread::GetDriverLog(qvi_log_entry& header, const uint8_t*& data, uint32_t& length)
{
    QvaCore::LogTrace(kTrace, "GetDriverLog()");
    if (m_logReadCancelled.load())
        return false;
    qvi_handle* handle = m_driver.load();
    if (handle == nullptr) {
        // A handle given up for a daemon that went away: the thread tries
        // again to open one.
        if (m_driverEverLost.load() && !m_driverLost.exchange(true))
            Awaken();
        return false;
    }
    int rc = qvi_get_log(handle, &header, &data, &length);
    if (rc == 0)
        return true;
    // A read ended by interruptLogReader is neither an error nor a lost
    // driver.
    if (rc == ECANCELED || m_logReadCancelled.load())
        return false;
    NoteDriverResult(rc);
    if (m_lastDriverError.exchange(rc) != rc)
        wxLogSysError(rc, "GetDriverLog()");
    return false;
}

} // namespace ZRAgent
