// The record-field formatters on their own: the excluded-host test, the
// fragment flags and the cut of every append at the buffer's end.
#include "MpnpFixture.h"

#include <arpa/inet.h>

using namespace logtest;
using ZRAgent::CLoggerThread;
using ZRAgent::IpSpace;

namespace {

uint32_t Ip(const char* text)
{
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

} // namespace

TEST(Format, hosts_match_ranges_in_host_order_and_masks)
{
    std::list<IpSpace> list;
    IpSpace range;
    range.range = true;
    range.first = Ip("10.0.0.1");
    range.second = Ip("10.0.0.9");
    IpSpace mask;
    mask.first = Ip("192.168.0.0");
    mask.second = Ip("255.255.0.0");
    list = {range, mask};
    struct Case {
        const char* address;
        bool in;
    } cases[] = {{"10.0.0.1", true}, {"10.0.0.9", true}, {"10.0.0.10", false}, {"10.0.1.5", false},
                 {"9.0.0.5", false}, {"192.168.7.1", true}, {"192.169.0.1", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.in, CLoggerThread::HostIsInList(Ip(c.address), &list)) << c.address;
    EXPECT_FALSE(CLoggerThread::HostIsInList(Ip("10.0.0.1"), nullptr));
    const uint8_t v6[16] = {0};
    EXPECT_FALSE(CLoggerThread::HostIsInList(v6, &list));
}

TEST(Format, fragment_flags_with_and_without_a_fragment_reason)
{
    struct Case {
        int16_t reason;
        uint16_t field;
        const char* text;
    } cases[] = {
        {0, 0x4000, "DF=1"},
        {0, 0x2000, "MF=1"},
        {0, 0x6000, "DF=1 MF=1"},
        {0, 0x0000, ""},
        {110, 0x2010, "DF=0 MF=1 FragOffs=128 IPTotalLen=60"},
        {108, 0x4000, "DF=1 MF=0 FragOffs=0 IPTotalLen=60"},
        {113, 0x2010, "MF=1"},
    };
    for (const Case& c : cases) {
        Record r;
        r.Put8(kHeaderFlags, kHfIpv4).Put16(kReason, static_cast<uint16_t>(c.reason)).Net16(kIp + 6, c.field);
        r.Net16(kIp + 2, 60);
        char buffer[128] = "";
        CLoggerThread::AppendFragFlags(buffer, sizeof buffer, r.data());
        EXPECT_STREQ(c.text, buffer) << c.reason << " " << c.field;
    }
}

// Every formatter into buffers of every small size: the text is a prefix
// of the full one and nothing is written past the end (AddressSanitizer
// catches a write beyond the buffer).
TEST(Format, appends_are_cut_at_the_buffer_end)
{
    Record r = Ipv4Tcp();
    typedef void (*Formatter)(int, char*, size_t, const void*);
    const Formatter formatters[] = {CLoggerThread::AppendIPsSyslog,      CLoggerThread::AppendFragFlagsSyslog,
                                    CLoggerThread::AppendProtocolSyslog, CLoggerThread::AppendPortsSyslog,
                                    CLoggerThread::AppendTCPFlagsSyslog, CLoggerThread::AppendRepeatCountSyslog};
    for (Formatter f : formatters) {
        for (int format : {0, 2}) {
            char full[256] = "";
            f(format, full, sizeof full, r.data());
            for (size_t size = 1; size <= strlen(full) + 1; ++size) {
                std::vector<char> buffer(size, '\0');
                f(format, buffer.data(), size, r.data());
                EXPECT_EQ(std::string(full, strlen(buffer.data())), buffer.data());
                EXPECT_LT(strlen(buffer.data()), size);
            }
        }
    }
    std::vector<char> small(5, '\0');
    CLoggerThread::AppendInterfaceInfoCEF(2, small.data(), small.size(), r.data() ? r.bytes.data() + kEthernet : nullptr);
    EXPECT_STREQ(" dma", small.data());
}
