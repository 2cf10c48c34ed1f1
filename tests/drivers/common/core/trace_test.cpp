// The driver's trace: configuration texts, area prefixes, message lines,
// hex dumps and the packet dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ulk/cmn_err.h"
#include "zr_trace.h"

namespace {

std::string take_log()
{
    char *t = ulk_log_capture_text();
    std::string s = t ? t : "";
    free(t);
    ulk_log_capture_clear();
    return s;
}

class Trace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ulk_log_set_target(ULK_LOG_CAPTURE);
        ulk_log_capture_clear();
        qva_trace_level = 1;
        trace_areas[0] = '\0';
        trace_add_file = 1;
    }
    void TearDown() override
    {
        qva_trace_level = 1;
        trace_areas[0] = '\0';
        trace_add_file = 1;
        ulk_log_set_target(ULK_LOG_STDERR);
    }
};

TEST_F(Trace, ConfigurationTexts)
{
    struct {
        const char *text;
        uint32_t level;
        const char *areas;
        int add_file;
    } cases[] = {
        {"Net,net.ssl,7", 7, "net.ssl", 1},
        {"3,net.tcp,+file", 3, "net.tcp", 1},
        {"-file,2", 2, "", 0},
        {"net,  n.eventlog ,5", 5, "net,n.eventlog ", 1},
        {"*", 1, "", 1},
        {"4,net,*,net.tcp,9", 4, "", 1},   // '*' clears and ends the parse
        {"Zrg,zrg", 1, "Zrg,zrg", 1},      // 'Z' is the one upper-case area start
        {"42,Xyz,!bang", 4, "", 1},        // only the first digit counts
        {"\tnet.qvx\r\n", 1, "net.qvx\r\n", 1},
    };
    for (const auto &c : cases) {
        qva_trace_level = 1;
        trace_areas[0] = '\0';
        trace_add_file = 1;
        qva_trace_cfg(c.text);
        EXPECT_EQ(qva_trace_level, c.level) << c.text;
        EXPECT_STREQ(qva_trace_get(), c.areas) << c.text;
        EXPECT_EQ(trace_add_file, c.add_file) << c.text;
    }
}

TEST_F(Trace, StarLeavesLevelAndOptionsAlone)
{
    qva_trace_cfg("6,-file,net");
    qva_trace_cfg("*");
    EXPECT_EQ(qva_trace_level, 6u);
    EXPECT_EQ(trace_add_file, 0);
    EXPECT_STREQ(trace_areas, "");
}

TEST_F(Trace, AreaPrefixes)
{
    struct {
        const char *areas;
        const char *area;
        bool on;
    } cases[] = {
        {"", "anything", true},
        {"net", "n.eventlog", false},
        {"net", "net.packet.dump", true},
        {"net.packet", "net.packet.dump", true},
        {"net.packet", "net.tcp", false},
        {"n.eventlog", "n.eventlog", true},
        {"ioctl,net.ssl", "net.ssl", true},
        {"ioctl,net.ssl", "ioctl", true},
        {"ioctl,net.ssl", "config", false},
    };
    for (const auto &c : cases) {
        strcpy(trace_areas, c.areas);
        EXPECT_EQ(qva_trace_area_on(c.area) != 0, c.on) << c.areas << " / " << c.area;
    }
}

TEST_F(Trace, MessageLinesWithAndWithoutFile)
{
    qva_do_trace(3, "ioctl", "core.c", 42, qva_trace_fmt_msg("value %d", 7));
    trace_add_file = 0;
    qva_do_trace(2, "net", "core.c", 43, qva_trace_fmt_msg("%s", "plain"));
    qva_do_trace(2, "net", "core.c", 44, nullptr);
    EXPECT_EQ(take_log(), "ioctl/3  | value 7 | core.c:42\nnet/2  | plain\n");
}

TEST_F(Trace, MessagesAreCutAt511Characters)
{
    std::string big(600, 'x');
    char *m = qva_trace_fmt_msg("%s", big.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(strlen(m), 511u);
    zr_free(m);
}

TEST_F(Trace, CallSitesTestLevelAndAreaFirst)
{
    qva_trace_level = 2;
    strcpy(trace_areas, "net");
    ZR_TRACE(3, "net.tcp", "too verbose");
    ZR_TRACE(2, "ioctl", "wrong area");
    ZR_TRACE(2, "net.tcp", "shown %d", 1);
    std::string log = take_log();
    EXPECT_EQ(log.find("too verbose"), std::string::npos);
    EXPECT_EQ(log.find("wrong area"), std::string::npos);
    EXPECT_NE(log.find("net.tcp/2  | shown 1 | "), std::string::npos) << log;
}

TEST_F(Trace, OptionHooksSeeSignedTokens)
{
    static std::vector<std::string> seen;
    seen.clear();
    static qva_trace_hook hook = {[](const char *t) { seen.emplace_back(t); }, nullptr};
    qva_trace_add_hook(&hook);
    qva_trace_cfg("+file,!custom,-,net");
    EXPECT_EQ(seen, (std::vector<std::string>{"+file", "!custom"}));
    EXPECT_STREQ(trace_areas, "net");
}

TEST_F(Trace, HexDumpOfTwentyBytes)
{
    uint8_t data[20];
    for (int i = 0; i < 20; i++)
        data[i] = static_cast<uint8_t>(0x30 + i); // '0' ... 'C'
    data[1] = ' ';
    data[2] = 0x7F;
    __zr_trace_data(1, "net", 1, data, sizeof data);
    std::string want =
        "[0000]  30 20 7f 33  34 35 36 37   38 39 3a 3b  3c 3d 3e 3f    0..3 4567  89:; <=>?  \n"
        "[0010]  40 41 42 43                                            @ABC                  \n";
    EXPECT_EQ(take_log(), want);
}

// A TCP/IPv4 frame: Ethernet, IPv4 (DF, id 0x1234), TCP SYN+ACK, 4 data bytes.
TEST_F(Trace, PacketDumpOfATcpFrame)
{
    std::vector<uint8_t> f = {
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0x08, 0x00,
        0x45, 0x00, 0x00, 0x2c, 0x12, 0x34, 0x40, 0x00, 0x40, 0x06, 0x00, 0x00,
        10, 0, 0, 1, 192, 168, 1, 2,
        0x04, 0xd2, 0x00, 0x50, 0, 0, 0, 1, 0, 0, 0, 2, 0x50, 0x12, 0xff, 0xff, 0, 0, 0, 0,
        'G', 'E', 'T', ' '};
    zr_trace_pkt_view v{};
    v.seq = 5;
    v.outgoing = 0;
    v.dev_id = 3;
    v.dev_name = "e1000g0";
    v.raw = nullptr;
    v.link = f.data();
    v.link_len = 14;
    v.net_type = 0x0800;
    v.net = f.data() + 14;
    v.net_len = 20;
    v.net_off = 14;
    v.dgram_len = 44;
    v.trans_proto = 6;
    v.trans = f.data() + 34;
    v.trans_len = 20;
    v.trans_off = 34;
    v.data = f.data() + 54;
    v.data_len = 4;
    v.data_off = 54;
    trace_add_file = 0;
    zr_trace_packet_view(3, "hook.c", 10, "core_hook", &v);
    std::string log = take_log();

    char line[512];
    std::vector<std::string> want;
    want.push_back("net.packet.dump/3  | #5 -------------- IN on device=3/e1000g0 raw=(nil) "
                   "MSG=core_hook -----------\n");
    want.push_back("net.packet.dump/3  | #5 Flags: \n");
    snprintf(line, sizeof line,
             "net.packet.dump/3  | #5  ETH{l=14 c=%p}  66:77:88:99:aa:bb -> 00:11:22:33:44:55 "
             "(type=0800, dlen=44)\n",
             static_cast<const void *>(f.data()));
    want.push_back(line);
    want.push_back("[0000]  00 11 22 33  44 55 66 77   88 99 aa bb  08 00          ..\"3 "
                   "DUfw  .... ..    \n");
    snprintf(line, sizeof line,
             "net.packet.dump/3  | #5  IPv4{l=20/20 o=14 c=%p}  10.0.0.1 -> 192.168.1.2 "
             "(proto=0x06) [id=4660] [DF ofs=0]\n",
             static_cast<const void *>(f.data() + 14));
    want.push_back(line);
    want.push_back("[0000]  45 00 00 2c  12 34 40 00   40 06 00 00  0a 00 00 01    E..,"
                   " .4@.  @... ....  \n");
    want.push_back("[0010]  c0 a8 01 02                                            ....  "
                   "                \n");
    snprintf(line, sizeof line,
             "net.packet.dump/3  | #5  TCP{l=20/20 o=34 c=%p}  1234 -> 80 [ ACK SYN ] "
             "(seq=1/ack=2)\n",
             static_cast<const void *>(f.data() + 34));
    want.push_back(line);
    want.push_back("[0000]  04 d2 00 50  00 00 00 01   00 00 00 02  50 12 ff ff    ...P"
                   " ....  .... P...  \n");
    want.push_back("[0010]  00 00 00 00                                            ....  "
                   "                \n");
    want.push_back("net.packet.dump/3  | #5  DATA{l=4 o=54}\n");
    want.push_back("[0000]  47 45 54 20                                            GET.  "
                   "                \n");
    std::string all;
    for (const auto &w : want)
        all += w;
    EXPECT_EQ(log, all);
}

}  // namespace
