#include "slim_fixture.h"

namespace slimtest {

namespace {

Engine g_engine;

// The payload bytes of the packet after `skip`, read with the packet's own
// iterator.
std::string payload_of(core_pkt *pkt, uint32_t skip)
{
    std::string out;
    const uint8_t *chunk;
    uint32_t n;
    if (core_pkt_iterate_start(pkt, CORE_ITER_PAYLOAD, 0) != 0)
        return out;
    while (core_pkt_iterate_read(pkt, &chunk, &n) == 0)
        out.append(reinterpret_cast<const char *>(chunk), n);
    core_pkt_iterate_end(pkt);
    return skip < out.size() ? out.substr(skip) : std::string();
}

int hand(core_pkt *pkt, const std::string &bytes, int kind, int result)
{
    g_engine.calls[kind]++;
    if (!g_engine.refuse.empty() && bytes.find(g_engine.refuse) != std::string::npos) {
        g_engine.refused_kind = kind;
        return -1;
    }
    g_engine.seen[core_pkt_is_outgoing(pkt) ? OUT : IN] += bytes;
    return result;
}

int eng_packet(qvx_constate *, core_pkt *pkt, uint32_t)
{
    return hand(pkt, payload_of(pkt, 0), 0, static_cast<int>(pkt->payload_len));
}
int eng_packet_gen(qvx_constate *, core_pkt *pkt, uint32_t, uint32_t skip)
{
    return hand(pkt, payload_of(pkt, skip), 1, static_cast<int>(pkt->payload_len));
}
int eng_buffer(qvx_constate *, uint8_t **buf, uint32_t len, core_pkt *pkt)
{
    return hand(pkt, std::string(reinterpret_cast<const char *>(*buf), len), 2,
                static_cast<int>(len));
}

int one_type(const void *, core_pkt *, uint32_t, void *, int) { return 1; }
int no_send(core_pkt *, const uint8_t *, uint32_t, uint32_t, uint16_t, uint8_t, const void *,
            uint32_t, int)
{
    return 0;
}

}  // namespace

Engine &engine() { return g_engine; }

void Slim::SetUp()
{
    ConnTrack::SetUp();
    g_engine = Engine{};
    glue_ = conntrack_default_glue;
    glue_.ctypes_find = one_type;
    glue_.payload_packet = eng_packet;
    glue_.payload_packet_gen = eng_packet_gen;
    glue_.payload_buffer = eng_buffer;
    glue_.send_tcp_ctl = no_send;
    conntrack_set_glue(&glue_);
}

void Slim::TearDown()
{
    conntrack_invalidate_all(&dom_);  // the trackers are freed through glue_
    advance(2);
    deadl_cleanup(table(), 0xFFFFFFFFu);
    ConnTrack::TearDown();
}

void Slim::open(uint32_t isn_out, uint32_t isn_in)
{
    isn_out_ = isn_out;
    isn_in_ = isn_in;
    syn_ = ct::tcp_pkt(OUT, fb::kTcpSyn, isn_out, 0);
    syn_.lport = lport_;
    ASSERT_EQ(send(syn_).verdict, 0);
    ASSERT_NE(tracker(), nullptr);
    ASSERT_EQ(bare(IN, static_cast<uint32_t>(-1), fb::kTcpSyn | kAck).verdict, 0);
    ASSERT_EQ(bare(OUT, 0, kAck).verdict, 0);
}

ct::Seen Slim::seg(Dir d, uint32_t off, const std::string &bytes, uint8_t flags)
{
    ct::Pkt p = ct::tcp_pkt(d, flags, seq_of(d, off), seq_of(d == OUT ? IN : OUT, 0));
    p.lport = lport_;
    p.payload.assign(bytes.begin(), bytes.end());
    p.len = static_cast<uint32_t>(bytes.size());
    return send(p);
}

ct::Seen Slim::bare(Dir d, uint32_t off, uint8_t flags, uint32_t ack)
{
    ct::Pkt p = ct::tcp_pkt(d, flags, seq_of(d, off), ack ? ack : seq_of(d == OUT ? IN : OUT, 0));
    p.lport = lport_;
    return send(p);
}

conntrack_conn *Slim::conn() { return find(syn_); }

qva_slim *Slim::tracker()
{
    conntrack_conn *c = conn();
    return c != nullptr ? static_cast<qva_slim *>(tcp(c)->tcd_tracker) : nullptr;
}

}  // namespace slimtest
