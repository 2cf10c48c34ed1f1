// Event-log policies: the LoggingPolicy element, the preset and ignore
// policies that logRules and ignoreStatusN select, read back from the image.
#include "qvc_harness.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qvctest;

namespace {

std::string Setting(const std::string &name, const std::string &value)
{
    return "<SystemSetting name='" + name + "' value='" + value + "'/>\n";
}

struct Built
{
    Result r;
    Image im;
};

Built Build(Dir &d, const std::string &settings, const std::string &engine = "")
{
    Built b;
    b.r = Compile(d, Doc(Setting("agentPort", "4118") + settings + "<PacketEngine>" + engine + "</PacketEngine>\n"));
    if (b.r.rc == 0) {
        b.im = Load(d.read("doc.bin"));
        EXPECT_EQ(b.im.rc, QVX_READ_OK);
    }
    return b;
}

uint8_t *Policy(Image &im, uint32_t i)
{
    EXPECT_LT(i, qvx_get_u32(im.hdr(), QVX_HDR_NLOGPOL));
    return static_cast<uint8_t *>(qvx_get_ptr(im.hdr(), QVX_HDR_LOGPOL)) + (size_t)i * QVX_LP_SIZE;
}

std::vector<uint16_t> PolicyIds(Image &im)
{
    std::vector<uint16_t> ids;
    for (uint32_t i = 0; i < qvx_get_u32(im.hdr(), QVX_HDR_NLOGPOL); i++)
        ids.push_back(qvx_get_u16(Policy(im, i), QVX_LP_ID));
    return ids;
}

std::vector<uint8_t> Kinds(const uint8_t *pol)
{
    std::vector<uint8_t> k;
    for (uint32_t i = 0; i < qvx_get_u32(pol, QVX_LP_NFIELDS); i++)
        k.push_back(pol[QVX_LP_FIELD(i) + QVX_KF_KIND]);
    return k;
}

const uint8_t *Key(const uint8_t *pol, uint32_t i)
{
    return pol + QVX_LP_FIELD(i);
}

// Which policies an empty PacketEngine gets, in image order (priority,
// highest first; equal priorities in the order they were added).
TEST(logpolicy, presets_and_ignore_policies)
{
    const std::vector<uint16_t> basic = {106, 105, 104, 103, 102, 101, 100};
    std::vector<uint16_t> detect = {116, 117, 126};
    detect.insert(detect.end(), basic.begin(), basic.end());
    struct Case
    {
        std::string settings;
        std::vector<uint16_t> ids;
    } cases[] = {
        {"", basic},
        {Setting("logRules", "-1"), basic},
        {Setting("networkDriverGlobalDetectOnlyMode", "true"), detect},
        {Setting("logRules", "0x10001"), {116, 100}},
        {Setting("logRules", "0x80"), {}},   // row 7 adds nothing
        {Setting("logRules", "0x8000"), {}}, // nor row 15
        {Setting("logRules", "0x10000000"), {128}},
        {Setting("logRules", "0"), {}},
        {Setting("logRules", "0") + Setting("networkDriverGlobalDetectOnlyMode", "true"), {}},
        {Setting("logRules", "0") + Setting("ignoreStatus0", "5") + Setting("ignoreStatus2", "0x10"), {200, 202}},
        {Setting("logRules", "1") + Setting("ignoreStatus1", "-3"), {201, 100}},
    };
    for (const auto &c : cases) {
        Dir d;
        Built b = Build(d, c.settings);
        ASSERT_EQ(b.r.rc, 0) << c.settings << b.r.err;
        EXPECT_EQ(PolicyIds(b.im), c.ids) << c.settings;
    }
    Dir d;
    Built b = Build(d, Setting("logRules", "0x10001") + Setting("ignoreStatus2", "0x10"));
    EXPECT_NE(b.r.err.find("note: adding preset log policy 0\n"), std::string::npos) << b.r.err;
    EXPECT_NE(b.r.err.find("note: adding preset log policy 16\n"), std::string::npos) << b.r.err;
    EXPECT_NE(b.r.err.find("note: adding log ignore policy 2: code=16\n"), std::string::npos) << b.r.err;
    uint8_t *ignore = Policy(b.im, 0);
    EXPECT_EQ(qvx_get_u16(ignore, QVX_LP_PRIO), 100u);
    EXPECT_EQ(ignore[QVX_LP_FLAGS], QVX_LPF_PDU | QVX_LPF_MARK | QVX_LPF_HDRONLY);
    EXPECT_EQ(qvx_get_u32(Key(ignore, 5), QVX_KF_LO), 16u);
    EXPECT_EQ(qvx_get_u32(Key(ignore, 5), QVX_KF_HI), 16u);

    // Without a PacketEngine element there are none.
    Dir e;
    ASSERT_EQ(Compile(e, Doc(Setting("agentPort", "4118"))).rc, 0);
    EXPECT_EQ(qvx_get_u32(Load(e.read("doc.bin")).hdr(), QVX_HDR_NLOGPOL), 0u);
}

// The slots of the simple policies by preset row.
TEST(logpolicy, simple_policy_slots)
{
    enum {
        F = QVX_LK_FRAME,
        I = QVX_LK_INTERFACE,
        D = QVX_LK_DIRECTION,
        A = QVX_LK_ACTION,
        R = QVX_LK_FILTERID,
        S = QVX_LK_STATUS,
        N = QVX_LK_NOTE,
        G = QVX_LK_FLAGS,
        DI = QVX_LK_DESTIP,
        SI = QVX_LK_SOURCEIP,
        DP = QVX_LK_DESTPORT,
        SP = QVX_LK_SOURCEPORT,
        DM = QVX_LK_DESTMAC,
        SM = QVX_LK_SOURCEMAC,
        Z = QVX_LK_PACKETSIZE,
        T = QVX_LK_TIMESTAMP,
        X = QVX_LK_STREAM
    };
    struct Case
    {
        int row;
        uint8_t protocol;
        uint32_t dir_lo, dir_hi, status_lo, status_hi;
        uint8_t flags;
        std::vector<uint8_t> kinds;
    } cases[] = {
        {0, 0, 0, 0xffffffff, 0, 0xffffffff, QVX_LPF_PDU | QVX_LPF_MARK, {F, I, D, A, R, S, N, G, SM, DM, Z, T}},
        {1, 1, 0, 1, 0, 0xffffffff, QVX_LPF_PDU | QVX_LPF_MARK, {F, I, D, A, R, S, N, G, DM, DI, SM, SI, Z, T}},
        {2, 6, 0, 1, 0, 0xffffffff, QVX_LPF_PDU | QVX_LPF_MARK, {F, I, D, A, R, S, N, G, DM, DI, SM, DP, SI, SP, Z, T}},
        {4, 1, 2, 3, 0, 0xffffffff, QVX_LPF_PDU | QVX_LPF_MARK, {F, I, D, A, R, S, N, G, SM, SI, DM, DI, Z, T}},
        {6,
         17,
         2,
         3,
         0,
         0xffffffff,
         QVX_LPF_PDU | QVX_LPF_MARK,
         {F, I, D, A, R, S, N, G, SM, SI, DM, SP, DI, DP, Z, T}},
        {13,
         6,
         2,
         3,
         0,
         0xffffffff,
         QVX_LPF_PDU | QVX_LPF_MARK,
         {F, I, D, A, R, S, N, G, SM, SI, DM, SP, DI, DP, Z, T, X}},
        {19,
         0,
         0,
         0xffffffff,
         105,
         119,
         QVX_LPF_PDU | QVX_LPF_MARK | QVX_LPF_HDRONLY,
         {F, I, D, A, R, S, N, G, SM, DM}},
    };
    for (const auto &c : cases) {
        Dir d;
        Built b = Build(d, Setting("logRules", std::to_string(1u << c.row)));
        ASSERT_EQ(b.r.rc, 0) << b.r.err;
        ASSERT_EQ(qvx_get_u32(b.im.hdr(), QVX_HDR_NLOGPOL), 1u);
        const uint8_t *p = Policy(b.im, 0);
        EXPECT_EQ(qvx_get_u16(p, QVX_LP_ID), 100 + c.row);
        EXPECT_EQ(qvx_get_u32(p, QVX_LP_MAXNODES), 0xffffffffu);
        EXPECT_EQ(qvx_get_u32(p, QVX_LP_PDU), 0u);
        EXPECT_EQ(p[QVX_LP_FLAGS], c.flags) << c.row;
        EXPECT_EQ(Kinds(p), c.kinds) << c.row;
        // Frame identity: IPv4 (network order) and the protocol, when given.
        const uint8_t *f = Key(p, 0);
        EXPECT_EQ(f[QVX_KF_FI_SELECT], c.protocol ? 0xc0 : 0) << c.row;
        EXPECT_EQ(f[QVX_KF_FI_PROTO], c.protocol) << c.row;
        EXPECT_EQ(f[QVX_KF_FI_ETHTYPE], c.protocol ? 8 : 0) << c.row;
        EXPECT_EQ(f[QVX_KF_FI_ETHTYPE + 1], 0) << c.row;
        EXPECT_EQ(qvx_get_u32(f, QVX_KF_FI_IFID), 0u) << c.row;
        // Interface any; direction and status as the row gives them.
        EXPECT_EQ(qvx_get_u32(Key(p, 1), QVX_KF_LO), 0u);
        EXPECT_EQ(qvx_get_u32(Key(p, 1), QVX_KF_HI), 0u);
        EXPECT_EQ(qvx_get_u32(Key(p, 2), QVX_KF_LO), c.dir_lo) << c.row;
        EXPECT_EQ(qvx_get_u32(Key(p, 2), QVX_KF_HI), c.dir_hi) << c.row;
        EXPECT_EQ(qvx_get_u32(Key(p, 5), QVX_KF_LO), c.status_lo) << c.row;
        EXPECT_EQ(qvx_get_u32(Key(p, 5), QVX_KF_HI), c.status_hi) << c.row;
        EXPECT_EQ(qvx_get_u32(Key(p, 7), QVX_KF_HI), 0xffffffffu) << c.row;
        // Added address slots are "any"; size, time and stream slots span
        // their whole range (64 bits for time and stream).
        for (uint32_t i = 8; i < c.kinds.size(); i++) {
            const uint8_t *k = Key(p, i);
            if (c.kinds[i] == T || c.kinds[i] == X) {
                EXPECT_EQ(qvx_get_u64(k, QVX_KF_LO), 0u) << c.row;
                EXPECT_EQ(qvx_get_u64(k, QVX_KF_HI64), UINT64_MAX) << c.row;
            } else {
                EXPECT_EQ(qvx_get_u32(k, QVX_KF_LO), 0u) << c.row << " slot " << i;
                EXPECT_EQ(qvx_get_u32(k, QVX_KF_HI), c.kinds[i] == Z ? 0xffffffffu : 0u) << c.row << " slot " << i;
            }
        }
    }
}

TEST(logpolicy, document_policy)
{
    Dir d;
    Built b = Build(d, Setting("logRules", "0"),
                    "<MacList id='2' items='00:11:22:33:44:55'/><PortList id='3' items='1-9'/>"
                    "<IpList id='4' items='10.0.0.1,10.0.0.0/8,10.1.0.0-10.2.0.0'/>"
                    "<LoggingPolicy id='7' priority='3' memory='4800' pdu='5' syslog='false' ignore='true' bypass='1'"
                    " protocol='17' frameType='0x86dd' name='n'>"
                    "<Field name='Status' value='5'/>"
                    "<Field name='Action' from='1' to='3'/>"
                    "<Field rank='2' name='FilterID' value='*'/>"
                    "<Field rank='3' name='DestPort' value='80,90'/>"
                    "<Field name='SourcePort' listId='3'/>"
                    "<Field name='SourcePort' from='1000'/>"
                    "<Field name='SourceIP' value='192.168.0.0' mask='255.255.0.0'/>"
                    "<Field name='DestIP' listId='4'/>"
                    "<Field name='DestIP' from='2001:db8::' to='2001:db9::'/>"
                    "<Field name='SourceMAC' value='00:aa:bb:cc:dd:ee'/>"
                    "<Field name='DestMAC' listId='2'/>"
                    "<Field name='TimeStamp' from='5' to='0x100000000'/>"
                    "<Field name='Note' ignore='true'/>"
                    "</LoggingPolicy>"
                    "<LoggingPolicy id='8' priority='9'/>");
    ASSERT_EQ(b.r.rc, 0) << b.r.err;
    EXPECT_EQ(PolicyIds(b.im), (std::vector<uint16_t>{8, 7}));
    const uint8_t *p = Policy(b.im, 1);
    EXPECT_EQ(qvx_get_u16(p, QVX_LP_PRIO), 3u);
    EXPECT_EQ(qvx_get_u32(p, QVX_LP_MAXNODES), 100u);
    EXPECT_EQ(qvx_get_u32(p, QVX_LP_PDU), 5u);
    EXPECT_EQ(p[QVX_LP_FLAGS], QVX_LPF_PDU | QVX_LPF_HDRONLY | QVX_LPF_RINGFIRST);
    const uint8_t *f = Key(p, 0);
    EXPECT_EQ(f[QVX_KF_KIND], QVX_LK_FRAME);
    EXPECT_EQ(f[QVX_KF_FI_SELECT], 0xc0);
    EXPECT_EQ(f[QVX_KF_FI_PROTO], 17);
    EXPECT_EQ(f[QVX_KF_FI_ETHTYPE], 0x86); // network order
    EXPECT_EQ(f[QVX_KF_FI_ETHTYPE + 1], 0xdd);
    ASSERT_EQ(Kinds(p),
              (std::vector<uint8_t>{QVX_LK_FRAME, QVX_LK_STATUS, QVX_LK_ACTION, QVX_LK_FILTERID, QVX_LK_DESTPORT,
                                    QVX_LK_SOURCEPORT, QVX_LK_SOURCEPORT, QVX_LK_SOURCEIP, QVX_LK_DESTIP, QVX_LK_DESTIP,
                                    QVX_LK_SOURCEMAC, QVX_LK_DESTMAC, QVX_LK_TIMESTAMP}));
    auto lohi = [&](uint32_t i) {
        return std::make_pair(qvx_get_u32(Key(p, i), QVX_KF_LO), qvx_get_u32(Key(p, i), QVX_KF_HI));
    };
    EXPECT_EQ(lohi(1), std::make_pair(5u, 5u));
    EXPECT_EQ(lohi(2), std::make_pair(1u, 3u));
    EXPECT_EQ(lohi(3), std::make_pair(0u, 0xffffffffu));
    EXPECT_EQ(lohi(4), std::make_pair(1u, 2u)); // ports 80 and 90 after the list's one
    EXPECT_EQ(lohi(5), std::make_pair(0u, 1u)); // the port list
    EXPECT_EQ(lohi(6), std::make_pair(3u, 1u)); // 1000-65535
    uint8_t *ports = b.im.pe_vec(QVX_PE_PORT);
    EXPECT_EQ(qvx_get_u16(ports + 3 * QVX_PORT_SIZE, QVX_PORT_LO), 1000u);
    EXPECT_EQ(qvx_get_u16(ports + 3 * QVX_PORT_SIZE, QVX_PORT_HI), 65535u);
    // IP keys: first mask, first range, mask count, range count.
    struct Ip
    {
        uint32_t slot;
        uint16_t mfirst, rfirst, mcount, rcount;
    } ips[] = {{7, 2, 1, 1, 0}, {8, 0, 0, 2, 1}, {9, 3, 1, 1, 1}};
    for (const auto &ip : ips) {
        const uint8_t *k = Key(p, ip.slot);
        EXPECT_EQ(qvx_get_u16(k, QVX_KF_IP_MASK_FIRST), ip.mfirst) << ip.slot;
        EXPECT_EQ(qvx_get_u16(k, QVX_KF_IP_RANGE_FIRST), ip.rfirst) << ip.slot;
        EXPECT_EQ(qvx_get_u16(k, QVX_KF_IP_MASK_COUNT), ip.mcount) << ip.slot;
        EXPECT_EQ(qvx_get_u16(k, QVX_KF_IP_RANGE_COUNT), ip.rcount) << ip.slot;
    }
    // The split IPv6 range: both written entries count as IPv6.
    EXPECT_TRUE(qvx_ipm_is_v6(b.im.pe_vec(QVX_PE_IPMASK) + 3 * QVX_IPM_SIZE));
    EXPECT_TRUE(qvx_ipr_is_v6(b.im.pe_vec(QVX_PE_IPRANGE) + 1 * QVX_IPR_SIZE));
    EXPECT_EQ(lohi(10), std::make_pair(1u, 1u));
    EXPECT_EQ(lohi(11), std::make_pair(0u, 1u));
    EXPECT_EQ(qvx_get_u64(Key(p, 12), QVX_KF_LO), 5u);
    EXPECT_EQ(qvx_get_u64(Key(p, 12), QVX_KF_HI64), 0x100000000u);

    // Defaults: memory unlimited, syslog marks on, slot 0 only.
    const uint8_t *q = Policy(b.im, 0);
    EXPECT_EQ(qvx_get_u32(q, QVX_LP_MAXNODES), 0xffffffffu);
    EXPECT_EQ(q[QVX_LP_FLAGS], QVX_LPF_MARK);
    EXPECT_EQ(Kinds(q), std::vector<uint8_t>{QVX_LK_FRAME});
    EXPECT_EQ(Key(q, 0)[QVX_KF_FI_SELECT], 0);
}

TEST(logpolicy, errors)
{
    struct Case
    {
        const char *engine, *msg;
    } cases[] = {
        {"<LoggingPolicy memory='863'/>", "memory is set too low"},
        {"<LoggingPolicy protocol='256'/>", "invalid protocol"},
        {"<LoggingPolicy frameType='0x10000'/>", "invalid frametype"},
        {"<LoggingPolicy colour='red'/>", "unrecognised attribute"},
        {"<LoggingPolicy><Field name='Colour'/></LoggingPolicy>", "unknown log policy field name"},
        {"<LoggingPolicy><Field value='1'/></LoggingPolicy>", "Missing log policy field"},
        {"<LoggingPolicy><Field name='Status' value='1' from='1'/></LoggingPolicy>", "multiple values"},
        {"<LoggingPolicy><Field name='Status' from='9' to='5'/></LoggingPolicy>", "5 is smaller then 9"},
        {"<LoggingPolicy><Field rank='1' name='Status'/></LoggingPolicy>", "Missing field of rank 0"},
        {"<LoggingPolicy><Field name='DestMAC' listId='9'/></LoggingPolicy>", "mac list id not previously defined"},
        {"<LoggingPolicy><Field name='DestPort' listId='9'/></LoggingPolicy>", "port list id not previously defined"},
        {"<LoggingPolicy><Field name='DestIP' listId='9'/></LoggingPolicy>", "ip list id not previously defined"},
        {"<LoggingPolicy><Rule/></LoggingPolicy>", "unrecognised element"},
        {"<LoggingPolicy><Field name='Status' rank='17'/><Field name='Colour'/></LoggingPolicy>", "invalid rank"},
    };
    for (const auto &c : cases) {
        Dir d;
        Built b = Build(d, Setting("logRules", "0"), c.engine);
        EXPECT_EQ(b.r.rc, 1) << c.engine;
        EXPECT_NE(b.r.err.find(std::string("error: ") + c.msg), std::string::npos) << c.engine << b.r.err;
    }
    // "invalid rank" ends the run at once: the field after it is not read.
    Dir d;
    Built b = Build(d, "", "<LoggingPolicy><Field name='Status' rank='17'/><Field name='Colour'/></LoggingPolicy>");
    EXPECT_EQ(b.r.err.find("unknown log policy field name"), std::string::npos) << b.r.err;

    // Eighteen slots at most.
    std::string many = "<LoggingPolicy>";
    for (int i = 0; i < 18; i++)
        many += "<Field name='Status'/>";
    Dir e;
    b = Build(e, Setting("logRules", "0"), many + "</LoggingPolicy>");
    EXPECT_EQ(b.r.rc, 1);
    EXPECT_NE(b.r.err.find("error: MAX FIELD LIMIT"), std::string::npos) << b.r.err;
}

} // namespace
