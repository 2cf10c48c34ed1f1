// Event records written by the driver for frames fed through its hook, read
// back by the agent's driver interface library: in this process and over
// the driver host's sockets. Most cases put a stand-in in place of the rules
// stage that denies each frame and writes its record the way the firewall
// does (the record set from the packet, payload attached by the
// stateful-payload rule), so that the record fields are under the test's
// control; one case loads an image qvc compiled from a deny rule and reads
// the records the firewall itself writes.
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "packet_fixture.h"
#include "qva_devhost.h"
#include "qvi.h"
#include "qvc_compile.h"
#include "qvi_backend.h"
#include "tempdir.h"

namespace {

using fb::Bytes;

constexpr uint32_t kT = 1700000000;
constexpr int16_t kDenyType = 1, kDenyReason = 120;

struct Record {
    qva_log_entry_s hdr;
    Bytes data;
};

class DriverEvents : public PacketDriver, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        PacketDriver::SetUp();
        if (HasFatalFailure())
            return;
        if (GetParam()) {
            root_ = std::make_unique<qva::test::TempDir>("integ-events-");
            ASSERT_EQ(qva_devhost_start(root_->file("dev").c_str()), 0);
            ASSERT_EQ(qvi_open_backend(qvi_backend_socket(), root_->file("dev/qva").c_str(), &qh_), 0);
        } else {
            ASSERT_EQ(qvi_open_backend(qvi_backend_inproc(), "/dev/qva", &qh_), 0);
        }
    }
    void TearDown() override
    {
        if (qh_) {
            EXPECT_EQ(qvi_close(qh_), 0);
        }
        if (root_) {
            qva_devhost_stop();
            root_.reset();
        }
        PacketDriver::TearDown();
    }

    // Loads an image through the library: no log policy unless `edit` adds
    // one, the payload always attached, snapshots up to 4096 bytes.
    void load_through_qvi(const std::function<void(qib *)> &edit = nullptr)
    {
        std::vector<uint8_t> img = image([&](qib *b) {
            qib_clear(b, QVX_TAG_LOGPOL);
            qib_set_var(b, QVA_VAR_MAX_LOGS_PER_SEC, 1000);
            qib_set_var(b, QVA_VAR_PDU_STATEFUL, 1);
            qib_set_var(b, QVA_VAR_PDU_SNAP_LENGTH, 4096);
            if (edit)
                edit(b);
        });
        ASSERT_EQ(qvi_load_config(qh_, img.data(), static_cast<uint32_t>(img.size())), 0);
    }
    // Every frame through the hook is denied and recorded; its rule id is
    // the running count of recorded frames.
    void deny_and_record()
    {
        use_recording_stages();
        stage_rec().rules = 1;
        stage_rec().on_rules = [this](core_pkt *p) {
            qva_log_entry_s r;
            zr_log_set(p, &r);
            r.time_sec = kT;
            r.time_usec = 5;
            r.type = kDenyType;
            r.reason = kDenyReason;
            r.rule_id = next_rule_++;
            r.if_id = p->zrdev ? p->zrdev->id : 0xFFFFFFFFu;
            EXPECT_GE(zr_log_add_for_packet_with_stateful_pdu(p, &r), 0);
        };
    }
    // One record through qvi_get_log: the header bytes and the data handed out.
    Record next()
    {
        Record out{};
        qvi_log_entry e;
        const uint8_t *payload = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(qvi_get_log(qh_, &e, &payload, &len), 0);
        memcpy(&out.hdr, e.bytes, sizeof out.hdr);
        EXPECT_EQ(out.hdr.data_len, len) << "the header copy agrees with the bytes handed out";
        if (len)
            out.data.assign(payload, payload + len);
        return out;
    }

    std::unique_ptr<qva::test::TempDir> root_; // over the sockets only
    qvi_handle *qh_ = nullptr;
    uint32_t next_rule_ = 1;
};

struct FrameCase {
    const char *name;
    bool second_if;  // e1000g1 (MTU 9000) instead of e1000g0
    bool udp;
    size_t payload;
};

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

TEST_P(DriverEvents, DeniedFramesComeBackAsWholeRecordsWithTheirFields)
{
    load_through_qvi();
    deny_and_record();
    const FrameCase cases[] = {
        {"tcp_small", false, false, 40},
        {"udp_small_second_if", true, true, 100},
        {"tcp_exactly_2048_on_the_wire", true, false, 2048 - 54},
        {"tcp_beyond_2048", true, false, 3000},
    };
    std::vector<Bytes> frames;
    std::vector<phy_if_t> ifs;
    for (const FrameCase &c : cases) {
        uint16_t sport = static_cast<uint16_t>(41000 + frames.size());
        Bytes f = c.udp ? fb::eth_ip4_udp(Bytes(c.payload, 0xA5), sport, 5353)
                        : fb::eth_ip4_tcp(Bytes(c.payload, 0x5A), sport, 443);
        deliver(ULK_NET_IN, f, {}, c.second_if ? if1_ : if0_);
        frames.push_back(f);
        ifs.push_back(c.second_if ? if1_ : if0_);
    }
    EXPECT_EQ(done_reasons(), std::vector<std::string>(frames.size(), "Drop"));

    uint32_t if_id[2] = {0, 0};
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        Record r = next();
        const qva_log_entry_s &h = r.hdr;
        const Bytes &f = frames[i];
        EXPECT_EQ(h.size, 176u);
        EXPECT_EQ(h.time_sec, kT);
        EXPECT_EQ(h.type, kDenyType);
        EXPECT_EQ(h.reason, kDenyReason);
        EXPECT_EQ(h.rule_id, i + 1) << "records come in the order the frames were denied";
        EXPECT_EQ(h.frame_len, f.size());
        EXPECT_EQ(h.wire_len, f.size() + QVA_LOG_HDR_LEN);
        EXPECT_EQ(h.hdr_flags & 0xDC, QVA_LOG_HF_FRAME | QVA_LOG_HF_TRANS | QVA_LOG_HF_IPV4 |
                                          QVA_LOG_HF_ETH | QVA_LOG_HF_IFADDR);
        // Interface: its id and link address.
        EXPECT_EQ(h.if_addr_len, 6u);
        fb::Mac mac = cases[i].second_if ? fb::mac(0x11) : fb::kMacB;
        EXPECT_EQ(memcmp(h.if_addr, mac.data(), 6), 0);
        uint32_t &seen = if_id[cases[i].second_if];
        if (seen == 0)
            seen = h.if_id;
        EXPECT_EQ(h.if_id, seen) << "one id per interface";
        EXPECT_NE(h.if_id, 0xFFFFFFFFu);
        // Addresses, protocol and ports as they were on the wire.
        EXPECT_EQ(be32(h.ip_hdr + 12), 0x0A000001u);
        EXPECT_EQ(be32(h.ip_hdr + 16), 0x0A000002u);
        EXPECT_EQ(h.ip_hdr[9], cases[i].udp ? 17 : 6);
        EXPECT_EQ(be16(h.trans_hdr), 41000 + i);
        EXPECT_EQ(be16(h.trans_hdr + 2), cases[i].udp ? 5353 : 443);
        EXPECT_EQ(memcmp(h.eth_hdr, f.data(), 14), 0);
        // The packet data: the frame, cut at 2048.
        size_t want = std::min<size_t>(f.size(), QVI_LOG_MAX_DATA);
        ASSERT_EQ(r.data.size(), want);
        EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), f.begin()));
        EXPECT_EQ(h.data_flags & (QVA_LOG_DF_PDU | QVA_LOG_DF_DATA), QVA_LOG_DF_PDU | QVA_LOG_DF_DATA);
        EXPECT_EQ((h.data_flags & QVA_LOG_DF_TRUNC) != 0, f.size() > QVI_LOG_MAX_DATA);
        EXPECT_EQ(h.cap_len, QVA_LOG_HDR_LEN + want);
    }
    EXPECT_NE(if_id[0], if_id[1]) << "the two interfaces have their own ids";
    EXPECT_FALSE(zr_log_has_data(dom_)) << "every record was read";
}

TEST_P(DriverEvents, RecordsOfMoreThanOneReadComeWholeAndInOrder)
{
    load_through_qvi();
    deny_and_record();
    // 31 records of 176 + 2048 bytes do not fit one 65,536-byte read.
    constexpr int kFrames = 31;
    std::vector<Bytes> frames;
    for (int i = 0; i < kFrames; i++) {
        Bytes payload(3000);
        for (size_t k = 0; k < payload.size(); k++)
            payload[k] = static_cast<uint8_t>(i * 7 + k);
        frames.push_back(fb::eth_ip4_tcp(payload, static_cast<uint16_t>(42000 + i), 80));
        deliver(ULK_NET_IN, frames.back(), {}, if1_);
    }
    ASSERT_GT(static_cast<size_t>(kFrames) * (176 + 2048), QVI_CHANNEL_BYTES);
    for (int i = 0; i < kFrames; i++) {
        SCOPED_TRACE(i);
        Record r = next();
        EXPECT_EQ(r.hdr.size, 176u);
        EXPECT_EQ(r.hdr.rule_id, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(be16(r.hdr.trans_hdr), 42000 + i);
        ASSERT_EQ(r.data.size(), 2048u);
        EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), frames[i].begin()));
    }
    EXPECT_FALSE(zr_log_has_data(dom_));
}

TEST_P(DriverEvents, FlushCommandBringsTheAggregatedRepeats)
{
    load_through_qvi([](qib *b) {
        qib_set_var(b, QVA_VAR_MAX_LOG_NODES, 100);
        uint8_t *p = qib_add(b, QVX_TAG_LOGPOL, nullptr);
        qvx_put_u16(p, QVX_LP_ID, 9);
        qvx_put_u32(p, QVX_LP_MAXNODES, 50);
        uint8_t *f = p + QVX_LP_FIELD(0);
        f[QVX_KF_KIND] = 5;  // the rule id, 0..1000
        qvx_put_u32(f, QVX_KF_LO, 0);
        qvx_put_u32(f, QVX_KF_HI, 1000);
        qvx_put_u32(p, QVX_LP_NFIELDS, 1);
    });
    deny_and_record();
    stage_rec().on_rules = [](core_pkt *p) {  // the same event three times
        qva_log_entry_s r;
        zr_log_set(p, &r);
        r.time_sec = kT;
        r.type = kDenyType;
        r.reason = kDenyReason;
        r.rule_id = 7;
        EXPECT_GE(zr_log_add_for_packet_with_stateful_pdu(p, &r), 0);
    };
    Bytes f = fb::eth_ip4_tcp(Bytes(64, 1));
    for (int i = 0; i < 3; i++)
        deliver(ULK_NET_IN, f);

    Record first = next();
    EXPECT_EQ(first.hdr.rule_id, 7u);
    EXPECT_EQ(first.data, f) << "the first occurrence goes out at once with its data";
    EXPECT_FALSE(zr_log_has_data(dom_)) << "the repeats wait for a flush";
    ASSERT_EQ(qvi_flush_logs(qh_), 0);
    EXPECT_TRUE(zr_log_has_data(dom_));
    Record agg = next();
    EXPECT_EQ(agg.hdr.size, 176u);
    EXPECT_EQ(agg.hdr.rule_id, 7u);
    EXPECT_EQ(agg.hdr.repeat, 2u);
    EXPECT_EQ(agg.hdr.policy_id, 9);
    EXPECT_TRUE(agg.data.empty());
    EXPECT_EQ(agg.hdr.data_flags & QVA_LOG_DF_DATA, 0);
    EXPECT_FALSE(zr_log_has_data(dom_));
}

TEST_P(DriverEvents, TapModeMarksTheRecordAndLetsTheFramePass)
{
    load_through_qvi([](qib *b) { qib_set_var(b, 16, 1); });  // filter variable 16: tap mode
    deny_and_record();
    Bytes f = fb::eth_ip4_udp(Bytes(20, 3));
    deliver(ULK_NET_IN, f);
    EXPECT_EQ(done_reasons(), std::vector<std::string>{"Tap mode"});
    Record r = next();
    EXPECT_EQ(r.hdr.type, kDenyType | QVA_LOG_TAP_BIT);
    EXPECT_EQ(r.hdr.reason, kDenyReason);
    EXPECT_EQ(r.data, f);
}

// A deny rule for TCP to two destination ports from the 10.0.0.0/24
// sources that logs the packet data, compiled by qvc: the frames it names
// are dropped and each comes back at once as one record of the firewall
// (type 1, the filter's id) with the frame; the others pass without one.
TEST_P(DriverEvents, CompiledDenyRuleDropsAndRecordsWhatItNames)
{
    qva::test::Compiled c = qva::test::CompileRules(
        qva::test::RuleDocument("<SystemSetting name='firewallEnabled' value='true'/>\n"
                                "<SystemSetting name='logsPerSec' value='1000'/>\n"
                                "<InterfaceConfig interface='0'/>\n"
                                "<PacketEngine>\n"
                                " <IpList id='1' items='10.0.0.0/24'/>\n"
                                " <PortList id='2' items='7001,7100-7101'/>\n"
                                " <PacketFilter type='1' id='501' name='deny' filterAction='2' priority='2'"
                                " packetDirection='1' protocol='6' frameType='2048' logData='true'>\n"
                                "  <SourceInfo ipListId='1'/><DestInfo portListId='2'/><Flags anyFlags='true'/>\n"
                                " </PacketFilter>\n"
                                "</PacketEngine>\n"));
    ASSERT_EQ(c.rc, 0) << c.messages;
    ASSERT_EQ(qvi_load_config(qh_, c.image.data(), static_cast<uint32_t>(c.image.size())), 0);

    struct Case {
        const char *name;
        bool udp;
        uint16_t dport;
        uint32_t src;
        bool denied;
    };
    const Case cases[] = {
        {"tcp_to_a_listed_port", false, 7001, 0x0A000001, true},
        {"tcp_to_a_port_of_the_range", false, 7101, 0x0A000005, true},
        {"tcp_to_another_port", false, 7002, 0x0A000001, false},
        {"udp_to_a_listed_port", true, 7001, 0x0A000001, false},
        {"tcp_from_outside_the_prefix", false, 7001, 0x0A000101, false},
    };
    std::vector<const Case *> denied;
    std::vector<Bytes> frames;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        fb::Ip4 ip;
        ip.src = k.src;
        ip.proto = k.udp ? 17 : 6;
        // Frames of their own sizes: the compiler's preset log policies key
        // records by size, so none is held back as a repeat of another.
        size_t i = static_cast<size_t>(&k - cases);
        uint16_t sport = static_cast<uint16_t>(43000 + i);
        Bytes data(8 + 4 * i, 1);
        Bytes l4 =
            k.udp ? fb::udp(sport, k.dport, data, &ip) : fb::tcp(sport, k.dport, 1, 0, fb::kTcpSyn, {}, data, &ip);
        Bytes f = fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), fb::ipv4(ip, l4)});
        EXPECT_EQ(deliver(ULK_NET_IN, f), k.denied ? 1 : 0);

        if (k.denied) {
            denied.push_back(&k);
            frames.push_back(f);
        }
    }
    // (A read with nothing to read would wait: the first record must be there.)
    ASSERT_TRUE(zr_log_has_data(dom_)) << "the denied frames are recorded";
    for (size_t i = 0; i < denied.size(); i++) {
        const Case *k = denied[i];
        SCOPED_TRACE(k->name);
        Record r = next();
        EXPECT_EQ(r.hdr.type, 1);
        EXPECT_EQ(r.hdr.rule_id, 501u);
        EXPECT_EQ(be32(r.hdr.ip_hdr + 12), k->src);
        EXPECT_EQ(be16(r.hdr.trans_hdr + 2), k->dport);
        EXPECT_EQ(r.hdr.if_addr_len, 6u);
        EXPECT_EQ(memcmp(r.hdr.if_addr, fb::kMacB.data(), 6), 0);
        EXPECT_EQ(r.data, frames[i]) << "the rule logs the packet data";
    }
    EXPECT_FALSE(zr_log_has_data(dom_)) << "passed frames leave no record";
}

INSTANTIATE_TEST_SUITE_P(transport, DriverEvents, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? std::string("socket") : std::string("inproc");
                         });

}  // namespace
