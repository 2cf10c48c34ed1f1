// Fetching from an update source: a local directory ("/dir" or
// "file:///dir") or an HTTPS base URL. HTTPS uses TLS 1.2 or later and
// accepts any server certificate (a relay's is self-signed): what is
// fetched is trusted only through the signed index and each file's SHA-256.
// An HTTP proxy is used with CONNECT.
#pragma once

#include "UdlIndex.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qvudl {

enum class FetchError { None, Unreachable, Handshake, NotFound, TooLarge, Cancelled, Io, Digest, BadSource };

// Receives the bytes as they arrive; false cancels the fetch.
using Sink = std::function<bool(const char* data, size_t length)>;

class Source
{
public:
    // False when the text names neither a local directory nor an HTTPS URL.
    bool Parse(const std::string& text);
    // Fetches `relative` (a path of the source) into `sink`, at most
    // `limit` bytes.
    FetchError Fetch(const std::string& relative, uint64_t limit, const Sink& sink) const;
    FetchError FetchAll(const std::string& relative, uint64_t limit, std::string& out) const;
    bool IsLocal() const { return m_local; }
    // HTTPS through an HTTP proxy (CONNECT), with Basic credentials when a
    // user is given.
    void SetHttpProxy(const std::string& host, const std::string& port, const std::string& user,
                      const std::string& password);

private:
    FetchError FetchLocal(const std::string& relative, uint64_t limit, const Sink& sink) const;
    FetchError FetchHttps(const std::string& relative, uint64_t limit, const Sink& sink) const;

    bool m_local = true;
    std::string m_root; // local directory, or the URL path prefix
    std::string m_host;
    std::string m_port;
    std::string m_proxyHost, m_proxyPort, m_proxyAuthorization;
};

// Fetches one file of the index into `path` (created new, mode 0600),
// checking its size and SHA-256 on the way; a file that does not verify is
// removed and Digest returned.
FetchError FetchVerified(const Source& source, const std::string& relative, const IndexFile& file,
                         const std::string& path, const std::function<bool()>& goOn);

} // namespace qvudl
