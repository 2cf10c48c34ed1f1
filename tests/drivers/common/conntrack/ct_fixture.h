// Connection tracking under test: a domain of its own with a hand-made
// configuration image (filter variables, one interface stateful record per
// interface), the connection table started on it, a virtual clock, and a
// packet runner that builds frames with the frame builder and sends them
// through the real packet hook. The stateful stage and the event record are
// watched through the dispatcher's stage table; the stream-inspection calls
// go to a recording stand-in table.
#ifndef CT_FIXTURE_H
#define CT_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console_log.h"
#include "framebuilder.h"

#include "conntrack.h"
#include "core_dom.h"
#include "core_pkt.h"
#include "qva_stats.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "zr_trace.h"

namespace ct {

constexpr uint64_t kBootUsec = 1000ull * 1000000;  // uptime 1000 s
constexpr uint64_t kUtcUsec = 1700000000ull * 1000000;

enum Dir { IN = 0, OUT = 1 };

// One packet of a scenario, seen from the host.
struct Pkt {
    Dir dir = OUT;
    uint8_t flags = 0;
    uint32_t seq = 0, ack = 0;
    uint32_t len = 0;         // payload bytes ('A's), unless `payload` is given
    fb::Bytes payload;
    bool v6 = false;
    uint8_t proto = 6;
    uint16_t lport = 40000, rport = 80;
    uint32_t remote = 0x0A000002;  // IPv4 remote address (host order)
    fb::Bytes tcp_options;
    bool bad_checksum = false;
    uint32_t vport = 0;       // virtual port set before the stateful stage
    uint8_t fw_flags = 0;     // log flags set before the stateful stage
};

// What the stateful stage left in the packet.
struct Seen {
    int verdict = -1;
    bool stateful_ran = false;
    uint32_t reason = 0;
    uint8_t log_flags = 0;
    conntrack_conn *conn = nullptr;
    int logged_type = -1;  // type of the dispatcher's event record, -1 none
    int32_t payload_result = 0;
    // The event record the stateful stage itself wrote (packet_log_note), if any.
    bool noted = false;
    int note_type = 0, note_reason = 0;
    std::string note;
};

struct SentCtl {
    uint32_t seq, ack;
    uint16_t window;
    uint8_t flags;
    int direction;
    bool with_mac;
};

// Recording stand-ins for the stream-inspection calls.
struct GlueState {
    int ctypes = 0;               // ctypes_find's answer
    uint32_t ssl_key = 0;         // SSL configuration of the found types
    bool tracker_fails = false;
    int tracker_result = 0;       // slim_input / slim_output
    int payload_result = 1;       // the UDP engine's answer
    int payload_calls = 0;
    int send_result = 0;
    int busy_calls = 0;
    int flushes = 0;
    int slim_frees = 0;
    int slim_feeds = 0;
    std::vector<SentCtl> sent;
};
GlueState &glue();

class ConnTrack : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Filter variables and interface settings (interface record 1).
    void set_var(uint32_t id, uint32_t value);
    uint32_t var(uint32_t id);
    void set_if(uint32_t off, uint32_t value);
    void set_coldstart(bool open);

    Seen send(const Pkt &p);
    fb::Bytes frame(const Pkt &p);
    void advance(uint64_t sec);
    uint64_t stat(unsigned idx);

    conntrack_table *table() { return conntrack_dom_table(&dom_); }
    uint32_t tcp_count() { return table()->ct_tcp_count; }
    uint32_t udp_count() { return table()->ct_udp_count; }
    size_t list_len(uint32_t list);
    size_t udp_lru_len();
    // The connection of a scenario packet (by look-up), or null.
    conntrack_conn *find(const Pkt &p);
    ct_tcp_data *tcp(conntrack_conn *c) { return qv_tcp_conn_tcpdata(c); }

    core_dom_sdh_object dom_{};
    std::vector<uint8_t> obj_;  // configuration object: header + image
    uint8_t *img_ = nullptr;
    std::vector<uint8_t> pkteng_;
    std::vector<uint8_t> ifrecs_;
    std::vector<uint8_t> micro_;  // one empty bypass table in, one out
    zrdev dev_{};
    size_t live_before_ = 0;
};

// Scenario helpers.
Pkt tcp_pkt(Dir d, uint8_t flags, uint32_t seq, uint32_t ack, uint32_t len = 0);
Pkt udp_pkt(Dir d, uint32_t len = 4, uint16_t lport = 40000, uint16_t rport = 53);

}  // namespace ct

#endif
