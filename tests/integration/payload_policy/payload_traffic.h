// Traffic of the end-to-end payload test: HTTP requests as a capture of
// made-up frames and as live connections between the network namespace A
// and the host namespace H, and verdicts of qva_replay over a capture.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "capture_writer.h"
#include "netns.h"
#include "qva_devif.h"
#include "tempdir.h"

namespace pldtest {

// One side of the made-up connections.
struct Endpoint
{
    fb::Mac mac;
    uint32_t ip; // host order
};

// One TCP connection from `client` (port `sport`) to `server` (port
// `dport`): handshake, the request, the server's acknowledgement and
// response, and the client's FIN; one millisecond apart from `ns`.
std::vector<fb::Stamped> Connection(const Endpoint &client, const Endpoint &server, uint16_t sport, uint16_t dport,
                                    const std::string &request, uint64_t ns);

// TCP source port of a frame of IPv4 TCP from `mac`; 0 for any other frame.
uint16_t SourcePortFrom(const fb::Bytes &frame, const fb::Mac &mac);

// qva_replay with `image` over the frames on interface `ifname` whose own
// link address is `mac` (a frame from it goes out): whether each frame
// passed, in order, and the event records. Empty when the run failed
// (`messages` then says why).
struct Replay
{
    std::vector<bool> passed;
    std::vector<qva_log_entry_s> records;
};
Replay RunReplay(const std::string &image, const std::vector<fb::Stamped> &frames, const std::string &ifname,
                 const std::string &mac, const qva::test::TempDir &dir, std::string &messages);

// The records of an event file (176 bytes each, then their data).
std::vector<qva_log_entry_s> ParseRecords(const std::string &bytes);

// For each source port of the frames from `client`: true when each frame
// with TCP data passed.
std::map<uint16_t, bool> DataThrough(const std::vector<fb::Stamped> &frames, const std::vector<bool> &passed,
                                     const fb::Mac &client);

// Live HTTP exchanges from A to `host`:`port`, one connection per request,
// from the source ports given, all at once: a source port maps to true when
// the server in H read the whole request and the client the whole response
// within `ms`.
std::map<uint16_t, bool> HttpExchanges(const netns::Topology &topo, const std::string &host, uint16_t port,
                                       const std::map<uint16_t, std::string> &requests, int ms);

// The response the server in H gives every request.
extern const char kResponse[];

} // namespace pldtest
