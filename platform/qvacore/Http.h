// QvaCore::CHTTP and its server and client: HTTP/1.1 framing of the manager
// channel over a connected socket, with or without TLS (the agent is the TLS
// server of its command interface, the control tool its TLS client). Every
// socket read and write must make progress within the socket time-out (an
// idle limit, not a deadline for a whole body), and a blocked call gives up
// when the stop check says so (the caller's thread is asked to leave, or the
// process terminates); interrupt() of the thread makes that prompt.
//
// Life of one object:
//
//   created --Accept/Attach--> connected --AcceptSSL--> TLS up
//      ^                           |  ReadCommand, ReadHeaders, ReadContent,
//      |                           |  Respond ... (one request at a time)
//      +------- Disconnect --------+
//
// A client connects itself on its first request (Get, Post) and keeps the
// connection for the following ones until Disconnect.
#pragma once

#include <wx/stream.h>
#include <wx/string.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace QvaCore {

class CHTTP
{
public:
    // Splits "[scheme://]host[:port][/path]" where host is a name, an IPv4
    // address or a bracketed IPv6 address ("[::1]"). `ipv6` tells whether
    // the host was bracketed; `port` is 0 without one. False for an empty
    // host, an unclosed bracket, or a port that is not 1..65535.
    static bool SplitURL(const wxString& url, wxString& host, bool& ipv6, int& port);

    static const char* const m_HeaderUserAgent;          // "User-Agent"
    static const char* const m_HeaderContentLength;      // "Content-Length"
    static const char* const m_HeaderContentType;        // "Content-Type"
    static const char* const m_HeaderAuthorization;      // "Authorization"
    static const char* const m_HeaderQvaUserdataPrefix;  // "X-QVA-UserData-"
    static const char* const m_HeaderContentEncoding;    // "Content-Encoding"
    // The idle limit when none is set (or a non-positive one is).
    static const int kDefaultSocketTimeoutSeconds = 60;

    // `context` null: plain TCP only.
    explicit CHTTP(SSL_CTX* context);
    virtual ~CHTTP();
    CHTTP(const CHTTP&) = delete;
    CHTTP& operator=(const CHTTP&) = delete;

    void SetSocketTimeout(int seconds);
    int GetSocketTimeoutMillis() const { return m_timeoutMs; }
    // Polled while a call waits for the socket; true makes the call fail.
    // The process terminate flag is always polled as well.
    void SetStopCheck(std::function<bool()> check) { m_stopCheck = std::move(check); }
    // The text sent as the "Server" header of replies, or as the
    // "User-Agent" header of a client's requests.
    void SetIdentification(const wxString& text) { m_identification = text; }

    // Reply headers (a client's request headers): they persist across the
    // replies (requests) of one session. Adding a name already there
    // replaces its value (names compare without case).
    void AddHTTPHeader(const wxString& name, const wxString& value);
    void RemoveHTTPHeader(const wxString& name);
    bool GetHTTPHeader(const wxString& name, wxString& value) const;

    // Reads the header block of the current request (after ReadCommand).
    // False on an I/O failure, a malformed or oversized block, a
    // Transfer-Encoding header, or conflicting Content-Length headers.
    bool ReadHeaders();
    // Received headers of the current request: by name (without case), or
    // by index from 0 until false.
    bool GetReceivedHeader(const wxString& name, wxString& value) const;
    bool GetReceivedHeader(size_t index, wxString& name, wxString& value) const;

    // Reads the whole body (Content-Length bytes, identity only) into `out`.
    // False on an I/O failure; `status` and `text` stay 200 "OK" on success.
    bool ReadContent(wxOutputStream& out, int& status, wxString& text);
    // Reads up to `size` bytes of the body for a handler that streams it
    // itself; 0 at its end, -1 on failure.
    long ReadContentPart(void* buffer, size_t size);
    uint64_t GetContentRemaining() const { return m_bodyRemaining; }

    // The peer's certificate (owned by the connection) or null; the cipher.
    X509* GetPeerCertificate() const { return m_peerCert; }
    const SSL_CIPHER* GetCipher() const;

    int GetSocket() const { return m_socket; }
    // Ends TLS and closes the socket.
    void Disconnect();
    // Gives the socket back without closing it (no TLS may be up).
    int Detach();
    // The last failure, for traces ("time-out", "peer closed", ...).
    const wxString& GetLastError() const { return m_lastError; }

protected:
    bool AttachSocket(int socket);
    bool StartTls(X509* ownCert, EVP_PKEY* key, X509* verifyCert, bool* tryFurther);
    // The TLS handshake as client, with the context's certificate and key.
    bool StartClientTls();
    // One line ending in CRLF (returned without it); false on failure or
    // when it exceeds `limit` bytes.
    bool ReadLine(std::string& line, size_t limit);
    bool SendAll(const char* data, size_t size);
    // The rest of the stream (a body that ends when the peer closes) into
    // `out`; false on a failure other than the end.
    bool ReadUntilClosed(wxOutputStream& out);
    bool ShouldStop() const;
    // Waits until the socket is ready for `events` (poll flags); false on
    // time-out, stop or error.
    bool WaitReady(short events);

    std::vector<std::pair<std::string, std::string>> m_received; // current request
    std::vector<std::pair<wxString, wxString>> m_replyHeaders;
    wxString m_identification;
    uint64_t m_bodyRemaining = 0;
    bool m_expectContinue = false;
    bool m_closeAfterReply = false;
    // Bytes asked of the socket per read; 1 where nothing beyond the
    // current line may be taken from it (the proxy's answer).
    size_t m_fillSize = 16384;
    wxString m_lastError;

private:
    // Runs the handshake of the prepared TLS object, in either role.
    bool Handshake(bool* tryFurther);
    // Some bytes into `buffer`: >0 read, 0 end of stream, -1 failure.
    long ReadSome(void* buffer, size_t size);
    bool FillBuffer();

    SSL_CTX* m_context;
    SSL* m_ssl = nullptr;
    X509* m_peerCert = nullptr;
    int m_socket = -1;
    int m_timeoutMs = kDefaultSocketTimeoutSeconds * 1000;
    std::function<bool()> m_stopCheck;
    std::string m_in; // bytes read ahead
    size_t m_inPos = 0;
};

class CHTTPServer : public CHTTP
{
public:
    explicit CHTTPServer(SSL_CTX* context) : CHTTP(context) {}

    // Takes the connected socket.
    bool Accept(int socket) { return AttachSocket(socket); }
    // The TLS handshake as server with the agent's certificate and key;
    // `verifyCert` names the expected client issuer to the peer. The flag
    // (when given) is cleared when the handshake was given up because the
    // caller must stop.
    bool AcceptSSL(X509* ownCert, EVP_PKEY* key, X509* verifyCert, bool* tryFurther)
    {
        return StartTls(ownCert, key, verifyCert, tryFurther);
    }
    // The request line of the next request: method and target. False at
    // the end of the session or on a malformed line.
    bool ReadCommand(wxString& method, wxString& target);
    // Sends a reply with the reply headers, "Content-Length" and the body
    // (none when null). Body bytes of the request that nobody read make the
    // connection close after the reply.
    bool Respond(int status, const wxString& text, wxInputStream* body);
    bool ShouldCloseConnection() const { return m_closeAfterReply; }
    // The stream to write the reply body into: null, no filters apply.
    wxOutputStream* AttachResponseContentFilters(wxOutputStream& out) { return (void)out, nullptr; }
};

class CHTTPClient : public CHTTP
{
public:
    // Plain TCP only (the proxy tunnel).
    CHTTPClient() : CHTTP(nullptr) { m_fillSize = 1; }
    // Requests to "https://" URLs run TLS as client on `context`, which
    // holds the client's certificate, key and peer verification.
    explicit CHTTPClient(SSL_CTX* context) : CHTTP(context) {}

    // One request to `url` ("http[s]://host[:port]/path?query"): connects
    // first when no connection is held, sends the request headers and the
    // body, and writes the answer's body into `answer`. `final` asks the
    // peer to close after this answer. False on a transport failure: when
    // no connection could be made (nothing held afterwards), or when the
    // connection broke or timed out after it was made (still held until
    // Disconnect). True for any answer; GetStatus and GetStatusText tell it.
    bool Get(const wxString& url, wxOutputStream& answer, bool final);
    bool Post(const wxString& url, wxInputStream& body, wxOutputStream& answer, bool final);
    // Whether a connection (with TLS up, for https) is held.
    bool IsConnected() const { return GetSocket() >= 0; }
    const wxString& GetStatusText() const { return m_statusText; }

    // Works on a socket connected to the proxy at host and port.
    bool Attach(int socket, const wxString& host, int port);
    // Asks the proxy to tunnel to the host and port of `url` (CONNECT),
    // with Basic credentials when `account` ("user:password") is not empty.
    // True for a 2xx answer; GetStatus gives the status (0 when none came).
    bool Redirect(const wxString& url, const wxString& account);
    int GetStatus() const { return m_status; }

private:
    bool Request(const char* method, const wxString& url, const std::string* body, wxOutputStream& answer,
                 bool final);
    // A TCP connection to host and port (the first address of the name
    // that answers), within the socket time-out; TLS on it when `tls`.
    bool Connect(const wxString& host, int port, bool tls);
    // The status line and headers of an answer; false when malformed.
    bool ReadStatusAndHeaders();
    bool ReadAnswerBody(wxOutputStream& answer);

    wxString m_statusText;
    wxString m_proxyHost;
    int m_proxyPort = 0;
    int m_status = 0;
};

// The text for a URL's query: every byte of its UTF-8 form other than the
// letters, digits and "-._~" as "%XX" (upper-case hex), which the agent's
// query decoding turns back into the text.
wxString URLEncode(const wxString& text);

} // namespace QvaCore
