// Random rules and packets against a reference matcher written here from
// the rule semantics: catches slips of order, negation and family in the
// stage that reads the image's records.
#include <random>

#include <arpa/inet.h>

#include "rules_fixture.h"

namespace rules {
namespace {

struct Expect {
    int verdict;
    uint32_t log_id;
    uint8_t log_flags;
};

bool tail_set(const Ip &a)
{
    for (int i = 4; i < 16; i++)
        if (a[i])
            return true;
    return false;
}

uint32_t first_word(const Ip &a)
{
    uint32_t v;
    memcpy(&v, a.data(), 4);
    return v;
}

// The packet's address as the reference sees it.
struct Addr {
    bool v6;
    uint32_t v4;  // host order
    Ip a6;
};

Addr addr_of(const Pkt &p, bool src)
{
    Addr a{p.eth == ETHERTYPE_IPV6, src ? p.src4 : p.dst4, {}};
    if (a.v6)
        a.a6 = v6((src ? p.src6 : p.dst6).c_str());
    return a;
}

bool in_list(const Part &part, const Addr &a)
{
    for (auto &m : part.masks) {
        if (tail_set(m.second) != a.v6)
            continue;
        if (!a.v6 && (first_word(m.first) & first_word(m.second)) == (a.v4 & first_word(m.second)))
            return true;
        if (a.v6) {
            bool all = true;
            for (int i = 0; i < 16; i++)
                all = all && ((m.first[i] ^ a.a6[i]) & m.second[i]) == 0;
            if (all)
                return true;
        }
    }
    for (auto &r : part.ranges) {
        if ((tail_set(r.first) || tail_set(r.second)) != a.v6)
            continue;
        if (!a.v6 && first_word(r.first) <= a.v4 && a.v4 <= first_word(r.second))
            return true;
        if (a.v6 && r.first <= a.a6 && a.a6 <= r.second)  // std::array compares bytes in order
            return true;
    }
    return false;
}

bool list_ok(bool has, bool found, bool neg) { return !has || found != neg; }

bool ref_match(const Rule &r, const Pkt &p)
{
    bool ip = p.eth == ETHERTYPE_IP || p.eth == ETHERTYPE_IPV6;
    bool frame = r.frame == QVX_PR_FT_IP ? ip : r.frame == QVX_PR_FT_IPV4_ONLY ? p.eth == ETHERTYPE_IP
                                                                                : p.eth == r.frame;
    if (r.frame != 0 && frame == ((r.flags & QVX_PRF_FRAMENOT) != 0))
        return false;
    auto has_mac = [](const Part &part, const fb::Mac &m) {
        return std::find(part.macs.begin(), part.macs.end(), m) != part.macs.end();
    };
    if (!list_ok(!r.src.macs.empty(), has_mac(r.src, p.smac), r.src.neg & QVX_PRN_MAC) ||
        !list_ok(!r.dst.macs.empty(), has_mac(r.dst, p.dmac), r.dst.neg & QVX_PRN_MAC))
        return false;
    bool ip_rule = r.frame == QVX_PR_FT_IP || r.frame == QVX_PR_FT_IPV4_ONLY || r.frame == ETHERTYPE_IPV6;
    if (!ip_rule || (r.flags & QVX_PRF_FRAMENOT))
        return true;
    if (!ip)
        return false;
    const Part *parts[2] = {&r.src, &r.dst};
    for (int s = 0; s < 2; s++) {
        const Part &part = *parts[s];
        bool has = !part.masks.empty() || !part.ranges.empty();
        if (!list_ok(has, has && in_list(part, addr_of(p, s == 0)), part.neg & QVX_PRN_ADDR))
            return false;
    }
    if (r.proto == 0)
        return true;
    bool same = p.proto == r.proto || (r.proto2 != 0 && p.proto == r.proto2);
    if (same == ((r.flags & QVX_PRF_PROTONOT) != 0))
        return false;
    uint16_t ports[2] = {p.sport, p.dport};
    for (int s = 0; s < 2; s++) {
        const Part &part = *parts[s];
        bool found = false;
        for (auto &pr : part.ports)
            found = found || (pr.first <= ports[s] && ports[s] <= pr.second);
        if (!list_ok(!part.ports.empty(), found, part.neg & QVX_PRN_PORT))
            return false;
    }
    if (p.proto == 17 || (r.flags & QVX_PRF_ANYFLAGS))
        return true;
    bool eq = (p.tcp_flags & 0x3F) == r.tcp_flags;
    return (r.flags & QVX_PRF_NOT) ? !eq : eq;
}

// Every packet of the test comes in on interface 1.
bool ref_applies(const Rule &r)
{
    return (r.flags & QVX_PRF_INCOMING) && (r.ifmask & 2u);
}

Expect ref_walk(const std::vector<Rule> &rules, const Pkt &p)
{
    int verdict = 0;
    uint8_t flags = 0;
    const Rule *terminal = nullptr, *only = nullptr;
    uint32_t reason = 0, log_id = 0;
    for (const Rule &r : rules) {
        if (!ref_applies(r))
            continue;
        if (!ref_match(r, p)) {
            if (r.action == QVX_PRA_ALLOW) {
                verdict = 1;
                reason = 123;
                if (r.flags & QVX_PRF_LOG)
                    flags |= PACKET_LOG_DENY;
            }
            continue;
        }
        if (r.action == QVX_PRA_BYPASS)
            return {2, 0, flags};
        if (r.action == QVX_PRA_LOG_ONLY) {
            flags |= PACKET_LOG_ONLY;
            only = &r;
            continue;
        }
        terminal = &r;
        if (r.action == QVX_PRA_ALLOW || r.action == QVX_PRA_FORCE_ALLOW) {
            verdict = 0;
            flags &= ~PACKET_LOG_DENY;
            if (r.action == QVX_PRA_FORCE_ALLOW)
                flags |= PACKET_LOG_FORCE;
        } else {
            verdict = 1;
            flags = (flags & ~PACKET_LOG_DENY) | ((r.flags & QVX_PRF_LOG) ? PACKET_LOG_DENY : 0);
        }
        break;
    }
    if (flags & PACKET_LOG_DENY) {
        if (terminal) {
            log_id = terminal->id;
        } else {
            flags |= PACKET_LOG_REASON;
            log_id = reason;
        }
    } else if (flags & PACKET_LOG_ONLY) {
        log_id = only->id;
    }
    return {verdict, log_id, flags};
}

// Small pools, so that rules and packets meet often.
const uint32_t kAddr4[] = {0x0A000001, 0x0A000002, 0x0A0000FF, 0xC0A80101};
const char *const kAddr6[] = {"2001:db8::1", "2001:db8::80", "2001:db8:1::", "fe80::2"};
const uint16_t kPorts[] = {53, 80, 443, 8080};

struct Gen {
    std::mt19937 rng;
    explicit Gen(unsigned seed) : rng(seed) {}
    unsigned pick(unsigned n) { return rng() % n; }
    bool coin(unsigned in = 2) { return pick(in) == 0; }

    void add_addrs(Part &part)
    {
        unsigned n = pick(3);
        for (unsigned i = 0; i < n; i++) {
            if (coin()) {
                uint32_t a = kAddr4[pick(4)];
                if (coin())
                    part.masks.push_back({v4(a), mask4(coin() ? 0xFFFFFFFFu : 0xFFFFFF00u)});
                else
                    part.ranges.push_back({v4(a), v4(a + pick(300))});
            } else {
                Ip a = v6(kAddr6[pick(4)]);
                if (coin()) {
                    Ip m = ones6();
                    if (coin())
                        std::fill(m.begin() + 8, m.end(), 0);  // a /64
                    part.masks.push_back({a, m});
                } else {
                    Ip last = a;
                    last[15] = static_cast<uint8_t>(last[15] + pick(200));
                    part.ranges.push_back({a, last});
                }
            }
        }
        if (coin(4))
            part.neg |= QVX_PRN_ADDR;
    }
    void add_ports(Part &part)
    {
        if (coin())
            return;
        uint16_t lo = kPorts[pick(4)];
        part.ports.push_back({lo, static_cast<uint16_t>(lo + pick(2) * 400)});
        if (coin(4))
            part.neg |= QVX_PRN_PORT;
    }
    void add_macs(Part &part)
    {
        if (!coin(4))
            return;
        part.macs.push_back(coin() ? fb::kMacA : fb::kMacB);
        if (coin())
            part.neg |= QVX_PRN_MAC;
    }
    Rule rule(uint32_t id)
    {
        const uint32_t actions[] = {QVX_PRA_ALLOW, QVX_PRA_ALLOW, QVX_PRA_DENY, QVX_PRA_DENY,
                                    QVX_PRA_FORCE_ALLOW, QVX_PRA_LOG_ONLY, QVX_PRA_BYPASS};
        const uint16_t frames[] = {QVX_PR_FT_IP, QVX_PR_FT_IP, QVX_PR_FT_IP, QVX_PR_FT_IPV4_ONLY,
                                   ETHERTYPE_IPV6, 0};
        Rule r;
        r.id = id;
        r.action = actions[pick(7)];
        r.frame = frames[pick(6)];
        r.flags = QVX_PRF_ACTIVE;
        if (!coin(8))
            r.flags |= QVX_PRF_INCOMING;
        if (coin())
            r.flags |= QVX_PRF_LOG;
        if (coin(8))
            r.flags |= QVX_PRF_FRAMENOT;
        if (coin(6))
            r.ifmask = 1u << 3;
        const uint16_t protos[] = {0, 6, 17, 6};
        r.proto = protos[pick(4)];
        if (r.proto && coin(5))
            r.proto2 = r.proto == 6 ? 17 : 6;
        if (r.proto && coin(6))
            r.flags |= QVX_PRF_PROTONOT;
        if (coin())
            r.flags |= QVX_PRF_ANYFLAGS;
        else if (coin(3))
            r.flags |= QVX_PRF_NOT;
        r.tcp_flags = coin() ? fb::kTcpAck : fb::kTcpAck | fb::kTcpPsh;
        add_addrs(r.src);
        add_addrs(r.dst);
        add_ports(r.src);
        add_ports(r.dst);
        add_macs(r.src);
        add_macs(r.dst);
        return r;
    }
    Pkt packet()
    {
        Pkt p;
        p.eth = coin() ? ETHERTYPE_IP : ETHERTYPE_IPV6;
        p.src4 = kAddr4[pick(4)] + pick(2);
        p.dst4 = kAddr4[pick(4)] + pick(2);
        p.src6 = kAddr6[pick(4)];
        p.dst6 = kAddr6[pick(4)];
        p.proto = coin() ? 6 : 17;
        p.sport = static_cast<uint16_t>(kPorts[pick(4)] + pick(2));
        p.dport = static_cast<uint16_t>(kPorts[pick(4)] + pick(2));
        p.tcp_flags = coin() ? fb::kTcpAck : fb::kTcpAck | fb::kTcpPsh;
        p.smac = coin() ? fb::kMacA : fb::mac(7);
        p.dmac = coin() ? fb::kMacB : fb::mac(8);
        return p;
    }
};

std::string describe(const Pkt &p)
{
    std::string s = p.eth == ETHERTYPE_IP ? "IPv4 " : "IPv6 " + p.src6 + " -> " + p.dst6 + " ";
    return s + "proto " + std::to_string(p.proto) + " ports " + std::to_string(p.sport) + " -> " +
           std::to_string(p.dport) + " flags " + std::to_string(p.tcp_flags);
}

TEST_F(RulesStage, RandomRulesAgreeWithTheReferenceMatcher)
{
    Gen g(20261227);
    int compared = 0, dropped = 0;
    for (int image = 0; image < 25; image++) {
        std::vector<Rule> rules;
        unsigned n = 1 + g.pick(8);
        for (unsigned i = 0; i < n; i++)
            rules.push_back(g.rule(100 + i));
        ulk_clock_advance(2ull * 1000000);  // the other half may be filled again
        ASSERT_EQ(load_rules(rules), 0);
        for (int k = 0; k < 40; k++) {
            Pkt p = g.packet();
            Seen s = run(frame(p));
            Expect e = ref_walk(rules, p);
            uint8_t mask = PACKET_LOG_DENY | PACKET_LOG_ONLY | PACKET_LOG_REASON | PACKET_LOG_FORCE;
            EXPECT_EQ(s.verdict, e.verdict) << "image " << image << ": " << describe(p);
            EXPECT_EQ(s.log_flags & mask, e.log_flags) << "image " << image << ": " << describe(p);
            if (e.verdict != 2) {
                EXPECT_EQ(s.log_id, e.log_id) << "image " << image << ": " << describe(p);
            }
            compared++;
            dropped += e.verdict == 1;
        }
        read_records();
    }
    EXPECT_EQ(compared, 1000);
    EXPECT_GT(dropped, 100) << "the pools make rules meet packets";
    EXPECT_LT(dropped, 900);
}

}  // namespace
}  // namespace rules
