#include "payload_traffic.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "netns_tcp.h"
#include "netns_udp.h"
#include "process.h"
#include "files.h"

namespace pldtest {

const char kResponse[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

namespace {

using Clock = std::chrono::steady_clock;

fb::Bytes Segment(const Endpoint &from, const Endpoint &to, uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack,
                  uint8_t flags, const std::string &data = "")
{
    fb::Ip4 h;
    h.src = from.ip;
    h.dst = to.ip;
    fb::Bytes payload(data.begin(), data.end());
    return fb::cat(
        {fb::eth(to.mac, from.mac, 0x0800), fb::ipv4(h, fb::tcp(sport, dport, seq, ack, flags, {}, payload, &h))});
}

bool TcpFrom(const fb::Bytes &f, const fb::Mac &mac)
{
    return f.size() >= 54 && memcmp(f.data() + 6, mac.data(), 6) == 0 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 6;
}

size_t TcpOffset(const fb::Bytes &f)
{
    return 14 + static_cast<size_t>(f[14] & 0x0F) * 4;
}

// A connection of the server in H: what it read so far.
struct Served
{
    int fd;
    uint16_t peerPort;
    std::string got;
};

// Accepts and serves until `done` or `end`: each peer port whose request
// (up to its blank line) was read, answered with kResponse.
void Serve(int listener, const std::atomic<bool> &done, Clock::time_point end, std::map<uint16_t, bool> &read)
{
    std::vector<Served> open;
    while (!done && Clock::now() < end) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int c = accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK);
        if (c >= 0)
            open.push_back({c, ntohs(peer.sin_port), ""});
        for (Served &s : open) {
            char buf[4096];
            ssize_t n = s.fd >= 0 ? recv(s.fd, buf, sizeof buf, 0) : -1;
            if (n > 0)
                s.got.append(buf, static_cast<size_t>(n));
            if (s.fd >= 0 && s.got.find("\r\n\r\n") != std::string::npos) {
                read[s.peerPort] = true;
                (void)!send(s.fd, kResponse, strlen(kResponse), MSG_NOSIGNAL);
                close(s.fd);
                s.fd = -1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (Served &s : open)
        if (s.fd >= 0)
            close(s.fd);
}

// A client connection in A.
struct Client
{
    int fd;
    uint16_t port;
    std::string request, got;
    bool sent = false;
};

int Connect(const std::string &host, uint16_t port, uint16_t sport)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(sport);
    sockaddr_in to = netns::ipv4_address(host, port);
    if (bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
        close(s);
        return -1;
    }
    connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
    return s;
}

// Sends each request once connected and reads until the server closes.
void Request(std::vector<Client> &clients, Clock::time_point end, std::map<uint16_t, bool> &answered)
{
    while (Clock::now() < end) {
        bool pending = false;
        for (Client &c : clients) {
            if (c.fd < 0)
                continue;
            pending = true;
            pollfd p{c.fd, static_cast<short>(c.sent ? POLLIN : POLLOUT), 0};
            if (poll(&p, 1, 0) <= 0)
                continue;
            if (!c.sent) {
                c.sent = send(c.fd, c.request.data(), c.request.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(c.request.size());
                continue;
            }
            char buf[4096];
            ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                c.got.append(buf, static_cast<size_t>(n));
                continue;
            }
            answered[c.port] = c.got == kResponse;
            close(c.fd);
            c.fd = -1;
        }
        if (!pending)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

std::vector<qva_log_entry_s> ParseRecords(const std::string &bytes)
{
    std::vector<qva_log_entry_s> out;
    for (size_t at = 0; at + QVA_LOG_ENTRY_SIZE <= bytes.size();) {
        qva_log_entry_s r;
        memcpy(&r, bytes.data() + at, sizeof r);
        out.push_back(r);
        at += QVA_LOG_ENTRY_SIZE + ((r.data_flags & QVA_LOG_DF_DATA) ? r.data_len : 0);
    }
    return out;
}

std::vector<fb::Stamped> Connection(const Endpoint &client, const Endpoint &server, uint16_t sport, uint16_t dport,
                                    const std::string &request, uint64_t ns)
{
    const uint32_t c = 1000, s = 50000;
    const uint32_t req = static_cast<uint32_t>(request.size()), resp = static_cast<uint32_t>(strlen(kResponse));
    using namespace fb;
    std::vector<Bytes> seq = {
        Segment(client, server, sport, dport, c, 0, kTcpSyn),
        Segment(server, client, dport, sport, s, c + 1, kTcpSyn | kTcpAck),
        Segment(client, server, sport, dport, c + 1, s + 1, kTcpAck),
        Segment(client, server, sport, dport, c + 1, s + 1, kTcpPsh | kTcpAck, request),
        Segment(server, client, dport, sport, s + 1, c + 1 + req, kTcpAck),
        Segment(server, client, dport, sport, s + 1, c + 1 + req, kTcpPsh | kTcpAck, kResponse),
        Segment(client, server, sport, dport, c + 1 + req, s + 1 + resp, kTcpAck),
        Segment(client, server, sport, dport, c + 1 + req, s + 1 + resp, kTcpFin | kTcpAck),
    };
    std::vector<Stamped> out;
    for (size_t i = 0; i < seq.size(); i++)
        out.push_back({ns + i * 1000000, seq[i]});
    return out;
}

uint16_t SourcePortFrom(const fb::Bytes &frame, const fb::Mac &mac)
{
    if (!TcpFrom(frame, mac))
        return 0;
    const uint8_t *t = frame.data() + TcpOffset(frame);
    return static_cast<uint16_t>(t[0] << 8 | t[1]);
}

Replay RunReplay(const std::string &image, const std::vector<fb::Stamped> &frames, const std::string &ifname,
                 const std::string &mac, const qva::test::TempDir &dir, std::string &messages)
{
    Replay r;
    if (!fb::write_pcap(dir.file("traffic.pcap"), frames))
        return r;
    int rc =
        qva::test::Run({QVA_REPLAY_PROGRAM, "-c", image, "-e", dir.file("events.bin"), "-i",
                        ifname + "," + mac + ",auto", "-r", dir.file("traffic.pcap"), "-o", dir.file("verdicts.txt")},
                       dir.file("replay.log"));
    messages = qva::test::ReadFile(dir.file("replay.log"));
    if (rc != 0)
        return r;
    std::istringstream lines(qva::test::ReadFile(dir.file("verdicts.txt")));
    std::string line;
    while (std::getline(lines, line))
        r.passed.push_back(line.find(" drop ") == std::string::npos);
    r.records = ParseRecords(qva::test::ReadFile(dir.file("events.bin")));
    return r;
}

std::map<uint16_t, bool> DataThrough(const std::vector<fb::Stamped> &frames, const std::vector<bool> &passed,
                                     const fb::Mac &client)
{
    std::map<uint16_t, bool> through;
    for (size_t i = 0; i < frames.size() && i < passed.size(); i++) {
        const fb::Bytes &f = frames[i].bytes;
        uint16_t port = SourcePortFrom(f, client);
        if (port == 0)
            continue;
        size_t tcp = TcpOffset(f);
        size_t ipEnd = 14 + static_cast<size_t>(f[16] << 8 | f[17]);
        size_t data = tcp + static_cast<size_t>(f[tcp + 12] >> 4) * 4;
        if (ipEnd <= data || ipEnd > f.size())
            continue;
        auto it = through.emplace(port, true).first;
        it->second = it->second && passed[i];
    }
    return through;
}

std::map<uint16_t, bool> HttpExchanges(const netns::Topology &topo, const std::string &host, uint16_t port,
                                       const std::map<uint16_t, std::string> &requests, int ms)
{
    std::map<uint16_t, bool> read, answered, both;
    std::atomic<bool> ready{false}, done{false};
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::thread h([&] {
        int fd = topo.enter('h') ? netns::tcp_listener(host, port) : -1;
        ready = true;
        if (fd >= 0) {
            Serve(fd, done, end, read);
            close(fd);
        }
    });
    std::thread a([&] {
        while (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<Client> clients;
        if (topo.enter('a'))
            for (const auto &[sport, text] : requests)
                clients.push_back({Connect(host, port, sport), sport, text, ""});
        Request(clients, end, answered);
        for (Client &c : clients)
            if (c.fd >= 0)
                close(c.fd);
    });
    a.join();
    done = true;
    h.join();
    for (const auto &entry : requests)
        both[entry.first] = read[entry.first] && answered[entry.first];
    return both;
}

} // namespace pldtest
