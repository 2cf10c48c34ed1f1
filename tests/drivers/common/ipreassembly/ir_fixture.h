// The driver with the real reassembly stage between pass-through stand-ins:
// fragments built from one transport segment, the packets that the
// dispatcher runs again (read back through the iterator, as every stage
// reads them), and the time-exceeded answers the reassembly hands to the
// injection calls.
#ifndef IR_FIXTURE_H
#define IR_FIXTURE_H

#include <string>
#include <vector>

#include "packet_fixture.h"

extern "C" {
#include "ipreassembly.h"
}

// One datagram: its IP payload (transport header and data) and what the
// fragments' IP headers carry.
struct Datagram
{
    bool v6 = false;
    uint8_t proto = 17;
    uint32_t id = 0x4242;
    fb::Bytes payload;
};

// A UDP datagram of n payload bytes (8-byte header, then bytes 1, 2, ...).
Datagram udp_datagram(size_t n, bool v6 = false, uint32_t id = 0x4242);
// The same datagram with every byte after the transport header changed: the
// content of overlapping fragments that differ from the held ones.
Datagram altered(const Datagram &d);
// The frame of the fragment [from, to) of the IP payload; more-fragments is
// set unless `to` is the payload's end, or as `mf` says (0 or 1).
fb::Bytes fragment(const Datagram &d, size_t from, size_t to, int mf = -1);
// The frame of a fragment at `from` carrying `part` (d.payload unused).
fb::Bytes fragment_frame(const Datagram &d, size_t from, const fb::Bytes &part, bool more);

// A packet the dispatcher ran again on a reassembled run.
struct Rebuilt
{
    fb::Bytes ip; // as read through the iterator from the IP header
    uint8_t reentry = 0;
    uint32_t tunnel_depth = 0;
    uint32_t log_id = 0;
};

// The ICMP answer handed to the injection call.
struct IcmpSent
{
    bool v6 = false;
    fb::Bytes link, ip, icmp, data;
    uint32_t id = 0;
    uint32_t direction = 0;
};

class Reassembly : public PacketDriver
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads an image with the reassembly variables; MAX_IPFRAG 64 and a
    // 5 s timeout unless edit sets others.
    void load_vars(int policy, bool streaming, const std::function<void(qib *)> &edit = nullptr);
    int send(const fb::Bytes &frame, int dir = ULK_NET_IN) { return deliver(dir, frame); }
    // send for any thread (the feed's copy of the passed frame is not).
    int send_mt(const fb::Bytes &frame);
    // The bytes after the rebuilt packet's IP and transport headers.
    static fb::Bytes run_data(const Rebuilt &r);
    // For each byte of a run starting at IP payload offset `from`: 'o' as in
    // `orig`, 'n' as in `alt`, '?' neither.
    static std::string sources(const fb::Bytes &data, size_t from, const Datagram &orig, const Datagram &alt);
    void cleanup_now();

    static std::vector<Rebuilt> &rebuilt();
    static std::vector<IcmpSent> &icmp_sent();
    // The verdict of the rules stage for whole packets (fragments pass it).
    static int &whole_verdict();
    // The event-record id the rules stage gives each fragment.
    static uint32_t &frag_log_id();
};

#endif
