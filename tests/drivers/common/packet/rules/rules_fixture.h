// The firewall rules stage on the loaded driver: packet rule records and
// their lists written with the image builder, synthetic frames through the
// dispatcher, and what the stage decided (its verdict, log word and log
// flags) next to the event records read back from the log.
#ifndef RULES_FIXTURE_H
#define RULES_FIXTURE_H

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "packet_fixture.h"

extern "C" {
#include "packet/packet.h"
}

namespace rules {

using Ip = std::array<uint8_t, 16>;

// An IPv4 entry value: the address in the first word, host order.
Ip v4(uint32_t host);
// An IPv6 address from its text form.
Ip v6(const char *text);
fb::Ip6Addr a6(const char *text);
Ip ones6();
Ip mask4(uint32_t host);

struct Part {
    std::vector<std::pair<Ip, Ip>> masks;   // {address, mask}
    std::vector<std::pair<Ip, Ip>> ranges;  // {first, last}
    std::vector<std::pair<uint16_t, uint16_t>> ports;
    std::vector<fb::Mac> macs;
    uint8_t neg = 0;  // QVX_PRN_*
};

struct Rule {
    uint32_t id = 1;
    uint32_t action = QVX_PRA_DENY;
    uint8_t flags = QVX_PRF_ACTIVE | QVX_PRF_INCOMING | QVX_PRF_LOG;
    uint8_t logopt = 0;
    uint16_t proto = 0, proto2 = 0, frame = QVX_PR_FT_IP;
    uint32_t ifmask = ~0u;
    uint32_t sched = 0;
    int32_t ctx = 0;
    uint16_t icmp_type = 0, icmp_code = 0;
    uint8_t tcp_flags = 0;
    uint32_t pdu_period = 0;
    Part src, dst;

    Rule with(const std::function<void(Rule &)> &f) const
    {
        Rule r = *this;
        f(r);
        return r;
    }
    Rule nolog() const { return with([](Rule &r) { r.flags &= ~QVX_PRF_LOG; }); }
    Rule tcp_dport(uint16_t port) const
    {
        return with([port](Rule &r) {
            r.proto = 6;
            r.flags |= QVX_PRF_ANYFLAGS;
            r.dst.ports = {{port, port}};
        });
    }
};
Rule allow(uint32_t id);
Rule deny(uint32_t id);
Rule force(uint32_t id);
Rule logonly(uint32_t id);
Rule bypass(uint32_t id);

// Appends the rules and their list entries (schedule 0 and context 0 are
// the builder's: add_schedule/add_context number from 1).
void add_rules(qib *b, const std::vector<Rule> &rules);
// A schedule record with the given {byte, bits} set; its index.
uint32_t add_schedule(qib *b, const std::vector<std::pair<unsigned, uint8_t>> &bytes);

struct Pkt {
    uint16_t eth = ETHERTYPE_IP;
    uint32_t src4 = 0x0A000001, dst4 = 0x0A000002;
    std::string src6 = "2001:db8:1::1", dst6 = "2001:db8:2::2";
    uint8_t proto = 6;
    uint16_t sport = 40000, dport = 80;
    uint8_t tcp_flags = fb::kTcpAck;
    uint8_t icmp_type = 8, icmp_code = 0;
    bool mf = false;
    uint16_t frag_off = 0;
    fb::Mac smac = fb::kMacA, dmac = fb::kMacB;
    size_t payload = 4;
};
fb::Bytes frame(const Pkt &p);

// What packet_filter answered for the last packet.
struct Seen {
    int hook = -1;  // the hook's verdict
    int verdict = -1;
    uint32_t log_id = 0;
    uint8_t log_flags = 0, log_flags2 = 0;
    uint32_t vport = 0;
};

// {type, rule id, reason} of an event record.
using Rec = std::vector<uint32_t>;

class RulesStage : public PacketDriver {
protected:
    void SetUp() override;
    // An image with the rules, no log policy, and `edit` applied last.
    int load_rules(const std::vector<Rule> &rules, const std::function<void(qib *)> &edit = nullptr);
    // One frame through the dispatcher (no stateful stage) on interface 1.
    Seen run(const fb::Bytes &frame, int dir = ULK_NET_IN);
    std::vector<qva_log_entry_s> read_records();
    std::vector<Rec> records();
    // Runs inside the rules stage: instead of packet_filter when it
    // returns >= 0 (its verdict), else before it.
    std::function<int(core_pkt *)> inside;
};

}  // namespace rules

#endif
