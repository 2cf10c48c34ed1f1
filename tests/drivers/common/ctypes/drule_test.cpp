// Dynamic rules on the virtual clock: a rule admits one connection, the
// first matching rule in the order they came, what a packet must have to
// match (direction, interface or none, protocol, pure SYN, addresses under
// their masks, IPv6, port ranges), expiry, the list's bound and the rules
// lost for want of memory.
#include "ctypes_fixture.h"

namespace cty {
namespace {

constexpr uint8_t S = fb::kTcpSyn, A = fb::kTcpAck;
constexpr uint32_t kLocal = 0x0A000001, kRemote = 0x0A000002, kVport = 77;
constexpr uint16_t kDataPort = 40001;

// What DRULE_ALLOC and DEST_PORTS make of an announcement on a control
// connection: the peer may open one TCP connection to kDataPort.
qvx_drule announced(uint32_t vport = kVport)
{
    qvx_drule r{};
    r.dr_lifetime = 60;
    r.dr_proto = 6;
    r.dr_ifmask = 0xFFFFFFFFu;
    r.dr_saddr[0] = kRemote;
    r.dr_smask[0] = 0xFFFFFFFFu;
    r.dr_sport_hi = 0xFFFF;
    r.dr_dport_lo = r.dr_dport_hi = kDataPort;
    r.dr_vport = vport;
    r.dr_flags = QVX_DRF_INCOMING;
    return r;
}

// The peer's packet opening the data connection (from its port 20).
ct::Pkt data_open(uint8_t flags = S, uint16_t rport = 20, uint16_t lport = kDataPort)
{
    ct::Pkt p = ct::tcp_pkt(ct::IN, flags, 7000, flags & A ? 1 : 0);
    p.lport = lport;
    p.rport = rport;
    return p;
}

class Drules : public Ctypes {
protected:
    void SetUp() override
    {
        Ctypes::SetUp();
        ASSERT_EQ(drule_init(&dom_), 0);
    }
    void TearDown() override
    {
        drule_cleanup(&dom_);
        Ctypes::TearDown();
    }
    void add(const qvx_drule &r) { drule_add_dom(&r, &dom_); }
    void restart()
    {
        drule_cleanup(&dom_);
        ASSERT_EQ(drule_init(&dom_), 0);
    }
    // The virtual port the list gives p (the packet without its interface
    // when no_if).
    uint32_t vport_of(const ct::Pkt &p, bool no_if = false)
    {
        uint32_t v = UINT32_MAX;
        probe(p, [&](core_pkt *pkt) {
            zrdev *dev = pkt->zrdev;
            if (no_if)
                pkt->zrdev = nullptr;
            v = drules_find_virtual_port(pkt);
            pkt->zrdev = dev;
        });
        EXPECT_NE(v, UINT32_MAX) << "the probe ran";
        return v;
    }
};

TEST_F(Drules, a_rule_admits_one_connection)
{
    add(announced());
    EXPECT_EQ(vport_of(data_open()), kVport);
    EXPECT_EQ(vport_of(data_open()), 0u) << "the same connection again";
}

TEST_F(Drules, the_first_matching_rule_in_order_is_used_and_the_others_stay)
{
    qvx_drule elsewhere = announced(70);
    elsewhere.dr_dport_lo = elsewhere.dr_dport_hi = 1;
    add(elsewhere);
    add(announced(77));
    add(announced(78));
    EXPECT_EQ(vport_of(data_open()), 77u);
    EXPECT_EQ(vport_of(data_open()), 78u);
    EXPECT_EQ(vport_of(data_open()), 0u);
    EXPECT_EQ(vport_of(data_open(S, 20, 1)), 70u);
}

// The engine hands a rule over with the packet it inspected; the rule goes
// to that packet's domain.
TEST_F(Drules, a_rule_added_with_a_packet_goes_to_its_domain)
{
    qvx_drule r = announced();
    ct::Pkt control = ct::tcp_pkt(ct::OUT, A, 1, 1, 20);
    control.rport = 21;
    probe(control, [&](core_pkt *pkt) { drule_add(&r, pkt); });
    EXPECT_EQ(vport_of(data_open()), kVport);
}

// The firewall rules ask the list for a packet without a connection; the
// admitted connection is classified by the rule's virtual port (through
// the image's dynamic port pairs), a later one by its destination port.
TEST_F(Drules, an_admitted_connection_is_classified_by_the_rules_virtual_port)
{
    Fset f({ports(65537, 65537, 6), ports(kDataPort, kDataPort, 3, QVX_CTF_TCP | QVX_CTF_INBOUND),
            ports(65537, 65537, 7, QVX_CTF_TCP | QVX_CTF_INBOUND)},
           {{kVport, 65537}});
    f.build();
    add(announced());
    for (std::vector<int> want : {std::vector<int>{7}, std::vector<int>{3}}) {
        qvx_conndesc q{};
        int n = -1;
        probe(data_open(), [&](core_pkt *pkt) { n = ctypes_find(f.get(), pkt, pkt->vport, &q, 0); },
              At::stateful);
        ASSERT_GE(n, 0) << "the probe ran";
        EXPECT_EQ(ids(q, n), want);
    }
}

TEST_F(Drules, what_a_packet_must_have_to_match)
{
    auto edit = [](void (*f)(qvx_drule &)) {
        qvx_drule r = announced();
        f(r);
        return r;
    };
    qvx_drule sports = edit([](qvx_drule &r) {
        r.dr_sport_lo = 1000;
        r.dr_sport_hi = 2000;
    });
    // Rules that leave the addresses open (both masks 0), and two that pin
    // them as an IPv4 opener would.
    qvx_drule udp_any = edit([](qvx_drule &r) {
        r.dr_proto = 17;
        r.dr_saddr[0] = 0;
        r.dr_smask[0] = 0;
    });
    qvx_drule tcp_any = udp_any, udp_opener = udp_any, udp_dmask = udp_any;
    tcp_any.dr_proto = 6;
    udp_opener.dr_smask[0] = 0xFFFFFFFFu;
    udp_dmask.dr_dmask[0] = 0xFF000000;
    ct::Pkt from_net = data_open(), v6 = data_open(), other_host = data_open();
    from_net.remote = 0x0A0000FE;
    v6.v6 = true;
    other_host.remote = 0x0B000002;
    ct::Pkt dgram = ct::udp_pkt(ct::IN, 4, kDataPort, 20), dgram6 = dgram;
    dgram6.v6 = true;
    ct::Pkt out_syn = ct::tcp_pkt(ct::OUT, S, 1, 0);
    out_syn.lport = 40002;
    out_syn.rport = 21;
    struct Case {
        const char *name;
        qvx_drule rule;
        ct::Pkt pkt;
        bool no_if;
        uint32_t want;
    } cases[] = {
        {"the announced connection", announced(), data_open(), false, kVport},
        {"an outgoing packet", announced(), ct::tcp_pkt(ct::OUT, S, 1, 0), false, 0},
        {"an outgoing rule", edit([](qvx_drule &r) {
             r.dr_flags = 0;
             r.dr_saddr[0] = kLocal;
             r.dr_dport_lo = r.dr_dport_hi = 21;
         }), out_syn, false, kVport},
        {"SYN-ACK", announced(), data_open(S | A), false, 0},
        {"ACK", announced(), data_open(A), false, 0},
        {"UDP rule, TCP packet", edit([](qvx_drule &r) { r.dr_proto = 17; }), data_open(), false, 0},
        {"UDP", edit([](qvx_drule &r) { r.dr_proto = 17; }), dgram, false, kVport},
        {"another source", announced(), other_host, false, 0},
        {"source in a network", edit([](qvx_drule &r) {
             r.dr_saddr[0] = 0x0A000000;
             r.dr_smask[0] = 0xFF000000;
         }), from_net, false, kVport},
        {"destination pinned", edit([](qvx_drule &r) {
             r.dr_daddr[0] = kLocal;
             r.dr_dmask[0] = 0xFFFFFFFFu;
         }), data_open(), false, kVport},
        {"another destination", edit([](qvx_drule &r) {
             r.dr_daddr[0] = 0x0A000009;
             r.dr_dmask[0] = 0xFFFFFFFFu;
         }), data_open(), false, 0},
        {"source port at the low end", sports, data_open(S, 1000), false, kVport},
        {"source port at the high end", sports, data_open(S, 2000), false, kVport},
        {"source port below", sports, data_open(S, 999), false, 0},
        {"source port above", sports, data_open(S, 2001), false, 0},
        {"destination port at the high end", edit([](qvx_drule &r) { r.dr_dport_hi = 40010; }),
         data_open(S, 20, 40010), false, kVport},
        {"destination port above", edit([](qvx_drule &r) { r.dr_dport_hi = 40010; }),
         data_open(S, 20, 40011), false, 0},
        {"interface 1 in the mask", edit([](qvx_drule &r) { r.dr_ifmask = 1u << 1; }), data_open(),
         false, kVport},
        {"interface 1 not in the mask", edit([](qvx_drule &r) { r.dr_ifmask = 1u << 2; }),
         data_open(), false, 0},
        {"no interface, all interfaces", announced(), data_open(), true, kVport},
        {"no interface, bit 31", edit([](qvx_drule &r) { r.dr_ifmask = 1u << 31; }), data_open(),
         true, kVport},
        {"no interface, bit 31 clear", edit([](qvx_drule &r) { r.dr_ifmask = 0x7FFFFFFFu; }),
         data_open(), true, 0},
        {"IPv6 TCP, zero masks", tcp_any, v6, false, 0},
        {"IPv6 UDP, zero masks", udp_any, dgram6, false, kVport},
        {"IPv6 UDP, the opener's source mask", udp_opener, dgram6, false, 0},
        {"IPv6 UDP, a destination mask", udp_dmask, dgram6, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        add(c.rule);
        EXPECT_EQ(vport_of(c.pkt, c.no_if), c.want);
    }
}

// A rule lives its lifetime from when it was added: at its expiry it still
// admits; a second later a look-up removes it, even for a packet it would
// have admitted, and rules that do not match are removed on the way too.
TEST_F(Drules, expired_rules_are_removed_by_the_lookup_that_reaches_them)
{
    qva_trace_level = 3;
    add(announced(77));
    advance(60);
    EXPECT_EQ(vport_of(data_open()), 77u);

    qvx_drule elsewhere = announced(70);
    elsewhere.dr_dport_lo = elsewhere.dr_dport_hi = 1;
    add(elsewhere);
    add(announced(78));
    take_log();
    advance(61);
    EXPECT_EQ(vport_of(data_open()), 0u);
    std::string log = take_log();
    EXPECT_EQ(count_in(log, "drule expiring rule 78"), 1u);
    EXPECT_EQ(count_in(log, "drule expiring rule 70"), 1u);
    EXPECT_EQ(vport_of(data_open(S, 20, 1)), 0u);
    EXPECT_EQ(count_in(take_log(), "drule expiring"), 0u) << "removed once";
    qva_trace_level = 1;
}

TEST_F(Drules, a_rule_beyond_the_bound_is_lost_and_counted)
{
    qvx_drule elsewhere = announced(70);
    elsewhere.dr_dport_lo = elsewhere.dr_dport_hi = 1;
    for (uint32_t i = 0; i < DRULE_LIST_MAX; i++)
        add(elsewhere);
    qva_trace_level = 2;
    take_log();
    uint64_t errs = stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS);
    add(announced());
    EXPECT_EQ(count_in(take_log(), "drule elt alloc failure"), 1u);
    EXPECT_EQ(stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS) - errs, 1u);
    EXPECT_EQ(vport_of(data_open()), 0u);

    EXPECT_EQ(vport_of(data_open(S, 20, 1)), 70u) << "one used: room for one more";
    add(announced());
    EXPECT_EQ(vport_of(data_open()), kVport);
    qva_trace_level = 1;
}

TEST_F(Drules, a_rule_without_memory_is_lost)
{
    qva_trace_level = 2;
    take_log();
    uint64_t errs = stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS);
    ulk_fault_kmem(nullptr, 1);
    add(announced());
    ulk_fault_kmem(nullptr, 0);
    EXPECT_EQ(count_in(take_log(), "drule elt alloc failure"), 1u);
    EXPECT_EQ(stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS), errs);
    EXPECT_EQ(vport_of(data_open()), 0u);
    qva_trace_level = 1;
}

// Without a domain the list does not start; once stopped it keeps nothing
// and admits nothing, and the rules it held are freed (the fixture checks
// the memory).
TEST_F(Drules, the_list_lives_from_init_to_cleanup)
{
    EXPECT_EQ(drule_init(nullptr), ZR_ERR_NO_DOM);
    add(announced(77));
    add(announced(78));
    drule_cleanup(&dom_);
    EXPECT_EQ(vport_of(data_open()), 0u);
    add(announced(79));
    ASSERT_EQ(drule_init(&dom_), 0);
    EXPECT_EQ(vport_of(data_open()), 0u);
}

}  // namespace
}  // namespace cty
