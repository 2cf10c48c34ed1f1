// The payload images of the end-to-end tests, as finished image bytes: each
// tracks TCP connections, runs the firewall, and inspects connections to
// port 80 of the server (incoming) with filter set 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qva_devif.h"

struct qib;

namespace pltest {

constexpr uint32_t kFilterId = 801;
constexpr uint16_t kHttpPort = 80;

// What every image here has: TCP connections tracked on three interfaces
// (room for thousands, no expiry in a test's time) and the firewall on.
void track_tcp(qib *b);

// Drops a connection carrying "ab" in either direction (note "ab seen").
std::vector<uint8_t> literal_image();
// An HTTP exchange: the URI normalised by the uri module drops on
// "/admin/secret" (note "uri literal"); the gzip body after the response
// header, inflated by the zed module, drops on "secret" (note
// "body literal").
std::vector<uint8_t> http_image();
// A lexer grammar over HTTP requests: each request's end logs "request".
std::vector<uint8_t> lex_image();
// The same grammar over the host's own outgoing requests to port 80: its
// plugs are the driver's URL rating.
std::vector<uint8_t> urep_image();

// Control connections to port 21: "PORT" in the request adds a dynamic
// rule for an incoming connection from the same client to port
// kDataPort, on virtual port kVirtualPort, which the image maps to port
// kInspectedPort, whose connection type drops on "secret" (note "found").
// A deny rule (kDenyRule) stops every other connection to kDataPort.
constexpr uint16_t kControlPort = 21, kDataPort = 2049, kInspectedPort = 9000;
constexpr uint32_t kVirtualPort = 7, kDenyRule = 4242;
std::vector<uint8_t> drule_image();

// A payload event record of an event file and the data behind it.
struct Event
{
    qva_log_entry_s rec;
    std::string data;
    std::string note() const { return std::string(rec.note, rec.note_len); }
};
// The records of an event file (176 bytes each, then its data).
std::vector<Event> read_events(const std::string &path);
// Writes bytes to a file; false when it cannot.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace pltest
