// The packet engine compilation: lists, schedules, IP items, packet rule
// records, the generated keep-open rules, the rule order and the micro
// tables, all read back from the compiled image.
#include "qvc_harness.h"
#include "qvc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstring>

using namespace qvctest;

namespace {

const std::string kAgent = "<SystemSetting name='agentPort' value='4118'/>\n";
// Without presets and without agentPort, an image holds the document's own
// rules and log policies only ("agent port not defined" is reported, the
// image still written).
const std::string kNoPresets = "<SystemSetting name='logRules' value='0'/>\n";

struct Built
{
    Result r;
    Image im;
};

Built Build(Dir &d, const std::string &engine, const std::string &settings = kNoPresets)
{
    Built b;
    b.r = Compile(d, Doc(settings + "<PacketEngine>\n" + engine + "</PacketEngine>\n"));
    if (b.r.rc == 0) {
        b.im = Load(d.read("doc.bin"));
        EXPECT_EQ(b.im.rc, QVX_READ_OK) << engine;
    }
    return b;
}

uint8_t *Rec(Image &im, size_t vec, size_t size, uint32_t i)
{
    EXPECT_LT(i, im.pe_count(vec));
    return im.pe_vec(vec) + (size_t)i * size;
}

uint8_t *Rule(Image &im, uint32_t i)
{
    return Rec(im, QVX_PE_RULES, QVX_PR_SIZE, i);
}

using Bytes16 = std::array<uint8_t, 16>;

Bytes16 V4(uint32_t host)
{
    Bytes16 b{};
    qvx_put_u32(b.data(), 0, host);
    return b;
}

Bytes16 V6(const char *text)
{
    Bytes16 b{};
    EXPECT_EQ(inet_pton(AF_INET6, text, b.data()), 1) << text;
    return b;
}

Bytes16 Ones()
{
    Bytes16 b;
    b.fill(0xff);
    return b;
}

Bytes16 Field(const uint8_t *rec, size_t off)
{
    Bytes16 b;
    memcpy(b.data(), rec + off, 16);
    return b;
}

// A rule that keeps TCP port traffic out of the firewall: bypass, priority 4.
std::string Bypass(const std::string &id, const std::string &extra, const std::string &dest)
{
    return "<PacketFilter type='1' id='" + id + "' filterAction='4' priority='4' frameType='0x800' protocol='6' " +
           extra + "><Flags anyFlags='true'/><SourceInfo/><DestInfo " + dest + "/></PacketFilter>\n";
}

uint32_t MicroWord(Image &im, size_t hdr_off, uint32_t table, size_t set, uint32_t bit)
{
    uint8_t *t = static_cast<uint8_t *>(qvx_get_ptr(im.hdr(), hdr_off)) + (size_t)table * QVX_MT_SIZE;
    return qvx_get_u32(t, set + 4 * (size_t)(bit / 32)) >> (bit % 32) & 1;
}

TEST(packet, ip_items)
{
    struct Entry
    {
        Bytes16 a, b;
    };
    struct Case
    {
        const char *items;
        std::vector<Entry> masks, ranges;
        const char *err; // nullptr: compiles
    } cases[] = {
        {"10.1.2.3", {{V4(0x0a010203), V4(0xffffffff)}}, {}, nullptr},
        {"10.1.*.*", {{V4(0x0a010000), V4(0xffff0000)}}, {}, nullptr},
        {"0x0a.010.0.1", {{V4(0x0a080001), V4(0xffffffff)}}, {}, nullptr},
        {"10.0.0.1-10.0.0.9", {}, {{V4(0x0a000001), V4(0x0a000009)}}, nullptr},
        {"10.0.0.0/8", {{V4(0x0a000000), V4(0xff000000)}}, {}, nullptr},
        {"10.0.0.0/0", {{V4(0x0a000000), V4(0)}}, {}, nullptr},
        {"192.168.0.0/255.255.0.0", {{V4(0xc0a80000), V4(0xffff0000)}}, {}, nullptr},
        {" 10.0.0.1 , 10.0.0.2-10.0.0.3,",
         {{V4(0x0a000001), V4(0xffffffff)}},
         {{V4(0x0a000002), V4(0x0a000003)}},
         nullptr},
        {"2001:db8::1", {{V6("2001:db8::1"), Ones()}}, {}, nullptr},
        {"::ffff:1.2.3.4", {{V6("::ffff:1.2.3.4"), Ones()}}, {}, nullptr},
        {"1:2:3:4:5:6:7:8", {{V6("1:2:3:4:5:6:7:8"), Ones()}}, {}, nullptr},
        {"::", {{V6("::"), Ones()}}, {}, nullptr},
        {"2001:db8::1-2001:db8::ff", {}, {{V6("2001:db8::1"), V6("2001:db8::ff")}}, nullptr},
        // Both ends read as IPv4 entries (bytes 4..15 zero): split so that
        // each written entry carries its family.
        {"2001:db8::-2001:db9::",
         {{V6("2001:db9::"), Ones()}},
         {{V6("2001:db8::"), V6("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff")}},
         nullptr},
        {"2001:db8::-2001:db8::", {{V6("2001:db8::"), Ones()}}, {}, nullptr},
        {"2001:db8::-2001:db8::5", {}, {{V6("2001:db8::"), V6("2001:db8::5")}}, nullptr},
        {"10.0.0.256", {}, {}, "invalid ip - field out of range 1-255"},
        {"10.0.0", {}, {}, "invalid ip field seperator"},
        {"10..0.1", {}, {}, "invalid ip field\n"},
        {"10.0.0.1x", {}, {}, "invalid ip format, cidr/mask expected"},
        {"10.0.0.1/8x", {}, {}, "invalid ip format, cidr/mask expected"},
        {"10.0.0.1-2001::1", {}, {}, "invalid ip format, cidr/mask expected"},
        {"10.0.0.0/33", {}, {}, "invalid cidr > 32"},
        {":1::2", {}, {}, "invalid start sequence\n"},
        {"2001:db8::g", {}, {}, "IPv6 addr error"},
        {"1::2::3", {}, {}, "IPv6 addr error"},
        {"12345::1", {}, {}, "IPv6 addr error"},
        {"1:2:3:4:5:6:7:8:9", {}, {}, "IPv6 input buffer error"},
        {"1:2:3", {}, {}, "IPv6 address len error"},
        {"1:2:3:4:5:6:7::8", {}, {}, "IPv6 address len error"},
        {"2001:db8::/32", {}, {}, "IPv6 CIDR support not implemented yet \n"},
    };
    for (const auto &c : cases) {
        Dir d;
        Built b = Build(d, std::string("<IpList id='1' items='") + c.items + "'/>\n");
        if (c.err != nullptr) {
            EXPECT_EQ(b.r.rc, 1) << c.items;
            EXPECT_NE(b.r.err.find(std::string("error: ") + c.err), std::string::npos) << c.items << b.r.err;
            continue;
        }
        ASSERT_EQ(b.r.rc, 0) << c.items << b.r.err;
        ASSERT_EQ(b.im.pe_count(QVX_PE_IPMASK), c.masks.size()) << c.items;
        ASSERT_EQ(b.im.pe_count(QVX_PE_IPRANGE), c.ranges.size()) << c.items;
        for (size_t i = 0; i < c.masks.size(); i++) {
            uint8_t *m = Rec(b.im, QVX_PE_IPMASK, QVX_IPM_SIZE, (uint32_t)i);
            EXPECT_EQ(Field(m, QVX_IPM_ADDR), c.masks[i].a) << c.items;
            EXPECT_EQ(Field(m, QVX_IPM_MASK), c.masks[i].b) << c.items;
            EXPECT_EQ(qvx_ipm_is_v6(m), strchr(c.items, ':') != nullptr) << c.items;
        }
        for (size_t i = 0; i < c.ranges.size(); i++) {
            uint8_t *r = Rec(b.im, QVX_PE_IPRANGE, QVX_IPR_SIZE, (uint32_t)i);
            EXPECT_EQ(Field(r, QVX_IPR_FIRST), c.ranges[i].a) << c.items;
            EXPECT_EQ(Field(r, QVX_IPR_LAST), c.ranges[i].b) << c.items;
            EXPECT_EQ(qvx_ipr_is_v6(r), strchr(c.items, ':') != nullptr) << c.items;
        }
    }
}

TEST(packet, mac_and_port_items)
{
    struct Case
    {
        std::string engine;
        std::vector<std::vector<uint8_t>> macs;
        std::vector<std::pair<uint16_t, uint16_t>> ports;
        const char *err;
    } cases[] = {
        {"<MacList id='1' items='00:11:22:33:44:55:66, a:B'/>",
         {{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {0xa, 0xb}},
         {},
         nullptr},
        {"<MacList id='1' items='00:11:22:33:44:55:66:77'/>", {}, {}, "mac address too long"},
        {"<MacList id='1' items='00:11:100'/>", {}, {}, "invalid mac address"},
        {"<MacList id='1' items='00::11'/>", {}, {}, "invalid mac address"},
        {"<MacList id='1' items='00-11'/>", {}, {}, "invalid mac seperator"},
        {"<MacList items='00:11'/>", {}, {}, "missing id attribute"},
        {"<PortList id='1' items='80, 8000-8002,0x10'/>", {}, {{80, 80}, {8000, 8002}, {16, 16}}, nullptr},
        {"<PortList id='1' items='70000'/>", {}, {}, "port out of range 0-65535"},
        {"<PortList id='1' items='80-x'/>", {}, {}, "invalid port/port range format"},
        {"<PortList id='1' items='-5'/>", {}, {}, "invalid port/port range format"},
        {"<PortList id='1' items='80:90'/>", {}, {}, "invalid port/port range format"},
    };
    for (const auto &c : cases) {
        Dir d;
        Built b = Build(d, c.engine + "\n");
        if (c.err != nullptr) {
            EXPECT_EQ(b.r.rc, 1) << c.engine;
            EXPECT_NE(b.r.err.find(std::string("error: ") + c.err), std::string::npos) << c.engine << b.r.err;
            continue;
        }
        ASSERT_EQ(b.r.rc, 0) << c.engine << b.r.err;
        ASSERT_EQ(b.im.pe_count(QVX_PE_MAC), c.macs.size()) << c.engine;
        for (size_t i = 0; i < c.macs.size(); i++) {
            uint8_t *m = Rec(b.im, QVX_PE_MAC, QVX_MAC_SIZE, (uint32_t)i);
            EXPECT_EQ(qvx_get_u16(m, QVX_MAC_LEN), c.macs[i].size());
            EXPECT_EQ(std::vector<uint8_t>(m + QVX_MAC_ADDR, m + QVX_MAC_ADDR + c.macs[i].size()), c.macs[i]);
        }
        ASSERT_EQ(b.im.pe_count(QVX_PE_PORT), c.ports.size()) << c.engine;
        for (size_t i = 0; i < c.ports.size(); i++) {
            uint8_t *p = Rec(b.im, QVX_PE_PORT, QVX_PORT_SIZE, (uint32_t)i);
            EXPECT_EQ(qvx_get_u16(p, QVX_PORT_LO), c.ports[i].first);
            EXPECT_EQ(qvx_get_u16(p, QVX_PORT_HI), c.ports[i].second);
        }
    }
}

TEST(packet, schedules)
{
    std::string ones(168, '1'), zeros(168, '0'), hour9(168, '0');
    hour9[9] = '1';
    hour9[167] = '1';
    struct Case
    {
        std::string attrs;
        const char *err;
    } cases[] = {
        {"hourOfWeek='" + ones + "' name='always'", nullptr},
        {"hourOfWeek='" + hour9 + "'", nullptr},
        {"hourOfWeek='" + zeros + "'", "schedule makes filter null"},
        {"hourOfWeek='" + ones.substr(1) + "'", "bitmap attribute too short"},
        {"hourOfWeek='" + ones + "1'", "bitmap schedule too long"},
        {"hourOfWeek='2" + ones.substr(1) + "'", "invalid bit in bitmap"},
        {"hourOfWeek='" + ones + "' bits='1'", "unrecognised schedule attribute"},
    };
    for (const auto &c : cases) {
        Dir d;
        Built b = Build(d, "<Schedule id='7' " + c.attrs + "/>\n<PacketFilter type='1' id='1' scheduleId='7'/>\n");
        if (c.err != nullptr) {
            EXPECT_EQ(b.r.rc, 1) << c.attrs;
            EXPECT_NE(b.r.err.find(std::string("error: ") + c.err), std::string::npos) << b.r.err;
            continue;
        }
        ASSERT_EQ(b.r.rc, 0) << b.r.err;
        ASSERT_EQ(b.im.pe_count(QVX_PE_SCHED), 2u); // entry 0 means no schedule
        EXPECT_EQ(qvx_get_u32(Rule(b.im, 0), QVX_PR_SCHED), 1u);
        uint8_t *s = Rec(b.im, QVX_PE_SCHED, QVX_SCHED_SIZE, 1);
        std::string bits;
        for (int i = 0; i < 168; i++)
            bits += (s[i / 8] >> (i % 8) & 1) ? '1' : '0';
        EXPECT_EQ("hourOfWeek='" + bits + "'", c.attrs.substr(0, 181));
        EXPECT_EQ(s[21] | s[22] | s[23], 0);
    }
    Dir d;
    Built b = Build(d, "<PacketFilter type='1' id='1' scheduleId='3'/>\n");
    EXPECT_NE(b.r.err.find("error: schedule list id not previously defined"), std::string::npos) << b.r.err;
}

TEST(packet, filter_actions)
{
    struct Case
    {
        int doc;
        uint32_t action;
        uint16_t priority;
        uint8_t logopt;
    } cases[] = {
        {0, 3, 4, 0}, {1, 0, 0, 0}, {2, 1, 7, 0}, {3, 2, 7, 0}, {4, 4, 7, 0}, {5, 3, 4, QVC_PRL_ACTION5},
    };
    for (const auto &c : cases) {
        Dir d;
        // The forced priority holds whatever order the attributes come in.
        Built b = Build(d, "<PacketFilter type='1' id='1' filterAction='" + std::to_string(c.doc) +
                               "' priority='7'/><PacketFilter type='1' id='2' priority='7' filterAction='" +
                               std::to_string(c.doc) + "'/>\n");
        ASSERT_EQ(b.r.rc, 0) << b.r.err;
        for (uint32_t i = 0; i < 2; i++) {
            EXPECT_EQ(qvx_get_u32(Rule(b.im, i), QVX_PR_ACTION), c.action) << c.doc;
            EXPECT_EQ(qvx_get_u16(Rule(b.im, i), QVX_PR_PRIO), c.priority) << c.doc;
            EXPECT_EQ(Rule(b.im, i)[QVX_PR_LOGOPT], c.logopt) << c.doc;
        }
    }
    for (const char *bad : {"6", "-1"}) {
        Dir d;
        Built b = Build(d, std::string("<PacketFilter type='1' id='1' filterAction='") + bad + "'/>\n");
        EXPECT_EQ(b.r.rc, 1);
        EXPECT_NE(b.r.err.find("error: invalid packet filter action"), std::string::npos) << b.r.err;
    }
}

TEST(packet, rule_record)
{
    Dir d;
    Built b =
        Build(d,
              "<MacList id='3' items='00:11:22:33:44:55,66:77:88:99:aa:bb'/>\n"
              "<PortList id='4' items='1-2'/>\n"
              "<IpList id='0x10' items='10.0.0.1,10.0.0.5-10.0.0.6'/>\n"
              "<PacketFilter type='1' id='77' name='x PCAP HDR y' interfaces='0x5' protocol='0x1106' protocolNot='1'"
              " frameType='0x86DD' frameTypeNot='true' packetDirection='1' filterAction='2' priority='3'"
              " logData='true' disableLog='true' ruleContextId='9' bogus='noted'>"
              "<Flags not='true' anyFlags='true' tcpFlags='0x112' icmpType='8' icmpCode='3' type='x'/>"
              "<SourceInfo ip='10.1.0.0' ipMask='255.255.0.0' mac='01:02:03' macNot='1' portListId='4' ipType='4'/>"
              "<DestInfo ipListId='16' ipNot='true' macListId='3' ports='80,90' portNot='true'/>"
              "</PacketFilter>\n"
              "<PacketFilter type='2' id='78' log_first_pdu='1' context='ctx'><Flags icmpType='3'/>"
              "<DestInfo ipFrom='10.0.0.1' ipTo='10.0.0.2'/></PacketFilter>\n"
              "<PacketFilter type='1' id='79' name='Allow solicited ICMP replies' logPduFirst='1' logPduPeriod='30'>"
              "<Flags icmpType='0' icmpCode='0'/></PacketFilter>\n",
              kNoPresets + "<context id='9' name='ctx'/>\n");
    ASSERT_EQ(b.r.rc, 0) << b.r.err;
    EXPECT_NE(b.r.err.find("note: unrecognised packet filter attribute bogus\n"), std::string::npos) << b.r.err;
    ASSERT_EQ(b.im.pe_count(QVX_PE_RULES), 3u);
    uint8_t *r = Rule(b.im, 0);
    EXPECT_EQ(qvx_get_u32(r, QVX_PR_TYPE), 1u);
    EXPECT_EQ(qvx_get_u32(r, QVX_PR_ID), 77u);
    EXPECT_EQ(qvx_get_u16(r, QVX_PR_PROTO), 6u);
    EXPECT_EQ(qvx_get_u16(r, QVX_PR_PROTO2), 0x11u);
    EXPECT_EQ(qvx_get_u32(r, QVX_PR_IFMASK), 5u);
    EXPECT_EQ(qvx_get_u16(r, QVX_PR_FRAMETYPE), 0x86ddu);
    EXPECT_EQ(qvx_get_u32(r, QVX_PR_CONTEXT), 1u);
    EXPECT_EQ(qvx_get_u32(r, QVX_PR_ACTION), 1u);
    EXPECT_EQ(qvx_get_u16(r, QVX_PR_PRIO), 3u);
    EXPECT_EQ(qvx_get_u16(r, QVX_PR_TCPFLAGS), 0x12u);
    EXPECT_EQ(r[QVX_PR_TCPFLAGS + 1], 0);
    EXPECT_EQ(qvx_get_u16(r, QVX_PR_ICMPTYPE), 8u);
    EXPECT_EQ(qvx_get_u16(r, QVX_PR_ICMPCODE), 3u);
    EXPECT_EQ(r[QVX_PR_FLAGS], QVX_PRF_ACTIVE | QVX_PRF_INCOMING | QVX_PRF_FRAMENOT | QVX_PRF_PROTONOT |
                                   QVX_PRF_ANYFLAGS | QVX_PRF_NOT); // icmpCode clears any-code; log disabled
    EXPECT_EQ(r[QVX_PR_LOGOPT], QVC_PRL_PCAPHDR | QVX_PRL_DATA);
    // Source: one mask from ip/ipMask, the inline MAC after the list's two, port list 4.
    const uint8_t *s = r + QVX_PR_SRC, *t = r + QVX_PR_DST;
    uint8_t *m = Rec(b.im, QVX_PE_IPMASK, QVX_IPM_SIZE, qvx_get_u32(s, QVX_PRP_MASK_FIRST));
    EXPECT_EQ(qvx_get_u32(s, QVX_PRP_MASK_COUNT), 1u);
    EXPECT_EQ(qvx_get_u32(s, QVX_PRP_RANGE_COUNT), 0u);
    EXPECT_EQ(qvx_get_u32(m, QVX_IPM_ADDR), 0x0a010000u);
    EXPECT_EQ(qvx_get_u32(m, QVX_IPM_MASK), 0xffff0000u);
    EXPECT_EQ(qvx_get_u32(s, QVX_PRP_MAC_FIRST), 2u);
    EXPECT_EQ(qvx_get_u32(s, QVX_PRP_MAC_COUNT), 1u);
    EXPECT_EQ(qvx_get_u32(s, QVX_PRP_PORT_FIRST), 0u);
    EXPECT_EQ(qvx_get_u32(s, QVX_PRP_PORT_COUNT), 1u);
    EXPECT_EQ(s[QVX_PRP_NEG], QVX_PRN_MAC);
    // Destination: the IP list (id read with base prefix), the MAC list, inline ports.
    EXPECT_EQ(qvx_get_u32(t, QVX_PRP_MASK_FIRST), 0u);
    EXPECT_EQ(qvx_get_u32(t, QVX_PRP_MASK_COUNT), 1u);
    EXPECT_EQ(qvx_get_u32(t, QVX_PRP_RANGE_FIRST), 0u);
    EXPECT_EQ(qvx_get_u32(t, QVX_PRP_RANGE_COUNT), 1u);
    EXPECT_EQ(qvx_get_u32(t, QVX_PRP_MAC_FIRST), 0u);
    EXPECT_EQ(qvx_get_u32(t, QVX_PRP_MAC_COUNT), 2u);
    EXPECT_EQ(qvx_get_u32(t, QVX_PRP_PORT_FIRST), 1u);
    EXPECT_EQ(qvx_get_u32(t, QVX_PRP_PORT_COUNT), 2u);
    EXPECT_EQ(t[QVX_PRP_NEG], QVX_PRN_ADDR | QVX_PRN_PORT);

    // Type 2 is inactive; a first-PDU log without a period logs data; the
    // context by name; an ipFrom/ipTo range.
    r = Rule(b.im, 1);
    EXPECT_EQ(qvx_get_u32(r, QVX_PR_TYPE), 2u);
    EXPECT_EQ(r[QVX_PR_FLAGS], QVX_PRF_LOG | QVX_PRF_ANYCODE);
    EXPECT_EQ(r[QVX_PR_LOGOPT], QVX_PRL_DATA);
    EXPECT_EQ(qvx_get_u32(r, QVX_PR_CONTEXT), 1u);
    EXPECT_EQ(qvx_get_u32(r, QVX_PR_IFMASK), 0xffffffffu);
    EXPECT_EQ(qvx_get_u16(r, QVX_PR_ICMPTYPE), 3u);
    EXPECT_EQ(qvx_get_u32(r + QVX_PR_DST, QVX_PRP_RANGE_COUNT), 1u);
    uint8_t *rg = Rec(b.im, QVX_PE_IPRANGE, QVX_IPR_SIZE, qvx_get_u32(r + QVX_PR_DST, QVX_PRP_RANGE_FIRST));
    EXPECT_EQ(qvx_get_u32(rg, QVX_IPR_FIRST), 0x0a000001u);
    EXPECT_EQ(qvx_get_u32(rg, QVX_IPR_LAST), 0x0a000002u);

    // The solicited-ICMP rule keeps no ICMP test; a period keeps the first-PDU log.
    r = Rule(b.im, 2);
    EXPECT_EQ(r[QVX_PR_FLAGS], QVX_PRF_ACTIVE | QVX_PRF_LOG | QVX_PRF_ANYCODE);
    EXPECT_EQ(r[QVX_PR_LOGOPT], QVX_PRL_PDUFIRST);
    EXPECT_EQ(qvx_get_u32(r, QVX_PR_PDUPERIOD), 30u);
}

TEST(packet, rule_errors)
{
    struct Case
    {
        const char *engine, *msg;
    } cases[] = {
        {"<PacketFilter id='1'><DestInfo ip='10.0.0.1' ipFrom='10.0.0.1' ipTo='10.0.0.2'/></PacketFilter>",
         "multiple ip definitions"},
        {"<IpList id='1' items='10.0.0.1'/><PacketFilter id='1'><DestInfo ipMask='255.0.0.0' "
         "ipListId='1'/></PacketFilter>",
         "multiple ip definitions"},
        {"<PacketFilter id='1'><DestInfo ipFrom='10.0.0.1'/></PacketFilter>", "missing ipTo or ipFrom"},
        {"<PacketFilter id='1'><DestInfo ipListId='5'/></PacketFilter>", "ip list id not previously defined"},
        {"<PacketFilter id='1'><SourceInfo macListId='5'/></PacketFilter>", "mac list id not previously defined"},
        {"<PacketFilter id='1'><SourceInfo portListId='5'/></PacketFilter>", "port list id not previously defined"},
        {"<PacketFilter id='1'><SourceInfo ports='80' bogus='1'/></PacketFilter>", "unrecognised attribute"},
        {"<PacketFilter id='1'><Flags tcp='1'/></PacketFilter>", "unrecognised attribute"},
        {"<PacketFilter id='1' interfaces='0'/>", "filter defined for 0 interfaces"},
        {"<PacketFilter id='1' context='nope'/>", "undefined context nope\n"},
        {"<PacketFilter id='1' ruleContextId='4'/>", "undefined context 4\n"},
        {"<PacketFilter id='1'><DestInfo ip='2001:db8::1' ipMask='255.255.0.0'/></PacketFilter>",
         "IPv6 CIDR support not implemented yet "},
    };
    for (const auto &c : cases) {
        Dir d;
        Built b = Build(d, std::string(c.engine) + "\n");
        EXPECT_EQ(b.r.rc, 1) << c.engine;
        EXPECT_NE(b.r.err.find(std::string("error: ") + c.msg), std::string::npos) << c.engine << b.r.err;
    }
}

// Rule parts count the extra exact entry of a split IPv6 range, and each
// written entry carries its family.
TEST(packet, split_ipv6_range_in_rule_part)
{
    Dir d;
    Built b = Build(
        d, "<PacketFilter type='1' id='1'><SourceInfo ip='10.0.0.1'/>"
           "<DestInfo ipFrom='2001:db8::' ipTo='2001:db9::'/></PacketFilter>\n"
           "<PacketFilter type='1' id='2'><SourceInfo ip='2001:db8::' ipMask='255.255.255.255'/></PacketFilter>\n");
    ASSERT_EQ(b.r.rc, 0) << b.r.err;
    // An IPv6 address with the default mask written out is exact.
    const uint8_t *s2 = Rule(b.im, 1) + QVX_PR_SRC;
    ASSERT_EQ(qvx_get_u32(s2, QVX_PRP_MASK_COUNT), 1u);
    uint8_t *exact = Rec(b.im, QVX_PE_IPMASK, QVX_IPM_SIZE, qvx_get_u32(s2, QVX_PRP_MASK_FIRST));
    EXPECT_EQ(Field(exact, QVX_IPM_ADDR), V6("2001:db8::"));
    EXPECT_EQ(Field(exact, QVX_IPM_MASK), Ones());
    const uint8_t *t = Rule(b.im, 0) + QVX_PR_DST, *s = Rule(b.im, 0) + QVX_PR_SRC;
    ASSERT_EQ(qvx_get_u32(t, QVX_PRP_MASK_COUNT), 1u);
    ASSERT_EQ(qvx_get_u32(t, QVX_PRP_RANGE_COUNT), 1u);
    EXPECT_TRUE(qvx_ipm_is_v6(Rec(b.im, QVX_PE_IPMASK, QVX_IPM_SIZE, qvx_get_u32(t, QVX_PRP_MASK_FIRST))));
    EXPECT_TRUE(qvx_ipr_is_v6(Rec(b.im, QVX_PE_IPRANGE, QVX_IPR_SIZE, qvx_get_u32(t, QVX_PRP_RANGE_FIRST))));
    EXPECT_FALSE(qvx_ipm_is_v6(Rec(b.im, QVX_PE_IPMASK, QVX_IPM_SIZE, qvx_get_u32(s, QVX_PRP_MASK_FIRST))));
}

// Evaluation order: priority, then action, highest first; equal keys keep
// document order, so the same document gives the same image.
TEST(packet, rule_order_is_stable)
{
    std::string engine;
    struct R
    {
        int id, action, priority;
    } doc[] = {
        {1, 2, 1}, {2, 3, 9},  {3, 2, 1},  {4, 4, 9},  {5, 2, 1},  {6, 3, 9},  {7, 5, 2},  {8, 2, 1},
        {9, 4, 9}, {10, 2, 1}, {11, 2, 1}, {12, 2, 1}, {13, 2, 1}, {14, 2, 1}, {15, 2, 1}, {16, 2, 1},
    };
    for (const auto &r : doc)
        engine += "<PacketFilter type='1' id='" + std::to_string(r.id) + "' filterAction='" + std::to_string(r.action) +
                  "' priority='" + std::to_string(r.priority) + "'/>\n";
    Dir d;
    Built b = Build(d, engine);
    ASSERT_EQ(b.r.rc, 0) << b.r.err;
    // filterAction 3 and 4 keep the priority, 5 forces 4 (log only), 2 is a deny.
    const uint32_t want[] = {4, 9, 2, 6, 7, 1, 3, 5, 8, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(b.im.pe_count(QVX_PE_RULES), 16u);
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_EQ(qvx_get_u32(Rule(b.im, i), QVX_PR_ID), want[i]) << "place " << i;
    const std::string first = d.read("doc.bin");
    ASSERT_EQ(Build(d, engine).r.rc, 0);
    EXPECT_EQ(d.read("doc.bin"), first);
}

TEST(packet, micro_tables)
{
    const std::string web = Bypass("5", "packetDirection='1'", "ports='80,8000-8002'");
    struct Case
    {
        const char *what;
        std::string engine;
        uint32_t tables;
        // (direction table header offset, table, set, bit, expected)
        std::vector<std::tuple<size_t, uint32_t, size_t, uint32_t, uint32_t>> bits;
        const char *note; // "" when no micro note may appear
    } cases[] = {
        {"inbound ports in table 0",
         web,
         1,
         {{QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 80, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 8000, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 8002, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 8003, 0},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 79, 0},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_UDP, 80, 0},
          {QVX_HDR_MICRO_OUT, 0, QVX_MT_TCP, 80, 0}},
         "note: bypass rule 5 will be handled by micro packet filter as port bypass\n"},
        {"a range across words",
         Bypass("5", "packetDirection='1'", "ports='1020-1090'"),
         1,
         {{QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 1019, 0},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 1020, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 1023, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 1024, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 1055, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 1056, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 1090, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 1091, 0}},
         "as port bypass"},
        {"every port",
         Bypass("5", "packetDirection='1'", "ports='0-65535'"),
         1,
         {{QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 0, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 65535, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_PROTO, 6, 0}},
         "as port bypass"},
        {"interfaces 1 and 2 get tables 1 and 2",
         Bypass("5", "packetDirection='1' interfaces='0x6'", "ports='80'"),
         3,
         {{QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 80, 0},
          {QVX_HDR_MICRO_IN, 1, QVX_MT_TCP, 80, 1},
          {QVX_HDR_MICRO_IN, 2, QVX_MT_TCP, 80, 1},
          {QVX_HDR_MICRO_OUT, 1, QVX_MT_TCP, 80, 0}},
         "as port bypass"},
        {"a priority-5 rule first stops the walk",
         "<PacketFilter type='1' id='9' filterAction='2' priority='5'/>\n" + web,
         1,
         {{QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 80, 0}},
         ""},
        {"outgoing rule: source ports, outbound table",
         "<PacketFilter type='1' id='6' filterAction='4' priority='4' frameType='0x800' protocol='0x0611'>"
         "<Flags anyFlags='1'/><SourceInfo ports='53'/></PacketFilter>\n",
         1,
         {{QVX_HDR_MICRO_OUT, 0, QVX_MT_UDP, 53, 1},
          {QVX_HDR_MICRO_OUT, 0, QVX_MT_TCP, 53, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_UDP, 53, 0}},
         "note: bypass rule 6 will be handled by micro packet filter as port bypass\n"},
        {"protocol without ports",
         "<PacketFilter type='1' id='7' filterAction='4' priority='4' frameType='0x800' protocol='47' "
         "packetDirection='1'/>\n",
         1,
         {{QVX_HDR_MICRO_IN, 0, QVX_MT_PROTO, 47, 1}, {QVX_HDR_MICRO_IN, 0, QVX_MT_PROTO, 6, 0}},
         "note: bypass rule 7 will be handled by micro packet filter as ip bypass\n"},
        {"interface tables carry table 0",
         web + Bypass("8", "packetDirection='1' interfaces='0x8'", "ports='443'"),
         2,
         {{QVX_HDR_MICRO_IN, 1, QVX_MT_TCP, 443, 1},
          {QVX_HDR_MICRO_IN, 1, QVX_MT_TCP, 8001, 1},
          {QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 443, 0}},
         "as port bypass"},
        // Bit 0 is driver index 32, which the bypass stage passes on untested.
        {"interface bit 0 sets nothing",
         Bypass("5", "packetDirection='1' interfaces='0x1'", "ports='80'"),
         1,
         {{QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 80, 0}},
         ""},
        {"addresses keep a rule in the firewall",
         Bypass("5", "packetDirection='1'", "ports='80' ip='10.0.0.1'"),
         1,
         {{QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 80, 0}},
         ""},
        {"far-side ports keep a rule in the firewall",
         "<PacketFilter type='1' id='5' filterAction='4' priority='4' frameType='0x800' protocol='6' "
         "packetDirection='1'><Flags anyFlags='1'/><SourceInfo ports='1024'/><DestInfo ports='80'/></PacketFilter>",
         1,
         {{QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 80, 0}},
         ""},
        {"a TCP flags test keeps a rule in the firewall",
         "<PacketFilter type='1' id='5' filterAction='4' priority='4' frameType='0x800' protocol='6' "
         "packetDirection='1'><Flags tcpFlags='2'/><DestInfo ports='80'/></PacketFilter>",
         1,
         {{QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 80, 0}},
         ""},
        {"an inactive rule stays out",
         "<PacketFilter type='0' id='5' filterAction='4' priority='4' frameType='0x800' protocol='6' "
         "packetDirection='1'><Flags anyFlags='1'/><DestInfo ports='80'/></PacketFilter>",
         1,
         {{QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 80, 0}},
         ""},
        {"a context keeps a rule in the firewall",
         Bypass("5", "packetDirection='1' ruleContextId='1'", "ports='80'"),
         1,
         {{QVX_HDR_MICRO_IN, 0, QVX_MT_TCP, 80, 0}},
         ""},
    };
    for (const auto &c : cases) {
        Dir d;
        Built b = Build(d, c.engine, kAgent + kNoPresets + "<context id='1' name='c'/>\n");
        ASSERT_EQ(b.r.rc, 0) << c.what << b.r.err;
        EXPECT_EQ(qvx_get_u32(b.im.hdr(), QVX_HDR_NMICRO), c.tables) << c.what;
        for (const auto &[dir, table, set, bit, want] : c.bits)
            EXPECT_EQ(MicroWord(b.im, dir, table, set, bit), want) << c.what << " table " << table << " bit " << bit;
        if (*c.note != '\0')
            EXPECT_NE(b.r.err.find(c.note), std::string::npos) << c.what << b.r.err;
        else
            EXPECT_EQ(b.r.err.find("micro packet filter"), std::string::npos) << c.what << b.r.err;
    }
    // The interface map of the second case.
    Dir d;
    Built b = Build(d, Bypass("5", "packetDirection='1' interfaces='0x6'", "ports='80'"));
    ASSERT_EQ(b.r.rc, 0);
    EXPECT_EQ(qvx_get_u32(b.im.hdr(), QVX_HDR_MICRO_IDX + 4 * 1), 1u);
    EXPECT_EQ(qvx_get_u32(b.im.hdr(), QVX_HDR_MICRO_IDX + 4 * 2), 2u);
    EXPECT_EQ(qvx_get_u32(b.im.hdr(), QVX_HDR_MICRO_IDX + 4 * 3), 0u);

    // No rules and no connection types: everything bypasses, in both
    // directions, also with an (empty) packet engine element.
    Dir e;
    b = Build(e, "", kAgent + kNoPresets);
    ASSERT_EQ(b.r.rc, 0);
    EXPECT_EQ(b.im.pe_count(QVX_PE_RULES), 0u);
    for (size_t dir : {QVX_HDR_MICRO_IN, QVX_HDR_MICRO_OUT}) {
        EXPECT_EQ(MicroWord(b.im, dir, 0, QVX_MT_PROTO, 255), 1u);
        EXPECT_EQ(MicroWord(b.im, dir, 0, QVX_MT_TCP, 65535), 1u);
        EXPECT_EQ(MicroWord(b.im, dir, 0, QVX_MT_TCP, 0), 1u);
    }
}

// The generated rules that keep the agent's port (incoming) and the
// manager's port (outgoing) open: four per port pair unless a document rule
// already keeps one of the ports open.
TEST(packet, keep_open_rules_and_coverage)
{
    const std::string agent2 = "<SystemSetting name='agentPort' value='4118, 4119'/>\n" + kNoPresets;
    const std::string deny = "<PacketFilter type='1' id='1' filterAction='2'/>\n";
    auto allow = [](const std::string &attrs, const std::string &dest) {
        return "<PacketFilter type='1' id='2' " + attrs + "><DestInfo " + dest + "/></PacketFilter>\n";
    };
    struct Case
    {
        const char *what;
        std::string settings, engine;
        uint32_t rules; // document rules and generated ones
    } cases[] = {
        {"a deny rule covers nothing", agent2, deny, 1 + 4},
        {"force allow on one of the ports", agent2,
         deny + allow("filterAction='3' priority='4' protocol='6' packetDirection='1'", "ports='4119'"), 2},
        {"bypass over a range", agent2,
         deny + allow("filterAction='4' priority='4' protocol='6' packetDirection='1'", "ports='4000-4200'"), 2},
        {"TCP as the second protocol", agent2,
         deny + allow("filterAction='3' priority='4' protocol='0x0611' packetDirection='1'", "ports='4118'"), 2},
        {"port negation without the ports", agent2,
         deny + allow("filterAction='3' priority='4' protocol='6' packetDirection='1'", "ports='80' portNot='1'"), 2},
        {"port negation of the port", agent2,
         deny + allow("filterAction='3' priority='4' protocol='6' packetDirection='1'", "ports='4118' portNot='1'"),
         2 + 4},
        {"outgoing does not cover the agent port", agent2,
         deny + allow("filterAction='3' priority='4' protocol='6'", "ports='4118'"), 2 + 4},
        {"plain allow does not cover", agent2,
         deny + allow("filterAction='1' priority='4' protocol='6' packetDirection='1'", "ports='4118'"), 2 + 4},
        {"priority 3 does not cover", agent2,
         deny + allow("filterAction='3' priority='3' protocol='6' packetDirection='1'", "ports='4118'"), 2 + 4},
        {"UDP does not cover", agent2,
         deny + allow("filterAction='3' priority='4' protocol='17' packetDirection='1'", "ports='4118'"), 2 + 4},
        {"protocol negation does not cover", agent2,
         deny + allow("filterAction='3' priority='4' protocol='6' protocolNot='1' packetDirection='1'", "ports='4118'"),
         2 + 4},
        {"manager port too", agent2 + "<SystemSetting name='managerPort' value='4120'/>\n", deny, 1 + 6},
        {"outgoing rule covers the manager port", agent2 + "<SystemSetting name='managerPort' value='4120'/>\n",
         deny + allow("filterAction='3' priority='4' protocol='6'", "ports='4120'"), 2 + 4},
        {"incoming rule does not cover the manager port", agent2 + "<SystemSetting name='managerPort' value='4120'/>\n",
         deny + allow("filterAction='3' priority='4' protocol='6' packetDirection='1'", "ports='4120'"), 2 + 6},
    };
    for (const auto &c : cases) {
        Dir d;
        Built b = Build(d, c.engine, c.settings);
        ASSERT_EQ(b.r.rc, 0) << c.what << b.r.err;
        EXPECT_EQ(b.im.pe_count(QVX_PE_RULES), c.rules) << c.what;
        EXPECT_EQ(b.im.var(90), 1u) << c.what;
        EXPECT_EQ(b.r.err.find("agent port not defined"), std::string::npos) << c.what;
    }

    Dir d;
    Built b = Build(d,
                    "<PacketFilter type='1' id='1' filterAction='3' priority='4' packetDirection='1' "
                    "protocol='6'><DestInfo ports='80'/></PacketFilter>\n",
                    "<SystemSetting name='agentPort' value='41x8'/>\n" + kNoPresets);
    EXPECT_EQ(b.r.rc, 1);
    EXPECT_NE(b.r.err.find("error: error in agent port list"), std::string::npos) << b.r.err;
}

// The records of the keep-open rules, in their (now fixed) image order after
// a document rule of the same keys.
TEST(packet, keep_open_rule_records)
{
    Dir d;
    Built b = Build(d, "<PacketFilter type='1' id='1' filterAction='3' priority='4' protocol='17'/>\n",
                    kAgent + kNoPresets + "<SystemSetting name='managerPort' value='443,4120'/>\n");
    ASSERT_EQ(b.r.rc, 0) << b.r.err;
    ASSERT_EQ(b.im.pe_count(QVX_PE_RULES), 7u);
    EXPECT_EQ(qvx_get_u32(Rule(b.im, 0), QVX_PR_ID), 1u);
    const uint8_t active_any = QVX_PRF_ACTIVE | QVX_PRF_ANYFLAGS;
    struct Want
    {
        uint8_t flags;
        size_t port_part;
        uint16_t port, tcpflags;
    } want[] = {
        {active_any | QVX_PRF_INCOMING, QVX_PR_DST, 4118, 0},                  // to the agent
        {active_any, QVX_PR_SRC, 4118, 0},                                     // and back
        {active_any, QVX_PR_DST, 443, 0},                                      // to the manager
        {QVX_PRF_ACTIVE | QVX_PRF_NOT | QVX_PRF_INCOMING, QVX_PR_SRC, 443, 2}, // replies, not a SYN
        {active_any, QVX_PR_DST, 4120, 0},
        {QVX_PRF_ACTIVE | QVX_PRF_NOT | QVX_PRF_INCOMING, QVX_PR_SRC, 4120, 2},
    };
    for (uint32_t i = 0; i < 6; i++) {
        const Want &w = want[i];
        uint8_t *r = Rule(b.im, i + 1);
        size_t other = w.port_part == QVX_PR_DST ? QVX_PR_SRC : QVX_PR_DST;
        EXPECT_EQ(r[QVX_PR_FLAGS], w.flags) << i;
        EXPECT_EQ(r[QVX_PR_LOGOPT], QVX_PRL_AGENT) << i;
        EXPECT_EQ(qvx_get_u32(r, QVX_PR_TYPE), 1u);
        EXPECT_EQ(qvx_get_u32(r, QVX_PR_ID), 0u);
        EXPECT_EQ(qvx_get_u16(r, QVX_PR_PROTO), 6u);
        EXPECT_EQ(qvx_get_u16(r, QVX_PR_PROTO2), 0u);
        EXPECT_EQ(qvx_get_u16(r, QVX_PR_FRAMETYPE), 0x800u);
        EXPECT_EQ(qvx_get_u32(r, QVX_PR_ACTION), 2u);
        EXPECT_EQ(qvx_get_u16(r, QVX_PR_PRIO), 4u);
        EXPECT_EQ(qvx_get_u32(r, QVX_PR_IFMASK), 0xffffffffu);
        EXPECT_EQ(qvx_get_u32(r, QVX_PR_SCHED), 0u);
        EXPECT_EQ(qvx_get_u16(r, QVX_PR_TCPFLAGS), w.tcpflags) << i;
        ASSERT_EQ(qvx_get_u32(r + w.port_part, QVX_PRP_PORT_COUNT), 1u) << i;
        uint8_t *p = Rec(b.im, QVX_PE_PORT, QVX_PORT_SIZE, qvx_get_u32(r + w.port_part, QVX_PRP_PORT_FIRST));
        EXPECT_EQ(qvx_get_u16(p, QVX_PORT_LO), w.port) << i;
        EXPECT_EQ(qvx_get_u16(p, QVX_PORT_HI), w.port) << i;
        static const uint8_t zero[QVX_PRP_SIZE] = {};
        EXPECT_EQ(memcmp(r + other, zero, QVX_PRP_SIZE), 0) << i; // nothing else is tested
        EXPECT_EQ((r + w.port_part)[QVX_PRP_NEG], 0) << i;
    }
}

} // namespace
