// ZRAgent::CSyslogger: line frame, socket and CEF helpers.
#include "Syslogger.h"

#include "qva_version.h"

#include "qvacore/Bytes.h"
#include "qvacore/Host.h"

#include <wx/log.h>
#include <wx/strconv.h>

#include <cassert>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const CSyslogConfigSource* g_source = nullptr; // installed source, or null

// Guards the character-set conversion of the host name.
std::mutex& ConversionLock()
{
    static std::mutex lock;
    return lock;
}

// Appends with snprintf inside [0, size); returns the count snprintf gives
// (the length it wanted), or -1. The buffer stays terminated.
int AppendFormat(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int AppendFormat(char* buffer, size_t size, const char* format, ...)
{
    if (buffer == nullptr || size == 0)
        return -1;
    size_t used = strnlen(buffer, size);
    if (used >= size)
        return -1;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
    return n;
}

} // namespace

const CSyslogConfigSource& GetSyslogConfigSource()
{
    return g_source != nullptr ? *g_source : GetAppSyslogConfigSource();
}

void SetSyslogConfigSource(const CSyslogConfigSource* source)
{
    g_source = source;
}

// --- pure helpers --------------------------------------------------------

size_t CSyslogger::Utf8BoundaryBefore(const char* text, size_t length)
{
    // Walk back over continuation bytes to the lead byte of the last
    // character; keep the character only when it is complete.
    size_t i = length;
    size_t continuation = 0;
    while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80 && continuation < 3) {
        --i;
        ++continuation;
    }
    if (i == 0)
        return length; // no lead byte in reach: not UTF-8, leave it alone
    unsigned char lead = static_cast<unsigned char>(text[i - 1]);
    size_t need;
    if (lead < 0x80)
        return length; // ASCII last: whole
    else if ((lead & 0xE0) == 0xC0)
        need = 1;
    else if ((lead & 0xF0) == 0xE0)
        need = 2;
    else if ((lead & 0xF8) == 0xF0)
        need = 3;
    else
        return length; // not a lead byte: not UTF-8
    return continuation >= need ? length : i - 1;
}

void CSyslogger::MakeLocalHostName(const char* raw, char (&out)[64])
{
    std::string utf8;
    {
        std::lock_guard<std::mutex> hold(ConversionLock());
        wxString wide(raw, wxConvLibc);
        if (!wide.empty() || raw[0] == '\0')
            utf8 = QvaCore::ToUtf8(wide);
    }
    if (utf8.empty())
        utf8 = "localhost";
    size_t n = utf8.size() < 63 ? utf8.size() : 63;
    if (n < utf8.size())
        n = Utf8BoundaryBefore(utf8.data(), n);
    memcpy(out, utf8.data(), n);
    out[n] = '\0';
    out[63] = '\0';
}

wxString CSyslogger::StripPortSuffix(const wxString& text)
{
    if (text.StartsWith("[")) {
        size_t colon = text.rfind(':');
        if (colon != wxString::npos && colon > 0 && text[colon - 1] == ']')
            return text.substr(0, colon);
        return text;
    }
    size_t first = text.find(':', 1);
    if (first != wxString::npos && text.find(':', first + 1) == wxString::npos)
        return text.substr(0, first);
    return text;
}

// --- sender ---------------------------------------------------------------

CSyslogger::CSyslogger(const char* sourceName) : m_sourceName(sourceName)
{
    char raw[64];
    memset(m_prefix, 0, sizeof m_prefix);
    if (gethostname(raw, sizeof raw) != 0) {
        wxLogSysError("CSyslogger() - gethostname failed");
        strcpy(m_localHostName, "localhost");
    } else {
        raw[sizeof raw - 1] = '\0';
        MakeLocalHostName(raw, m_localHostName);
    }
    m_localHostName[sizeof m_localHostName - 1] = '\0';
    SetSyslogFacility(s_DefaultFacility);
}

CSyslogger::~CSyslogger()
{
    Close();
}

void CSyslogger::SetSyslogEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        Close();
}

void CSyslogger::SetSyslogHost(const wxString& host)
{
    if (!host.IsSameAs(m_host, false))
        Close();
    m_host = host;
}

void CSyslogger::SetSyslogPort(int port)
{
    if (port != m_port)
        Close();
    m_port = port;
}

void CSyslogger::SetSyslogFacility(int facility)
{
    if (facility == m_facility)
        return;
    m_facility = facility;
    int n = snprintf(m_prefix, sizeof m_prefix, "<%d>", facility * 8 + 6);
    m_prefixLength = (n < 0) ? 0 : (n < static_cast<int>(sizeof m_prefix) ? n : static_cast<int>(sizeof m_prefix) - 1);
}

void CSyslogger::UpdateConfig()
{
    const CSyslogConfigSource& source = GetSyslogConfigSource();
    uint32_t tick = 0;
    if (!source.GetConfigurationTick(tick) || tick == m_tickSeen)
        return;
    m_tickSeen = tick;
    bool enabled = false;
    wxString host;
    int port = 0, facility = 0, format = 0;
    source.GetSyslogSettings(enabled, host, port, facility, format,
                             m_sourceName != nullptr ? wxString(m_sourceName) : wxString());
    SetSyslogEnabled(enabled);
    m_format = format;
    if (!host.empty())
        SetSyslogHost(host);
    if (facility != 0)
        SetSyslogFacility(facility);
    if (port != 0)
        SetSyslogPort(port);
}

bool CSyslogger::Open()
{
    if (m_socket != -1)
        return true;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    char service[16];
    snprintf(service, sizeof service, "%d", m_port);
    std::string host = QvaCore::ToUtf8(m_host);
    struct addrinfo* results = nullptr;
    int rc = getaddrinfo(host.c_str(), service, &hints, &results);
    if (rc != 0) {
        const char* why = gai_strerror(rc);
        wxLogError("CSyslogger::Open() - getaddrinfo(%.128s) failed: %.128s", host.c_str(), why ? why : "");
        Close();
        return false;
    }
    for (struct addrinfo* ai = results; ai != nullptr; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd < 0) {
            wxLogSysError("CSyslogger::Open() - socket() failed.");
            continue;
        }
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            freeaddrinfo(results);
            m_socket = fd;
            return true;
        }
        wxLogSysError("CSyslogger::Open() - connect failed: %.256s", strerror(errno));
        close(fd);
    }
    freeaddrinfo(results);
    Close();
    return false;
}

void CSyslogger::Close()
{
    SendQueued();
    if (m_socket != -1) {
        close(m_socket);
        m_socket = -1;
    }
}

bool CSyslogger::Send(const wxString& message, time_t when)
{
    std::string bytes = QvaCore::ToUtf8(message);
    return Send(bytes.c_str(), when);
}

bool CSyslogger::Send(const char* message, time_t when)
{
    char buffer[s_BufferSize];
    size_t length = 0;
    if (!MakeDatagram(buffer, message, when, length))
        return false;
    if (m_socket == -1)
        return false;
    return send(m_socket, buffer, length, 0) >= 0;
}

bool CSyslogger::Queue(const char* message, time_t when)
{
    char buffer[s_BufferSize];
    size_t length = 0;
    if (!MakeDatagram(buffer, message, when, length) || m_socket == -1)
        return false;
    m_queued.append(buffer, length);
    m_queuedEnds.push_back(m_queued.size());
    if (m_queuedEnds.size() < s_QueueDatagrams && m_queued.size() < s_QueueBytes)
        return true;
    return SendQueued();
}

bool CSyslogger::SendQueued()
{
    bool sent = true;
    size_t next = 0;
    while (next < m_queuedEnds.size()) {
        struct mmsghdr messages[s_QueueDatagrams];
        struct iovec parts[s_QueueDatagrams];
        unsigned count = 0;
        for (size_t i = next; i < m_queuedEnds.size() && count < s_QueueDatagrams; ++i, ++count) {
            const size_t start = i == 0 ? 0 : m_queuedEnds[i - 1];
            parts[count].iov_base = &m_queued[start];
            parts[count].iov_len = m_queuedEnds[i] - start;
            memset(&messages[count], 0, sizeof messages[count]);
            messages[count].msg_hdr.msg_iov = &parts[count];
            messages[count].msg_hdr.msg_iovlen = 1;
        }
        int done = m_socket == -1 ? -1 : sendmmsg(m_socket, messages, count, 0);
        if (done < 0 && errno == EINTR && m_socket != -1)
            continue;
        if (done <= 0) {
            sent = false;
            done = 1; // that one is given up; the others are tried
        }
        next += static_cast<size_t>(done);
    }
    m_queued.clear();
    m_queuedEnds.clear();
    return sent;
}

bool CSyslogger::MakeDatagram(char* buffer, const char* message, time_t when, size_t& length) const
{
    assert(m_prefixLength >= 0 && m_prefixLength < static_cast<int>(sizeof m_prefix));
    const size_t limit = m_format > 1 ? s_LimitLong : s_LimitShort;
    memcpy(buffer, m_prefix, static_cast<size_t>(m_prefixLength) + 1);

    struct tm local;
    memset(&local, 0, sizeof local);
    localtime_r(&when, &local);
    char dayTime[16];
    if (strftime(dayTime, sizeof dayTime, "%d %H:%M:%S", &local) == 0)
        dayTime[0] = '\0';
    int month = local.tm_mon % 12;
    if (month < 0)
        month += 12;
    int n = AppendFormat(buffer, limit, "%s %.11s %.64s ", kMonths[month], dayTime, m_localHostName);
    if (n < 0)
        return false;
    size_t stamp = static_cast<size_t>(m_prefixLength) + static_cast<size_t>(n);
    if (stamp >= limit)
        stamp = limit - 1; // cut by the bound
    // A leading zero of the day becomes a blank; only when the stamp was
    // appended whole (the day digit is then really there).
    if (stamp == static_cast<size_t>(m_prefixLength) + static_cast<size_t>(n) && n > 5 &&
        buffer[m_prefixLength + 4] == '0')
        buffer[m_prefixLength + 4] = ' ';
    buffer[stamp] = '\0';

    length = stamp;
    if (message != nullptr) {
        size_t room = limit - 1 - length;
        size_t messageLength = strlen(message);
        size_t take = messageLength <= room ? messageLength : Utf8BoundaryBefore(message, room);
        memcpy(buffer + length, message, take);
        length += take;
        buffer[length] = '\0';
    }
    return true;
}

// --- CEF helpers ------------------------------------------------------------

int CSyslogger::AppendHeaderCEF(char* buffer, size_t size)
{
    const CSyslogConfigSource& source = GetSyslogConfigSource();
    std::string vendor = QvaCore::ToUtf8(source.GetVendorDisplayName());
    std::string product = QvaCore::ToUtf8(source.GetProductDisplayName());
    return AppendFormat(buffer, size, "CEF:0|%s|%s|" QVA_VERSION "|", vendor.c_str(), product.c_str());
}

wxString CSyslogger::EscapeCEF(const char* text, bool prefix)
{
    if (text == nullptr || text[0] == '\0')
        return wxString();
    return EscapeCEF(QvaCore::FromBytes(text, strlen(text)), prefix);
}

wxString CSyslogger::EscapeCEF(const wxString& text, bool prefix)
{
    wxString out = text;
    out.Replace("\\", "\\\\");
    out.Replace("\n", "\\n");
    out.Replace("\r", "\\r");
    if (prefix)
        out.Replace("|", "\\|");
    else
        out.Replace("=", "\\=");
    return out;
}

void CSyslogger::AppendHostIdentityCEF(int format, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    const CSyslogConfigSource& source = GetSyslogConfigSource();
    wxString identity;
    int hostId = 0;
    source.GetHostIdentity(identity, hostId);
    AppendFormat(buffer, size, "cn1=%d", hostId);
    if (format <= 1)
        return;
    AppendFormat(buffer, size, " cn1Label=Host ID");
    if (!identity.empty()) {
        if (!source.IsTestMode())
            identity = StripPortSuffix(identity);
        if (QvaCore::IsIPv4Host(identity))
            AppendFormat(buffer, size, " dvc=%s", QvaCore::ToUtf8(identity).c_str());
        else
            AppendFormat(buffer, size, " dvchost=%s", QvaCore::ToUtf8(EscapeCEFExtension(identity)).c_str());
    }
    int tenantId = 0;
    wxString tenantName;
    source.GetTenantInfo(tenantId, tenantName);
    if (!tenantName.empty())
        AppendFormat(buffer, size, " VeltraneQvTenant=%s", QvaCore::ToUtf8(EscapeCEFExtension(tenantName)).c_str());
    if (tenantId != 0)
        AppendFormat(buffer, size, " VeltraneQvTenantId=%d", tenantId);
}

} // namespace ZRAgent
