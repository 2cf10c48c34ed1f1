// The packet-capture logger: packet records of whole and rebuilt frames
// (byte-exact), the file header at the start of every file, no merging,
// and the file as an independent reader (tcpdump) sees it.
#include "LogFixture.h"
#include "MpnpFixture.h"
#include "LogPcapThread.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

using namespace logtest;
using namespace ZRAgent::LogRecord;
using ZRAgent::CLogPcapThread;
using ZRAgent::CLoggerThreadAccess;

const uint8_t kWholeFrame = 0x80;

std::vector<uint8_t> Pattern(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// A capture record with Ethernet, IPv4 (ihl words) and a transport header
// of `protocol` (TCP data offset `tcpWords`), then `data` bytes announced
// and `handed` of them behind the header.
Record Capture(uint8_t flags, uint8_t ihl, uint8_t protocol, uint8_t tcpWords, uint16_t data, size_t handed)
{
    Record r;
    r.Put32(kTimeSec, 1700000000).Put32(kTimeUsec, 123456).Put32(kFrameLen, 1514);
    r.Put16(kType, 64).Put8(kHeaderFlags, flags).Put16(kDataLen, data);
    r.Raw(kEthernet, Pattern(14, 0x10)).Raw(kIp, Pattern(40, 0x40)).Raw(kTransport, Pattern(20, 0xA0));
    r.Put8(kEthernet + 12, 0x08).Put8(kEthernet + 13, 0x00);
    r.Put8(kIp, static_cast<uint8_t>(0x40 | ihl)).Put8(kIp + 9, protocol);
    r.Put8(kTransport + 12, static_cast<uint8_t>(tcpWords << 4));
    std::vector<uint8_t> payload = Pattern(handed, 0xD0);
    r.bytes.insert(r.bytes.end(), payload.begin(), payload.end());
    return r;
}

uint32_t Get32(const std::string& s, size_t at)
{
    uint32_t v;
    memcpy(&v, s.data() + at, 4);
    return v;
}

const uint8_t kEthIpTcp = kHfEthernet | kHfIpv4 | kHfTransport;

struct PcapCase {
    const char* name;
    Record record;
    size_t caplen;
    // The packet bytes: pieces of the record (offset, length) or zeros.
    std::vector<std::pair<long, size_t>> pieces; // offset -1: zeros
};

std::string Expected(const Record& r, const std::vector<std::pair<long, size_t>>& pieces)
{
    std::string out;
    for (const auto& p : pieces) {
        if (p.first < 0)
            out.append(p.second, '\0');
        else
            out.append(reinterpret_cast<const char*>(r.data()) + p.first, p.second);
    }
    return out;
}

TEST(PcapPacket, whole_and_rebuilt_frames_byte_exact)
{
    const long d = static_cast<long>(kHeaderBytes);
    const long eth = static_cast<long>(kEthernet), ip = static_cast<long>(kIp), tr = static_cast<long>(kTransport);
    const PcapCase cases[] = {
        {"whole frame of 60 bytes", Capture(kWholeFrame | kEthIpTcp, 5, 6, 5, 60, 60), 60, {{d, 60}}},
        {"Ethernet, IPv4, TCP and 10 data bytes", Capture(kEthIpTcp, 5, 6, 5, 10, 10), 64,
         {{eth, 14}, {ip, 20}, {tr, 20}, {d, 10}}},
        {"UDP header of 8", Capture(kEthIpTcp, 5, 17, 0, 4, 4), 46, {{eth, 14}, {ip, 20}, {tr, 8}, {d, 4}}},
        {"TCP announcing 40 gives 20", Capture(kEthIpTcp, 5, 6, 10, 0, 0), 54, {{eth, 14}, {ip, 20}, {tr, 20}}},
        {"TCP data offset 0", Capture(kEthIpTcp, 5, 6, 0, 0, 0), 34, {{eth, 14}, {ip, 20}}},
        {"IPv4 options, IHL 6", Capture(kEthIpTcp, 6, 6, 5, 0, 0), 58, {{eth, 14}, {ip, 24}, {tr, 20}}},
        {"IPv4 options, IHL 15", Capture(kEthIpTcp, 15, 6, 5, 0, 0), 94,
         {{eth, 14}, {ip, 40}, {-1, 20}, {tr, 20}}},
        {"IPv6 and ICMPv6", Capture(kHfEthernet | kHfIpv6 | kHfTransport, 5, 0, 0, 3, 3).Put8(kIp + 6, 58), 65,
         {{eth, 14}, {ip, 40}, {tr, 8}, {d, 3}}},
        {"no Ethernet", Capture(kHfIpv4 | kHfTransport, 5, 17, 0, 0, 0), 28, {{ip, 20}, {tr, 8}}},
        {"transport without IP", Capture(kHfEthernet | kHfTransport, 5, 6, 5, 0, 0), 14, {{eth, 14}}},
        {"other protocol", Capture(kEthIpTcp, 5, 47, 0, 2, 2), 36, {{eth, 14}, {ip, 20}, {d, 2}}},
        {"data cut to what was handed over", Capture(kEthIpTcp, 5, 17, 0, 100, 10), 52,
         {{eth, 14}, {ip, 20}, {tr, 8}, {d, 10}}},
        {"whole frame, nothing handed over", Capture(kWholeFrame | kEthIpTcp, 5, 6, 5, 1500, 0), 0, {}},
    };
    for (const PcapCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string packet;
        ASSERT_TRUE(CLogPcapThread::PacketRecord(c.record.data(), c.record.size(), packet));
        ASSERT_EQ(packet.size(), 16 + c.caplen);
        EXPECT_EQ(Get32(packet, 0), 1700000000u);
        EXPECT_EQ(Get32(packet, 4), 123456u);
        EXPECT_EQ(Get32(packet, 8), c.caplen);
        EXPECT_EQ(Get32(packet, 12), 1514u);
        EXPECT_EQ(packet.substr(16), Expected(c.record, c.pieces));
    }
    std::string packet;
    EXPECT_FALSE(CLogPcapThread::PacketRecord(Capture(kEthIpTcp, 5, 6, 5, 0, 0).data(), kHeaderBytes - 1, packet));
}

struct PcapFile : AppFixture {
    std::unique_ptr<CLogPcapThread> log;
    void SetUp() override
    {
        AppFixture::SetUp();
        log.reset(new CLogPcapThread);
    }
    void TearDown() override
    {
        log.reset();
        AppFixture::TearDown();
    }
    void Write(const Record& r) { CLoggerThreadAccess::Record(*log, r.data(), r.size()); }
    std::string Path() const { return LogPath("qva_pcap"); }
};

const char kFileHeader[] = "\xD4\xC3\xB2\xA1\x02\x00\x04\x00"
                           "\x00\x00\x00\x00\x00\x00\x00\x00"
                           "\x00\x00\x01\x00\x01\x00\x00\x00";

TEST_F(PcapFile, one_header_and_identical_packets_kept_apart)
{
    const Record r = Capture(kEthIpTcp, 5, 6, 5, 10, 10);
    Write(r);
    Write(r);
    const std::string file = ReadFile(Path());
    ASSERT_EQ(file.size(), 24u + 2 * (16 + 64));
    EXPECT_EQ(file.substr(0, 24), std::string(kFileHeader, 24));
    EXPECT_EQ(file.substr(24, 80), file.substr(104, 80));
    EXPECT_EQ(log->GetCacheSize(), 0u);
    struct stat st;
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PcapFile, new_file_after_rotation_starts_with_the_header)
{
    log->SetMaxFileSize(1);
    log->SetNumberOfOldCopies(1);
    const Record r = Capture(kWholeFrame | kEthIpTcp, 5, 6, 5, 600, 600);
    Write(r); // 24 + 616
    Write(r); // 1,256 bytes: rotated after the write
    Write(r);
    const std::string copy = ReadFile(Path() + ".1");
    const std::string file = ReadFile(Path());
    EXPECT_EQ(copy.size(), 24u + 2 * 616);
    ASSERT_EQ(file.size(), 24u + 616);
    EXPECT_EQ(file.substr(0, 24), std::string(kFileHeader, 24));
    EXPECT_EQ(copy.substr(0, 24), std::string(kFileHeader, 24));
}

// The packet-filter log settings' file count is the file and its copies:
// a count of 1 keeps no old copy, and the file starts over with its header.
TEST_F(PcapFile, a_file_count_of_one_keeps_no_old_copy)
{
    logtest::ConfigThread config;
    CAgentAppTestAccess::SetConfigThread(*harness->app, &config);
    config.SetConfig("<SecurityConfiguration><PacketFilterLogSettings fileSize=\"1\" fileCount=\"1\"/>"
                     "<AgentConfiguration/></SecurityConfiguration>",
                     3);
    const Record r = Capture(kWholeFrame | kEthIpTcp, 5, 6, 5, 600, 600);
    for (int i = 0; i < 3; ++i)
        Write(r);
    CAgentAppTestAccess::SetConfigThread(*harness->app, nullptr);
    EXPECT_EQ(log->GetNumberOfOldCopies(), 0);
    EXPECT_EQ(log->GetMaxFileSize(), 1);
    struct stat st;
    EXPECT_NE(stat((Path() + ".1").c_str(), &st), 0) << "no old copy";
    const std::string file = ReadFile(Path());
    ASSERT_EQ(file.size(), 24u + 616);
    EXPECT_EQ(file.substr(0, 24), std::string(kFileHeader, 24));
}

std::string Output(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p) != nullptr)
        out += buffer;
    pclose(p);
    return out;
}

// A real frame: Ethernet, IPv4 with a 4-byte option (IHL 6), UDP 1234 -> 53
// with 4 data bytes, once rebuilt and once whole.
TEST_F(PcapFile, tcpdump_and_tshark_read_whole_and_rebuilt_frames)
{
    if (Output("command -v tcpdump").empty())
        GTEST_SKIP() << "tcpdump is not installed";
    std::vector<uint8_t> eth = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
    std::vector<uint8_t> ipv4 = {0x46, 0, 0, 36, 0, 1, 0x40, 0, 64, 17, 0, 0, 192, 0, 2, 1, 192, 0, 2, 2,
                                 0x01, 0x01, 0x01, 0x00};
    std::vector<uint8_t> udp = {0x04, 0xD2, 0x00, 0x35, 0x00, 12, 0, 0};
    std::vector<uint8_t> data = {'a', 'b', 'c', 'd'};
    Record rebuilt;
    rebuilt.Put32(kTimeSec, 1700000000).Put32(kFrameLen, 50).Put16(kType, 64);
    rebuilt.Put8(kHeaderFlags, kEthIpTcp).Put16(kDataLen, 4);
    rebuilt.Raw(kEthernet, eth).Raw(kIp, ipv4).Raw(kTransport, udp);
    rebuilt.bytes.insert(rebuilt.bytes.end(), data.begin(), data.end());
    Record whole;
    whole.Put32(kTimeSec, 1700000001).Put32(kFrameLen, 50).Put16(kType, 64).Put8(kHeaderFlags, kWholeFrame);
    whole.Put16(kDataLen, 50);
    for (const auto* part : {&eth, &ipv4, &udp, &data})
        whole.bytes.insert(whole.bytes.end(), part->begin(), part->end());
    Write(rebuilt);
    Write(whole);
    std::vector<std::string> lines = Lines(Output("TZ=UTC tcpdump -nn -tt -r " + Path() + " 2>/dev/null"));
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_NE(line.find("192.0.2.1.1234 > 192.0.2.2.53"), std::string::npos) << line;
    EXPECT_EQ(lines[0].rfind("1700000000.000000", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("1700000001.000000", 0), 0u) << lines[1];
    if (Output("command -v tshark").empty())
        return;
    std::vector<std::string> fields = Lines(Output(
        "tshark -n -r " + Path() + " -T fields -e ip.src -e udp.srcport -e udp.dstport -e ip.hdr_len 2>/dev/null"));
    ASSERT_EQ(fields.size(), 2u);
    for (const std::string& line : fields)
        EXPECT_EQ(line, "192.0.2.1\t1234\t53\t24");
}

} // namespace
