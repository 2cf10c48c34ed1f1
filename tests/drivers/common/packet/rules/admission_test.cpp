// Dynamic rules after the walk: a connection whose payload state carries
// the dynamic-rule mark admits a dropped packet; without a connection the
// dynamic rules are asked (none is kept while connection types are stood
// in for, so none admits).
#include "rules_fixture.h"

extern "C" {
#include "conntrack/conntrack.h"
#include "qvx_engine.h"
}

namespace rules {
namespace {

// A connection of the protocol with a payload state of the given flags.
struct FakeConn {
    explicit FakeConn(uint8_t proto, uint8_t flags)
    {
        mem.assign(sizeof(conntrack_conn) + 32 + sizeof(ct_tcp_data) + sizeof(ct_udp_data), 0);
        c = reinterpret_cast<conntrack_conn *>(mem.data());
        c->ctc_family = CT_FAMILY_V4;
        c->ctc_proto = proto;
        EXPECT_EQ(zr_spinlock_init(&c->ctc_lock, 0), 0);
        memset(&cs, 0, sizeof cs);
        cs.cs_flags = flags;
        if (proto == CT_PROTO_TCP)
            qv_tcp_conn_tcpdata(c)->tcd_payload = &cs;
        else
            qv_udp_conn_udpdata(c)->ucd_payload = &cs;
    }
    ~FakeConn() { zr_spinlock_clear(&c->ctc_lock); }
    std::vector<uint64_t> mem_words;
    std::vector<uint8_t> mem;
    conntrack_conn *c;
    qvx_constate cs;
};

struct AdmitCase {
    const char *name;
    uint8_t proto, tcp_flags;
    int conn_flags;  // -1: no connection
    int verdict;
    uint8_t log_flags;
};

void PrintTo(const AdmitCase &c, std::ostream *os) { *os << c.name; }

const AdmitCase kAdmit[] = {
    {"tcp_of_a_marked_connection", 6, fb::kTcpAck, QVX_CSF_DRULE, 0, 0},
    {"tcp_of_an_unmarked_connection", 6, fb::kTcpAck, 0, 1, PACKET_LOG_DENY},
    {"tcp_without_connection", 6, fb::kTcpAck, -1, 1, PACKET_LOG_DENY},
    {"syn_asks_the_dynamic_rules", 6, fb::kTcpSyn, QVX_CSF_DRULE, 1, PACKET_LOG_DENY},
    {"udp_of_a_marked_connection", 17, 0, QVX_CSF_DRULE, 0, 0},
    {"udp_without_connection_asks_the_dynamic_rules", 17, 0, -1, 1, PACKET_LOG_DENY},
};

class Admission : public RulesStage, public ::testing::WithParamInterface<AdmitCase> {};

TEST_P(Admission, DynamicRuleCancelsADrop)
{
    const AdmitCase &c = GetParam();
    ASSERT_EQ(load_rules({deny(1)}), 0);
    std::unique_ptr<FakeConn> conn;
    if (c.conn_flags >= 0)
        conn = std::make_unique<FakeConn>(c.proto, static_cast<uint8_t>(c.conn_flags));
    inside = [&](core_pkt *p) {
        p->conn = conn ? conn->c : nullptr;
        p->log_flags |= PACKET_LOG_ADMIT;
        int v = packet_filter_rules(p);
        p->conn = nullptr;
        return v;
    };
    Pkt pkt;
    pkt.proto = c.proto;
    pkt.tcp_flags = c.tcp_flags;
    Seen s = run(frame(pkt));
    EXPECT_EQ(s.verdict, c.verdict);
    EXPECT_EQ(s.log_flags & (PACKET_LOG_DENY | PACKET_LOG_ADMIT),
              c.verdict == 0 ? 0 : c.log_flags | PACKET_LOG_ADMIT);
    EXPECT_EQ(s.vport, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, Admission, ::testing::ValuesIn(kAdmit),
                         [](const ::testing::TestParamInfo<AdmitCase> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace rules
