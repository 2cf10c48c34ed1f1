// Fuzz target of the driver's packet parser: arbitrary frames through the
// packet hook (core_pkt_hook parses each into a core_pkt), and, from stand-in
// stages, the helpers the real stages use on the parsed packet: the chunk
// iterator in its three modes, the TCP option parser, the software TCP
// checksum and the whole-frame copies. The input is
//
//   u8      flags: bit 0 outgoing, bit 1 no room for the link header in
//           front of the IP header, bit 2 a non-data block between data
//           blocks, bit 3 the second interface, bit 4 no link header at
//           all, bits 5-6 the stages' log flags (an event record), bit 7
//           the trace at level 4 (the hook's packet dump)
//   u8      n (low 3 bits): cut points of the block chain follow
//   n x u16 cut points, offsets from the IP header (big-endian)
//   ...     the frame: a 14-byte link header, then the datagram
//
// Besides ASan and UBSan, the stages check what they read against the frame
// itself: the iterator hands out the frame's bytes at the offsets the parse
// gave, and the software TCP checksum equals the checksum of a contiguous
// copy.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "feed.h"
#include "packet_fixture.h"

namespace {

struct Frame {
    const uint8_t *ip = nullptr;  // the datagram as delivered
    size_t len = 0;
    uint8_t log_flags = 0;
};
Frame g_frame;

void check(bool ok)
{
    if (!ok)
        abort();
}

// Bytes at `off` from the IP header must be the frame's own.
void expect_frame_bytes(uint32_t off, const uint8_t *data, uint32_t n)
{
    check(off <= g_frame.len && n <= g_frame.len - off);
    check(memcmp(data, g_frame.ip + off, n) == 0);
}

// Reads an iterator to its end; the offset of the next byte it would give.
uint32_t read_all(core_pkt *p, uint32_t off)
{
    const uint8_t *d;
    uint32_t n;
    while (core_pkt_iterate_read(p, &d, &n) == 0) {
        expect_frame_bytes(off, d, n);
        off += n;
    }
    core_pkt_iterate_end(p);
    return off;
}

void exercise_iterator(core_pkt *p)
{
    if (core_pkt_iterate_start(p, CORE_ITER_IP, 0) == 0)
        check(read_all(p, 0) == p->dgram_len);
    if (core_pkt_iterate_start(p, CORE_ITER_IP, 7) == 0)
        (void)read_all(p, 7);
    uint32_t trans = p->trans_hlen != 0 ? p->trans_off : p->payload_off;
    if (core_pkt_iterate_start(p, CORE_ITER_TRANS, 0) == 0)
        (void)read_all(p, trans);
    if (core_pkt_iterate_start(p, CORE_ITER_PAYLOAD, 0) == 0)
        check(read_all(p, p->payload_off) <= (uint32_t)p->payload_off + p->payload_len);
}

// The checksum of the header and payload copied out of the frame.
uint32_t contiguous_tcp_sum(const core_pkt *p)
{
    std::vector<uint8_t> seg(g_frame.ip + p->trans_off,
                             g_frame.ip + p->payload_off + p->payload_len);
    zr_set_tcp_full_xsum(p->ip_hdr, seg.data(), seg.data() + p->trans_hlen, p->payload_len);
    return (uint32_t)seg[16] << 8 | seg[17];
}

void exercise_tcp(core_pkt *p)
{
    if (p->proto != 6 || p->trans_hlen < 20 || (p->frag & CORE_FRAG_OFFSET_MASK) != 0)
        return;
    core_tcp_opt_parser parser;
    if (core_pkt_tcp_opt_parser_start(&parser, p) == 0) {
        const uint8_t *v;
        uint8_t l;
        while (core_pkt_tcp_opt_parser_next(&parser, &v, &l) != 0)
            expect_frame_bytes(p->trans_off + 20 + (uint32_t)(v - parser.opts), v, l);
        core_pkt_tcp_opt_parser_end(&parser);
    }
    uint8_t buf[40];
    for (int kind : {2, 3, 4, 5, 8})
        check(core_tcp_option_parse(p, kind, buf, sizeof buf) <= (int)sizeof buf);
    (void)core_pkt_tcp_parse_sack_option_max(p);
    if (p->ethertype != ETHERTYPE_IP ||
        (uint32_t)p->payload_off + p->payload_len > g_frame.len)
        return;
    uint32_t sum = core_pkt_tcp_swcksum(p);
    if (sum != 0xFFFFFFFFu)
        check(sum == contiguous_tcp_sum(p));
}

void exercise_copies(core_pkt *p)
{
    for (uint32_t n : {0u, 1u, 14u, 15u, 64u, 0xFFFFFFFFu}) {
        uint8_t *copy = zr_get_packet_data(p, n);
        if (copy != nullptr)
            zr_free(copy);
    }
    for (int headers_only = 0; headers_only < 2; headers_only++) {
        uint32_t n = 0;
        uint8_t *copy = zr_record_whole_packet(p, 1, nullptr, headers_only, &n);
        if (copy != nullptr)
            zr_free(copy);
    }
}

void exercise(core_pkt *p)
{
    exercise_iterator(p);
    exercise_tcp(p);
    exercise_copies(p);
    if (qva_trace_level >= 4)
        dbgdumppkt(p);
}

int st_micro(core_pkt *p)
{
    exercise(p);
    p->log_flags = g_frame.log_flags;
    return 0;
}
int st_pass(core_pkt *) { return 0; }
int st_rules(core_pkt *, uint8_t *) { return 0; }
int st_reasm(core_pkt *p, ir_handle **out)
{
    exercise(p);  // fragments reach the stages here
    *out = nullptr;
    return 0;
}
zr_pkt *st_reasm_pkt(ir_handle *) { return nullptr; }
void st_reasm_rel(ir_handle *) {}
int st_tunnels(core_pkt *, uint32_t) { return 0; }
void st_lookup(core_pkt *, uint8_t *) {}
void st_hostent(void *) {}
// The verifier and the event log copy the frame, malformed ones included.
int st_verifier(core_pkt *p, zrdev *, int, int, const char *)
{
    exercise_copies(p);
    return 0;
}
int st_log(core_pkt *p, uint32_t, uint32_t, uint32_t)
{
    exercise_copies(p);
    return 0;
}

const struct core_pkt_stages kStages = {st_micro, st_pass, st_pass, st_rules, st_reasm,
                                        st_reasm_pkt, st_reasm_rel, st_tunnels, st_lookup,
                                        st_pass, st_hostent, st_verifier, st_log};

struct Driver {
    fb::Feed *feed = nullptr;
    phy_if_t ifs[2] = {0, 0};
    ulk_dev_handle *dev = nullptr;  // open for the whole run

    Driver()
    {
        ulk_log_set_target(ULK_LOG_CAPTURE);
        feed = new fb::Feed();
        ifs[0] = feed->add_if("e1000g0", 1500, fb::kMacB);
        ifs[1] = feed->add_if("e1000g1", 9000, fb::mac(0x11));
        check(ulk_module_load(&qva_module) == 0);
        cred_t self = ulk_cred_self();
        check(ulk_dev_open(0, FREAD | FWRITE, OTYP_CHR, &self, &dev) == 0);
        std::vector<uint8_t> img = image();
        check(pkt_ioctl(dev, kIoctlLoad, img.data(), (uint32_t)img.size(), nullptr, 0) == 0);
        core_pkt_set_stages(&kStages);
    }

    // Three interface records, stateful for TCP, UDP and ICMP on the first.
    static std::vector<uint8_t> image()
    {
        qib *b = qib_new();
        qib_add_ifstates(b, 1, QIB_TRACK_TCP | QIB_TRACK_UDP | QIB_TRACK_ICMP);
        qib_add_ifstates(b, 2, 0);
        qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 1);
        uint8_t *img = nullptr;
        size_t len = 0;
        check(qib_build(b, &img, &len) == 0);
        std::vector<uint8_t> v(img, img + len);
        qib_image_free(img);
        qib_free(b);
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Driver driver;
    if (size < 2)
        return -1;
    uint8_t flags = data[0];
    size_t ncuts = data[1] & 7, at = 2;
    if (size < at + 2 * ncuts)
        return -1;
    fb::ChainOpts o;
    o.link_len = (flags & 0x10) ? 0 : 14;
    o.room = (flags & 0x02) == 0;
    o.nondata_between = (flags & 0x04) != 0;
    for (size_t i = 0; i < ncuts; i++, at += 2)
        o.splits.push_back((size_t)data[at] << 8 | data[at + 1]);
    fb::Bytes frame(data + at, data + size);
    if (frame.size() <= o.link_len)
        return -1;
    g_frame.ip = frame.data() + o.link_len;
    g_frame.len = frame.size() - o.link_len;
    g_frame.log_flags = (uint8_t)((flags >> 5) & 3);
    qva_trace_level = (flags & 0x80) ? 4 : 1;
    (void)driver.feed->deliver(driver.ifs[(flags >> 3) & 1], (flags & 1) ? ULK_NET_OUT : ULK_NET_IN,
                               frame, o);
    ulk_log_capture_clear();
    driver.feed->clear_sent();
    return 0;
}
