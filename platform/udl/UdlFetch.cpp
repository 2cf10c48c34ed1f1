#include "UdlFetch.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace qvudl {

namespace {

const int kTimeoutSeconds = 30;

bool WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int Connect(const std::string& host, const std::string& port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        timeval tv{kTimeoutSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    return fd;
}

std::string Base64(const std::string& in)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < in.size())
            v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        if (i + 2 < in.size())
            v |= static_cast<unsigned char>(in[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? table[v & 63] : '=';
    }
    return out;
}

// Asks the proxy on `fd` for a tunnel; true once it answered 200.
bool OpenTunnel(int fd, const std::string& host, const std::string& port, const std::string& authorization)
{
    const std::string target = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!authorization.empty())
        request += "Proxy-Authorization: Basic " + authorization + "\r\n";
    request += "\r\n";
    const bool sent = WriteAll(fd, request.data(), request.size());
    std::fill(request.begin(), request.end(), '\0');
    if (!sent)
        return false;
    std::string head;
    char c;
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
        if (read(fd, &c, 1) != 1) // byte by byte: nothing of the tunnel is read
            return false;
        head += c;
    }
    return head.size() > 12 && head.compare(0, 5, "HTTP/") == 0 && head.compare(head.find(' ') + 1, 3, "200") == 0;
}

// Reads the response head; false when it is not "HTTP/1.x 200" with a
// usable length. `rest` gets the body bytes read with the head.
FetchError ReadHead(SSL* ssl, uint64_t limit, std::string& rest, uint64_t& length, bool& haveLength)
{
    std::string head;
    char buf[4096];
    size_t end;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        if (head.size() > 65536)
            return FetchError::Io;
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0)
            return FetchError::Io;
        head.append(buf, static_cast<size_t>(n));
    }
    rest = head.substr(end + 4);
    head.resize(end);
    if (head.compare(0, 9, "HTTP/1.1 ") != 0 && head.compare(0, 9, "HTTP/1.0 ") != 0)
        return FetchError::Io;
    const std::string code = head.substr(9, 3);
    if (code == "404" || code == "403")
        return FetchError::NotFound;
    if (code != "200")
        return FetchError::Io;
    haveLength = false;
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        std::string line = head.substr(at, head.find("\r\n", at) - at);
        for (char& c : line)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (line.compare(0, 18, "transfer-encoding:") == 0 && line.find("chunked") != std::string::npos)
            return FetchError::Io; // static files are always sent with a length
        if (line.compare(0, 15, "content-length:") == 0) {
            length = strtoull(line.c_str() + 15, nullptr, 10);
            haveLength = true;
        }
    }
    if (haveLength && length > limit)
        return FetchError::TooLarge;
    return FetchError::None;
}

} // namespace

bool Source::Parse(const std::string& text)
{
    if (text.compare(0, 8, "https://") == 0) {
        m_local = false;
        const size_t slash = text.find('/', 8);
        const std::string authority = text.substr(8, slash == std::string::npos ? std::string::npos : slash - 8);
        m_root = slash == std::string::npos ? "/" : text.substr(slash);
        if (m_root.back() != '/')
            m_root += '/';
        size_t colon = authority.rfind(':');
        if (!authority.empty() && authority[0] == '[') {
            const size_t close = authority.find(']');
            if (close == std::string::npos)
                return false;
            m_host = authority.substr(1, close - 1);
            m_port = close + 1 < authority.size() && authority[close + 1] == ':' ? authority.substr(close + 2) : "443";
        } else {
            m_host = authority.substr(0, colon);
            m_port = colon == std::string::npos ? "443" : authority.substr(colon + 1);
        }
        for (char c : m_root + m_host)
            if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\\')
                return false; // nothing that could split the request line
        return !m_host.empty() && !m_port.empty();
    }
    m_local = true;
    m_root = text.compare(0, 7, "file://") == 0 ? text.substr(7) : text;
    if (m_root.empty() || m_root[0] != '/')
        return false;
    if (m_root.back() != '/')
        m_root += '/';
    return true;
}

FetchError Source::Fetch(const std::string& relative, uint64_t limit, const Sink& sink) const
{
    if (!IsSafeRelativePath(relative))
        return FetchError::BadSource;
    return m_local ? FetchLocal(relative, limit, sink) : FetchHttps(relative, limit, sink);
}

FetchError Source::FetchAll(const std::string& relative, uint64_t limit, std::string& out) const
{
    out.clear();
    return Fetch(relative, limit, [&out](const char* data, size_t length) {
        out.append(data, length);
        return true;
    });
}

FetchError Source::FetchLocal(const std::string& relative, uint64_t limit, const Sink& sink) const
{
    // Every folder below the root and the file itself are opened without
    // following links.
    int dir = open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return FetchError::Unreachable;
    size_t start = 0;
    int fd = -1;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (slash == std::string::npos ? 0 : O_DIRECTORY);
        const int next = openat(dir, part.c_str(), flags);
        close(dir);
        if (next < 0)
            return errno == ENOENT ? FetchError::NotFound : FetchError::Io;
        if (slash == std::string::npos) {
            fd = next;
            break;
        }
        dir = next;
        start = slash + 1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return FetchError::Io;
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        close(fd);
        return FetchError::TooLarge;
    }
    std::vector<char> buf(65536);
    FetchError result = FetchError::None;
    uint64_t total = 0;
    for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = FetchError::Io;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<uint64_t>(n);
        if (total > limit) {
            result = FetchError::TooLarge;
            break;
        }
        if (!sink(buf.data(), static_cast<size_t>(n))) {
            result = FetchError::Cancelled;
            break;
        }
    }
    close(fd);
    return result;
}

void Source::SetHttpProxy(const std::string& host, const std::string& port, const std::string& user,
                          const std::string& password)
{
    m_proxyHost = host;
    m_proxyPort = port;
    m_proxyAuthorization = user.empty() ? std::string() : Base64(user + ":" + password);
}

FetchError Source::FetchHttps(const std::string& relative, uint64_t limit, const Sink& sink) const
{
    const bool proxied = !m_proxyHost.empty();
    const int fd = proxied ? Connect(m_proxyHost, m_proxyPort) : Connect(m_host, m_port);
    if (fd < 0)
        return FetchError::Unreachable;
    if (proxied && !OpenTunnel(fd, m_host, m_port, m_proxyAuthorization)) {
        close(fd);
        return FetchError::Unreachable;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    FetchError result = FetchError::Handshake;
    if (ctx != nullptr && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        ssl = SSL_new(ctx);
    }
    if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_set_tlsext_host_name(ssl, m_host.c_str()) == 1 &&
        SSL_connect(ssl) == 1) {
        const std::string request = "GET " + m_root + relative + " HTTP/1.1\r\nHost: " + m_host +
                                    "\r\nUser-Agent: qvudl/1\r\nConnection: close\r\n\r\n";
        result = SSL_write(ssl, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size())
                     ? FetchError::None
                     : FetchError::Io;
        std::string rest;
        uint64_t length = 0;
        bool haveLength = false;
        if (result == FetchError::None)
            result = ReadHead(ssl, limit, rest, length, haveLength);
        uint64_t total = 0;
        if (result == FetchError::None && !rest.empty()) {
            total = rest.size();
            if (total > limit || (haveLength && total > length))
                result = FetchError::TooLarge;
            else if (!sink(rest.data(), rest.size()))
                result = FetchError::Cancelled;
        }
        std::vector<char> buf(65536);
        while (result == FetchError::None && (!haveLength || total < length)) {
            const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
            if (n <= 0) {
                if (haveLength)
                    result = FetchError::Io; // cut short
                break;
            }
            total += static_cast<uint64_t>(n);
            if (total > limit || (haveLength && total > length))
                result = FetchError::TooLarge;
            else if (!sink(buf.data(), static_cast<size_t>(n)))
                result = FetchError::Cancelled;
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    return result;
}

FetchError FetchVerified(const Source& source, const std::string& relative, const IndexFile& file,
                         const std::string& path, const std::function<bool()>& goOn)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return FetchError::Io;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (md == nullptr || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(md);
        close(fd);
        unlink(path.c_str());
        return FetchError::Io;
    }
    uint64_t total = 0;
    bool written = true;
    FetchError result = source.Fetch(relative, file.size, [&](const char* data, size_t length) {
        total += length;
        written = written && EVP_DigestUpdate(md, data, length) == 1 && WriteAll(fd, data, length);
        return written && goOn();
    });
    unsigned char digest[32] = {};
    unsigned int digestLength = 0;
    const bool digested = EVP_DigestFinal_ex(md, digest, &digestLength) == 1 && digestLength == sizeof digest;
    EVP_MD_CTX_free(md);
    if (result == FetchError::Cancelled && !written)
        result = FetchError::Io;
    if (result == FetchError::TooLarge)
        result = FetchError::Digest; // longer than the index says
    if (result == FetchError::None &&
        (!digested || total != file.size || memcmp(digest, file.sha256, sizeof digest) != 0))
        result = FetchError::Digest;
    if (fsync(fd) != 0 && result == FetchError::None)
        result = FetchError::Io;
    if (close(fd) != 0 && result == FetchError::None)
        result = FetchError::Io;
    if (result != FetchError::None)
        unlink(path.c_str());
    return result;
}

} // namespace qvudl
