// CHTTPClient's own requests against a loopback peer: what it sends (read
// back with the platform's server), what it reads of the answer, and
// whether it still holds the connection after a failure, which decides the
// control tool's retries.
#include "qvacore/Http.h"

#include <wx/mstream.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class Listener
{
public:
    Listener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        EXPECT_EQ(0, bind(m_fd, reinterpret_cast<sockaddr*>(&a), size));
        EXPECT_EQ(0, listen(m_fd, 4));
        EXPECT_EQ(0, getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size));
        m_port = ntohs(a.sin_port);
    }
    ~Listener() { Close(); }
    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    int Accept() { return accept(m_fd, nullptr, nullptr); }
    wxString Url(const char* path) const { return wxString::Format("http://127.0.0.1:%d%s", m_port, path); }

private:
    int m_fd = -1;
    int m_port = 0;
};

struct Answer
{
    int status;
    const char* text;
    std::string body;
};

struct Seen
{
    wxString method, target;
    std::vector<std::pair<wxString, wxString>> headers;
    std::string body;

    wxString Header(const wxString& name) const
    {
        for (const auto& h : headers)
            if (h.first.IsSameAs(name, false))
                return h.second;
        return "(none)";
    }
};

std::string Bytes(const wxMemoryOutputStream& out)
{
    const wxStreamBuffer* b = out.GetOutputStreamBuffer();
    return std::string(static_cast<const char*>(b->GetBufferStart()), b->GetIntPosition());
}

// Serves one connection with the platform's server: each answer goes to
// the next request, which is recorded.
std::thread ServeRequests(Listener& listener, std::vector<Answer> answers, std::vector<Seen>& seen)
{
    return std::thread([&listener, answers, &seen] {
        QvaCore::CHTTPServer server(nullptr);
        server.SetSocketTimeout(5);
        if (!server.Accept(listener.Accept()))
            return;
        for (const Answer& a : answers) {
            Seen s;
            if (!server.ReadCommand(s.method, s.target) || !server.ReadHeaders())
                return;
            wxString name, value;
            for (size_t i = 0; server.GetReceivedHeader(i, name, value); ++i)
                s.headers.emplace_back(name, value);
            wxMemoryOutputStream body;
            int status = 0;
            wxString text;
            if (!server.ReadContent(body, status, text))
                return;
            s.body = Bytes(body);
            seen.push_back(s);
            wxMemoryInputStream reply(a.body.data(), a.body.size());
            if (!server.Respond(a.status, a.text, &reply))
                return;
        }
    });
}

// One connection that reads the request head, sends `raw` (when not null),
// then closes at once or (`hold`) once the client has gone.
std::thread ServeRaw(Listener& listener, const char* raw, bool hold)
{
    return std::thread([&listener, raw, hold] {
        int fd = listener.Accept();
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1)
            head += c;
        if (raw != nullptr)
            send(fd, raw, strlen(raw), MSG_NOSIGNAL);
        while (hold && recv(fd, &c, 1, 0) > 0) {}
        close(fd);
    });
}

} // namespace

TEST(http_client, requests_share_one_connection_until_the_peer_closes_it)
{
    Listener listener;
    std::vector<Seen> seen;
    std::thread peer = ServeRequests(listener,
                                     {{200, "OK", "reset"}, {403, "Forbidden - activate agent first.", ""}}, seen);
    QvaCore::CHTTPClient client(nullptr);
    client.SetIdentification("qva_control (9.0.0.3500)");
    client.AddHTTPHeader("X-QVA-UserData-Site", "lab");
    client.AddHTTPHeader("X-QVA-UserData-Note", "a\r\nX-Injected: 1");

    wxMemoryOutputStream first;
    ASSERT_TRUE(client.Get(listener.Url("/ResetAgent?x=%41#part"), first, false)) << client.GetLastError();
    EXPECT_EQ(200, client.GetStatus());
    EXPECT_EQ("OK", client.GetStatusText());
    EXPECT_EQ("reset", Bytes(first));
    EXPECT_TRUE(client.IsConnected());

    const std::string body = "<MessageRequest/>";
    wxMemoryInputStream in(body.data(), body.size());
    wxMemoryOutputStream second;
    ASSERT_TRUE(client.Post(listener.Url("/cmd"), in, second, true)) << client.GetLastError();
    EXPECT_EQ(403, client.GetStatus());
    EXPECT_EQ("Forbidden - activate agent first.", client.GetStatusText());
    EXPECT_EQ("", Bytes(second));
    EXPECT_TRUE(client.IsConnected()) << "held until Disconnect";
    peer.join();

    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("GET", seen[0].method);
    EXPECT_EQ("/ResetAgent?x=%41", seen[0].target);
    EXPECT_EQ("qva_control (9.0.0.3500)", seen[0].Header("User-Agent"));
    EXPECT_EQ("lab", seen[0].Header("X-QVA-UserData-Site"));
    EXPECT_EQ("a  X-Injected: 1", seen[0].Header("X-QVA-UserData-Note"));
    EXPECT_EQ("(none)", seen[0].Header("X-Injected"));
    EXPECT_EQ("(none)", seen[0].Header("Content-Length"));
    EXPECT_EQ("(none)", seen[0].Header("Connection"));
    EXPECT_TRUE(seen[0].Header("Host").StartsWith("127.0.0.1:"));
    EXPECT_EQ("POST", seen[1].method);
    EXPECT_EQ("/cmd", seen[1].target);
    EXPECT_EQ(body, seen[1].body);
    EXPECT_EQ("close", seen[1].Header("Connection"));
    EXPECT_EQ("lab", seen[1].Header("X-QVA-UserData-Site"));

    // The peer closed after its last answer: the next request connects anew.
    seen.clear();
    peer = ServeRequests(listener, {{200, "OK", "again"}}, seen);
    wxMemoryOutputStream third;
    ASSERT_TRUE(client.Get(listener.Url("/HeartbeatNow"), third, true)) << client.GetLastError();
    EXPECT_EQ("again", Bytes(third));
    peer.join();
    client.Disconnect();
    EXPECT_FALSE(client.IsConnected());
}

TEST(http_client, failures_tell_whether_a_connection_is_held)
{
    struct Case
    {
        const char* what;
        bool listening;
        const char* raw; // the peer's bytes; null: it says nothing
        bool hold;       // the peer keeps the connection open
        bool ok;
        bool held;
        const char* body;
    } cases[] = {
        {"nothing listens", false, nullptr, false, false, false, ""},
        {"silent peer: time-out", true, nullptr, true, false, true, ""},
        {"closed without an answer", true, nullptr, false, false, true, ""},
        {"malformed status line", true, "HTTP/1.1 OK\r\n\r\n", true, false, true, ""},
        {"chunked answer", true, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true, false, true,
         ""},
        {"body shorter than its length", true, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", false, false, true,
         "ab"},
        {"body up to the close", true, "HTTP/1.1 500 Failed\r\n\r\nuntil close", false, true, true, "until close"},
        {"interim answer first", true, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         true, true, true, "ok"},
    };
    for (const Case& c : cases) {
        Listener listener;
        std::thread peer;
        if (c.listening)
            peer = ServeRaw(listener, c.raw, c.hold);
        else
            listener.Close();
        QvaCore::CHTTPClient client(nullptr);
        client.SetSocketTimeout(1);
        wxMemoryOutputStream answer;
        EXPECT_EQ(c.ok, client.Get(listener.Url("/cmd"), answer, true)) << c.what << ": " << client.GetLastError();
        EXPECT_EQ(c.held, client.IsConnected()) << c.what;
        EXPECT_EQ(c.body, Bytes(answer)) << c.what;
        client.Disconnect();
        if (peer.joinable())
            peer.join();
    }
}

TEST(http_client, urls_it_cannot_request)
{
    // A scheme that is not HTTP, none, a blank in the path: nothing is dialled.
    for (const char* url : {"qvm://127.0.0.1:1/", "127.0.0.1:1", "http://127.0.0.1:1/a b", "http://[::1/"}) {
        QvaCore::CHTTPClient client(nullptr);
        wxMemoryOutputStream answer;
        EXPECT_FALSE(client.Get(url, answer, true)) << url;
        EXPECT_FALSE(client.IsConnected()) << url;
        EXPECT_EQ(0, client.GetStatus()) << url;
    }
}
