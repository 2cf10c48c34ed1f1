// CHTTP: the connection under the server and the client: socket and TLS
// I/O with the idle limit and the stop check, the request header block and
// the request body.
#include "qvacore/Http.h"

#include "qvacore/HttpParse.h"
#include "qvacore/Runnable.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QvaCore {

const char* const CHTTP::m_HeaderUserAgent = "User-Agent";
const char* const CHTTP::m_HeaderContentLength = "Content-Length";
const char* const CHTTP::m_HeaderContentType = "Content-Type";
const char* const CHTTP::m_HeaderAuthorization = "Authorization";
const char* const CHTTP::m_HeaderQvaUserdataPrefix = "X-QVA-UserData-";
const char* const CHTTP::m_HeaderContentEncoding = "Content-Encoding";

namespace {

// A wait is cut into slices so that a stop request that raced the
// interrupting signal is still seen soon.
const int kWaitSliceMs = 250;
const size_t kReadChunk = 16384;

bool SameName(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

CHTTP::CHTTP(SSL_CTX* context) : m_context(context) {}

CHTTP::~CHTTP()
{
    Disconnect();
}

void CHTTP::SetSocketTimeout(int seconds)
{
    m_timeoutMs = (seconds > 0 ? seconds : kDefaultSocketTimeoutSeconds) * 1000;
}

bool CHTTP::ShouldStop() const
{
    return CRunnable::IsTerminateFlagSet() || (m_stopCheck && m_stopCheck());
}

bool CHTTP::AttachSocket(int socket)
{
    Disconnect();
    if (socket < 0)
        return false;
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
        m_lastError = wxString::Format("fcntl: %s", strerror(errno));
        return false;
    }
    int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // not for a local-domain socket
    m_socket = socket;
    m_in.clear();
    m_inPos = 0;
    m_closeAfterReply = false;
    return true;
}

void CHTTP::Disconnect()
{
    if (m_ssl != nullptr) {
        SSL_shutdown(m_ssl); // best effort, the socket is non-blocking
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_peerCert != nullptr) {
        X509_free(m_peerCert);
        m_peerCert = nullptr;
    }
    if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
}

int CHTTP::Detach()
{
    int socket = m_socket;
    m_socket = -1;
    return socket;
}

bool CHTTP::WaitReady(short events)
{
    int idle = 0;
    for (;;) {
        if (ShouldStop()) {
            m_lastError = "stopped";
            return false;
        }
        pollfd p = {m_socket, events, 0};
        int slice = m_timeoutMs - idle < kWaitSliceMs ? m_timeoutMs - idle : kWaitSliceMs;
        int r = poll(&p, 1, slice);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR) {
            m_lastError = wxString::Format("poll: %s", strerror(errno));
            return false;
        }
        if (r == 0) {
            idle += slice;
            if (idle >= m_timeoutMs) {
                m_lastError = "time-out";
                return false;
            }
        }
    }
}

bool CHTTP::StartTls(X509* ownCert, EVP_PKEY* key, X509* verifyCert, bool* tryFurther)
{
    if (m_socket < 0 || m_context == nullptr || m_ssl != nullptr)
        return false;
    m_ssl = SSL_new(m_context);
    if (m_ssl == nullptr || SSL_use_certificate(m_ssl, ownCert) != 1 || SSL_use_PrivateKey(m_ssl, key) != 1 ||
        SSL_set_fd(m_ssl, m_socket) != 1) {
        m_lastError = "TLS set-up failed";
        ERR_clear_error();
        return false;
    }
    if (verifyCert != nullptr)
        SSL_add_client_CA(m_ssl, verifyCert);
    SSL_set_accept_state(m_ssl);
    return Handshake(tryFurther);
}

bool CHTTP::StartClientTls()
{
    if (m_socket < 0 || m_context == nullptr || m_ssl != nullptr)
        return false;
    m_ssl = SSL_new(m_context);
    if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_socket) != 1) {
        m_lastError = "TLS set-up failed";
        ERR_clear_error();
        return false;
    }
    SSL_set_connect_state(m_ssl);
    return Handshake(nullptr);
}

bool CHTTP::Handshake(bool* tryFurther)
{
    for (;;) {
        ERR_clear_error();
        int r = SSL_do_handshake(m_ssl);
        if (r == 1)
            break;
        int e = SSL_get_error(m_ssl, r);
        bool waited = false;
        if (e == SSL_ERROR_WANT_READ)
            waited = WaitReady(POLLIN);
        else if (e == SSL_ERROR_WANT_WRITE)
            waited = WaitReady(POLLOUT);
        if (!waited) {
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                char text[256];
                ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
                m_lastError = wxString::Format("TLS handshake: %s", text);
            }
            if (tryFurther != nullptr && ShouldStop())
                *tryFurther = false;
            ERR_clear_error();
            return false;
        }
    }
    m_peerCert = SSL_get1_peer_certificate(m_ssl);
    return true;
}

const SSL_CIPHER* CHTTP::GetCipher() const
{
    return m_ssl != nullptr ? SSL_get_current_cipher(m_ssl) : nullptr;
}

long CHTTP::ReadSome(void* buffer, size_t size)
{
    for (;;) {
        if (m_ssl == nullptr) {
            ssize_t n = recv(m_socket, buffer, size, 0);
            if (n >= 0)
                return static_cast<long>(n);
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                m_lastError = wxString::Format("recv: %s", strerror(errno));
                return -1;
            }
            if (!WaitReady(POLLIN))
                return -1;
            continue;
        }
        size_t got = 0;
        ERR_clear_error();
        int r = SSL_read_ex(m_ssl, buffer, size, &got);
        if (r == 1)
            return static_cast<long>(got);
        int e = SSL_get_error(m_ssl, r);
        if (e == SSL_ERROR_ZERO_RETURN)
            return 0;
        bool waited = false;
        if (e == SSL_ERROR_WANT_READ)
            waited = WaitReady(POLLIN);
        else if (e == SSL_ERROR_WANT_WRITE)
            waited = WaitReady(POLLOUT);
        else
            m_lastError = "peer closed";
        if (!waited) {
            ERR_clear_error();
            return -1;
        }
    }
}

bool CHTTP::SendAll(const char* data, size_t size)
{
    while (size > 0) {
        size_t sent = 0;
        if (m_ssl == nullptr) {
            ssize_t n = send(m_socket, data, size, MSG_NOSIGNAL);
            if (n > 0) {
                sent = static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                m_lastError = wxString::Format("send: %s", strerror(errno));
                return false;
            } else if (!WaitReady(POLLOUT)) {
                return false;
            }
        } else {
            ERR_clear_error();
            int r = SSL_write_ex(m_ssl, data, size, &sent);
            if (r != 1) {
                int e = SSL_get_error(m_ssl, r);
                bool waited = false;
                if (e == SSL_ERROR_WANT_READ)
                    waited = WaitReady(POLLIN);
                else if (e == SSL_ERROR_WANT_WRITE)
                    waited = WaitReady(POLLOUT);
                if (!waited) {
                    m_lastError = "TLS write failed";
                    ERR_clear_error();
                    return false;
                }
                sent = 0;
            }
        }
        data += sent;
        size -= sent;
    }
    return true;
}

bool CHTTP::FillBuffer()
{
    if (m_inPos > 0 && m_inPos == m_in.size()) {
        m_in.clear();
        m_inPos = 0;
    }
    char chunk[kReadChunk];
    long n = ReadSome(chunk, m_fillSize < sizeof chunk ? m_fillSize : sizeof chunk);
    if (n <= 0) {
        if (n == 0)
            m_lastError = "peer closed";
        return false;
    }
    m_in.append(chunk, static_cast<size_t>(n));
    return true;
}

bool CHTTP::ReadLine(std::string& line, size_t limit)
{
    for (;;) {
        size_t lf = m_in.find('\n', m_inPos);
        if (lf != std::string::npos) {
            if (lf == m_inPos || m_in[lf - 1] != '\r' || lf - m_inPos - 1 > limit) {
                m_lastError = "malformed line";
                return false;
            }
            line.assign(m_in, m_inPos, lf - 1 - m_inPos);
            m_inPos = lf + 1;
            return true;
        }
        if (m_in.size() - m_inPos > limit + 1) {
            m_lastError = "line too long";
            return false;
        }
        if (!FillBuffer())
            return false;
    }
}

bool CHTTP::ReadHeaders()
{
    m_received.clear();
    m_bodyRemaining = 0;
    m_expectContinue = false;
    size_t total = 0;
    bool haveLength = false;
    for (;;) {
        std::string line;
        if (!ReadLine(line, kHttpMaxHeaderBlock - total))
            return false;
        total += line.size() + 2;
        if (line.empty())
            break;
        std::string name, value;
        if (!ParseHeaderLine(line, name, value) || m_received.size() >= kHttpMaxHeaderCount) {
            m_lastError = "malformed header";
            return false;
        }
        if (SameName(name, "Transfer-Encoding")) {
            m_lastError = "Transfer-Encoding refused";
            return false;
        }
        if (SameName(name, m_HeaderContentLength)) {
            uint64_t length = 0;
            // An unparsable value is the caller's to judge; two that differ
            // leave the body's end unknown.
            bool parsed = ParseContentLength(value, length);
            if (haveLength && (!parsed || length != m_bodyRemaining)) {
                m_lastError = "conflicting Content-Length";
                return false;
            }
            haveLength = parsed;
            if (parsed)
                m_bodyRemaining = length;
        }
        if (SameName(name, "Connection") && strcasecmp(value.c_str(), "close") == 0)
            m_closeAfterReply = true;
        if (SameName(name, "Expect") && strcasecmp(value.c_str(), "100-continue") == 0)
            m_expectContinue = true;
        m_received.emplace_back(name, value);
    }
    return true;
}

bool CHTTP::GetReceivedHeader(const wxString& name, wxString& value) const
{
    const std::string wanted = name.ToStdString();
    for (const auto& h : m_received)
        if (SameName(h.first, wanted.c_str())) {
            value = wxString::FromUTF8(h.second.c_str());
            return true;
        }
    return false;
}

bool CHTTP::GetReceivedHeader(size_t index, wxString& name, wxString& value) const
{
    if (index >= m_received.size())
        return false;
    name = wxString::FromUTF8(m_received[index].first.c_str());
    value = wxString::FromUTF8(m_received[index].second.c_str());
    return true;
}

long CHTTP::ReadContentPart(void* buffer, size_t size)
{
    if (m_bodyRemaining == 0 || size == 0)
        return 0;
    if (m_expectContinue) {
        m_expectContinue = false;
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!SendAll(kContinue, sizeof kContinue - 1))
            return -1;
    }
    if (m_inPos == m_in.size() && !FillBuffer())
        return -1;
    size_t n = m_in.size() - m_inPos;
    if (n > size)
        n = size;
    if (n > m_bodyRemaining)
        n = static_cast<size_t>(m_bodyRemaining);
    memcpy(buffer, m_in.data() + m_inPos, n);
    m_inPos += n;
    m_bodyRemaining -= n;
    return static_cast<long>(n);
}

bool CHTTP::ReadUntilClosed(wxOutputStream& out)
{
    for (;;) {
        if (m_inPos < m_in.size()) {
            out.Write(m_in.data() + m_inPos, m_in.size() - m_inPos);
            if (out.LastWrite() != m_in.size() - m_inPos) {
                m_lastError = "body not stored";
                return false;
            }
            m_inPos = m_in.size();
        }
        if (!FillBuffer())
            return m_lastError == "peer closed";
    }
}

bool CHTTP::ReadContent(wxOutputStream& out, int& status, wxString& text)
{
    char chunk[kReadChunk];
    while (m_bodyRemaining > 0) {
        long n = ReadContentPart(chunk, sizeof chunk);
        if (n <= 0)
            return false;
        out.Write(chunk, static_cast<size_t>(n));
        if (out.LastWrite() != static_cast<size_t>(n)) {
            m_lastError = "body not stored";
            return false;
        }
    }
    status = 200;
    text = "OK";
    return true;
}

void CHTTP::AddHTTPHeader(const wxString& name, const wxString& value)
{
    for (auto& h : m_replyHeaders)
        if (h.first.IsSameAs(name, false)) {
            h.second = value;
            return;
        }
    m_replyHeaders.emplace_back(name, value);
}

void CHTTP::RemoveHTTPHeader(const wxString& name)
{
    for (auto it = m_replyHeaders.begin(); it != m_replyHeaders.end(); ++it)
        if (it->first.IsSameAs(name, false)) {
            m_replyHeaders.erase(it);
            return;
        }
}

bool CHTTP::GetHTTPHeader(const wxString& name, wxString& value) const
{
    for (const auto& h : m_replyHeaders)
        if (h.first.IsSameAs(name, false)) {
            value = h.second;
            return true;
        }
    return false;
}

} // namespace QvaCore
