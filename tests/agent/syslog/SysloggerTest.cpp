// The syslog line frame, the CEF helpers and the settings life of
// ZRAgent::CSyslogger. Datagrams are received on a UDP socket bound to
// 127.0.0.1 and an ephemeral port; time stamps are taken in UTC.
#include "Syslogger.h"
#include "UdpListener.h"

#include <gtest/gtest.h>


#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using ZRAgent::CSyslogger;

namespace {

// The settings the sender reads; counts the settings reads.
class FakeSource : public ZRAgent::CSyslogConfigSource
{
public:
    bool hasThread = true;
    uint32_t tick = 1;
    bool enabled = true;
    wxString host = "127.0.0.1";
    int port = 0, facility = 0, format = 0;
    wxString identity;
    int hostId = 0;
    int tenantId = 0;
    wxString tenantName;
    bool testMode = false;
    mutable int reads = 0;
    mutable wxString askedSource;

    bool GetConfigurationTick(uint32_t& t) const override
    {
        t = tick;
        return hasThread;
    }
    void GetSyslogSettings(bool& e, wxString& h, int& p, int& f, int& fmt, const wxString& source) const override
    {
        ++reads;
        askedSource = source;
        e = enabled;
        h = host;
        p = port;
        f = facility;
        fmt = format;
    }
    void GetHostIdentity(wxString& text, int& id) const override
    {
        text = identity;
        id = hostId;
    }
    void GetTenantInfo(int& id, wxString& name) const override
    {
        id = tenantId;
        name = tenantName;
    }
    bool IsTestMode() const override { return testMode; }
    wxString GetVendorDisplayName() const override { return "Veltrane"; }
    wxString GetProductDisplayName() const override { return "Qorvane Agent"; }
};

FakeSource g_fake;

using Listener = agenttest::UdpListener;

time_t Utc(int year, int month, int day, int h, int m, int s)
{
    struct tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return timegm(&t);
}

class Syslog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        g_fake = FakeSource();
        ZRAgent::SetSyslogConfigSource(nullptr);
    }
    // A sender pointed at the listener with the given facility and format.
    void Point(CSyslogger& s, int facility, int format)
    {
        s.SetSyslogEnabled(true);
        s.SetSyslogHost("127.0.0.1");
        s.SetSyslogPort(listener.port);
        s.SetSyslogFacility(facility);
        s.SetSyslogFormat(format);
        ASSERT_TRUE(s.Open());
    }
    Listener listener;
};

bool ValidUtf8(const std::string& s)
{
    return wxString::FromUTF8(s.data(), s.size()).length() > 0 || s.empty();
}

} // namespace

// The application's source of this test program is the fake.
const ZRAgent::CSyslogConfigSource& ZRAgent::GetAppSyslogConfigSource()
{
    return g_fake;
}

TEST_F(Syslog, frame_table)
{
    const std::string long2000(2000, 'x');
    struct Case {
        const char* name;
        int facility, format;
        time_t when;
        std::string message;
        std::string expectedHead; // the datagram up to the host name
        size_t expectedLength;    // 0: head + host + " " + message
    } cases[] = {
        {"facility 16, day 5", 16, 0, Utc(2026, 1, 5, 8, 9, 10), "hello", "<134>Jan  5 08:09:10 ", 0},
        {"facility 23, day 15", 23, 1, Utc(2026, 3, 15, 23, 59, 58), "CEF:0|x", "<190>Mar 15 23:59:58 ", 0},
        {"December, day 31", 16, 0, Utc(2025, 12, 31, 0, 0, 0), "", "<134>Dec 31 00:00:00 ", 0},
        {"format 1 cut to 1023", 16, 1, Utc(2026, 1, 5, 8, 9, 10), long2000, "<134>Jan  5 08:09:10 ", 1023},
        {"format 0 cut to 1023", 16, 0, Utc(2026, 1, 5, 8, 9, 10), long2000, "<134>Jan  5 08:09:10 ", 1023},
        {"format 2 whole", 16, 2, Utc(2026, 1, 5, 8, 9, 10), long2000, "<134>Jan  5 08:09:10 ", 0},
    };
    for (const auto& c : cases) {
        CSyslogger s("pnp");
        Point(s, c.facility, c.format);
        ASSERT_TRUE(s.Send(c.message.c_str(), c.when)) << c.name;
        std::string got = listener.Next();
        std::string whole = c.expectedHead + s.GetLocalHostName() + " " + c.message;
        if (c.expectedLength == 0) {
            EXPECT_EQ(got, whole) << c.name;
        } else {
            EXPECT_EQ(got.size(), c.expectedLength) << c.name;
            EXPECT_EQ(got, whole.substr(0, c.expectedLength)) << c.name;
        }
        // Held and sent later, the datagram is the same.
        ASSERT_TRUE(s.Queue(c.message.c_str(), c.when)) << c.name;
        ASSERT_TRUE(s.SendQueued()) << c.name;
        EXPECT_EQ(listener.Next(), got) << c.name;
    }
}

// Held datagrams leave in their order: all of them at SendQueued, at Close,
// or as soon as the queue is full; none before.
TEST_F(Syslog, held_datagrams_leave_in_order_when_sent_closed_or_full)
{
    const time_t when = Utc(2026, 1, 5, 8, 9, 10);
    struct Case {
        const char* name;
        size_t held;
        bool sendQueued, close;
    } cases[] = {
        {"three, then SendQueued", 3, true, false},
        {"two, then Close", 2, false, true},
        {"a full queue", CSyslogger::s_QueueDatagrams, false, false},
    };
    for (const Case& c : cases) {
        CSyslogger s("pnp");
        Point(s, 16, 0);
        const std::string head = std::string("<134>Jan  5 08:09:10 ") + s.GetLocalHostName() + " ";
        for (size_t i = 0; i < c.held; ++i) {
            if (i + 1 == c.held && !c.sendQueued && !c.close) {
                EXPECT_EQ(listener.Next(0), "<none>") << c.name << ": nothing before the queue is full";
            }
            ASSERT_TRUE(s.Queue(("m" + std::to_string(i)).c_str(), when)) << c.name;
        }
        if (c.sendQueued || c.close) {
            EXPECT_EQ(listener.Next(50), "<none>") << c.name << ": nothing before it is sent";
        }
        if (c.sendQueued) {
            EXPECT_TRUE(s.SendQueued()) << c.name;
        }
        if (c.close)
            s.Close();
        for (size_t i = 0; i < c.held; ++i)
            ASSERT_EQ(listener.Next(), head + "m" + std::to_string(i)) << c.name;
        EXPECT_EQ(listener.Next(0), "<none>") << c.name;
        EXPECT_TRUE(s.SendQueued()) << c.name << ": nothing left";
        EXPECT_EQ(listener.Next(0), "<none>") << c.name;
    }
}

TEST_F(Syslog, cut_keeps_utf8_characters_whole)
{
    CSyslogger s("pnp");
    Point(s, 16, 1);
    std::string head = std::string("<134>Jan  5 08:09:10 ") + s.GetLocalHostName() + " ";
    // Fill to one byte before the limit with ASCII, then a two-byte "é":
    // the character would end past byte 1023 and is left out whole.
    std::string message(1023 - head.size() - 1, 'a');
    message += "\xc3\xa9tail";
    ASSERT_TRUE(s.Send(message.c_str(), Utc(2026, 1, 5, 8, 9, 10)));
    std::string got = listener.Next();
    EXPECT_EQ(got.size(), 1022u);
    EXPECT_EQ(got, head + message.substr(0, message.size() - 6));
    // A wx text message goes out as UTF-8.
    ASSERT_TRUE(s.Send(wxString::FromUTF8("gr\xc3\xbc\xc3\x9f"), Utc(2026, 1, 5, 8, 9, 10)));
    EXPECT_EQ(listener.Next(), head + "gr\xc3\xbc\xc3\x9f");
}

TEST(SyslogHelpers, utf8_boundary)
{
    struct Case {
        std::string text;
        size_t cut, expected;
    } cases[] = {
        {"abc", 2, 2},
        {"a\xc3\xa9", 2, 1},          // cut inside a two-byte character
        {"a\xc3\xa9", 3, 3},          // the character complete
        {"\xe2\x82\xac" "b", 2, 0},   // inside a three-byte character
        {"\xf0\x9f\x98\x80", 3, 0},   // inside a four-byte character
        {"\xf0\x9f\x98\x80z", 4, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSyslogger::Utf8BoundaryBefore(c.text.data(), c.cut), c.expected) << c.text << " " << c.cut;
}

TEST(SyslogHelpers, local_host_name)
{
    char out[64];
    std::string seventy(70, 'h');
    CSyslogger::MakeLocalHostName(seventy.c_str(), out);
    EXPECT_EQ(std::string(out), std::string(63, 'h'));
    CSyslogger::MakeLocalHostName("server1", out);
    EXPECT_STREQ(out, "server1");
    // The local 8-bit encoding decides: in the C locale a byte above 127
    // does not convert and the name becomes "localhost".
    std::string wide = std::string(62, 'w') + "\xc3\xa9";
    std::string saved = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C");
    CSyslogger::MakeLocalHostName(wide.c_str(), out);
    EXPECT_STREQ(out, "localhost");
    // In a UTF-8 locale: 62 ASCII bytes and a two-byte character; the
    // character does not fit the 63 bytes and is left out whole.
    if (setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
        CSyslogger::MakeLocalHostName(wide.c_str(), out);
        EXPECT_EQ(std::string(out), std::string(62, 'w'));
        CSyslogger::MakeLocalHostName("h\xc3\xb4te", out);
        EXPECT_STREQ(out, "h\xc3\xb4te");
        EXPECT_TRUE(ValidUtf8(out));
    }
    setlocale(LC_CTYPE, saved.c_str());
}

TEST(SyslogHelpers, escaping)
{
    struct Case {
        const char* text;
        const char* prefix;
        const char* extension;
    } cases[] = {
        {"", "", ""},
        {"plain", "plain", "plain"},
        {"a\\b", "a\\\\b", "a\\\\b"},
        {"a|b=c", "a\\|b=c", "a|b\\=c"},
        {"l1\nl2\r", "l1\\nl2\\r", "l1\\nl2\\r"},
        {"\\|", "\\\\\\|", "\\\\|"},       // the backslash first, so "|" is escaped once
        {"x\\=", "x\\\\=", "x\\\\\\="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CSyslogger::EscapeCEFPrefix(c.text), wxString(c.prefix)) << c.text;
        EXPECT_EQ(CSyslogger::EscapeCEFExtension(c.text), wxString(c.extension)) << c.text;
    }
    EXPECT_EQ(CSyslogger::EscapeCEF(static_cast<const char*>(nullptr), true), wxString());
}

TEST_F(Syslog, cef_header_and_host_identity)
{
    char buf[512] = "";
    CSyslogger::AppendHeaderCEF(buf, sizeof buf);
    EXPECT_STREQ(buf, "CEF:0|Veltrane|Qorvane Agent|9.0.0.3500|");

    struct Case {
        int format;
        const char* identity;
        bool testMode;
        int tenantId;
        const char* tenant;
        const char* expected;
    } cases[] = {
        {1, "10.0.0.5:4118", false, 3, "t", "cn1=42"},
        {2, "", false, 0, "", "cn1=42 cn1Label=Host ID"},
        {2, "10.0.0.5:4118", false, 0, "", "cn1=42 cn1Label=Host ID dvc=10.0.0.5"},
        {2, "server1:4118", false, 0, "", "cn1=42 cn1Label=Host ID dvchost=server1"},
        {2, "[fe80::1]:4118", false, 0, "", "cn1=42 cn1Label=Host ID dvchost=[fe80::1]"},
        {2, "fe80::1", false, 0, "", "cn1=42 cn1Label=Host ID dvchost=fe80::1"},
        {2, "10.0.0.5:4118", true, 0, "", "cn1=42 cn1Label=Host ID dvchost=10.0.0.5:4118"},
        {2, "a=b", false, 0, "", "cn1=42 cn1Label=Host ID dvchost=a\\=b"},
        {2, "h", false, 7, "Acme=1", "cn1=42 cn1Label=Host ID dvchost=h VeltraneQvTenant=Acme\\=1 VeltraneQvTenantId=7"},
        {2, "h", false, 0, "\xc3\xa9t\xc3\xa9", "cn1=42 cn1Label=Host ID dvchost=h VeltraneQvTenant=\xc3\xa9t\xc3\xa9"},
    };
    for (const auto& c : cases) {
        g_fake.identity = wxString::FromUTF8(c.identity);
        g_fake.hostId = 42;
        g_fake.testMode = c.testMode;
        g_fake.tenantId = c.tenantId;
        g_fake.tenantName = wxString::FromUTF8(c.tenant);
        char out[512] = "";
        CSyslogger::AppendHostIdentityCEF(c.format, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.identity;
    }
    // Bounded: never past the size, always terminated.
    char small[8] = "";
    CSyslogger::AppendHostIdentityCEF(2, small, sizeof small);
    EXPECT_STREQ(small, "cn1=42 ");
    CSyslogger::AppendHostIdentityCEF(2, nullptr, 10);
}

TEST_F(Syslog, settings_follow_the_configuration_tick)
{
    CSyslogger s("integrity");
    EXPECT_EQ(std::string(s.GetPriorityPrefix()), "<134>");
    EXPECT_EQ(s.GetPort(), 514);

    // No configuration thread: nothing is read.
    g_fake.hasThread = false;
    s.UpdateConfig();
    EXPECT_EQ(g_fake.reads, 0);

    g_fake.hasThread = true;
    g_fake.port = 0;      // keeps 514
    g_fake.facility = 0;  // keeps 16
    g_fake.format = 2;
    s.UpdateConfig();
    EXPECT_EQ(g_fake.reads, 1);
    EXPECT_EQ(g_fake.askedSource, wxString("integrity"));
    EXPECT_TRUE(s.IsEnabled());
    EXPECT_EQ(s.GetPort(), 514);
    EXPECT_EQ(s.GetFacility(), 16);
    EXPECT_EQ(s.GetFormat(), 2);
    EXPECT_TRUE(s.GetSyslogFormatCEF());

    // Same tick: no re-read even though the settings changed.
    g_fake.port = listener.port;
    s.UpdateConfig();
    EXPECT_EQ(g_fake.reads, 1);
    EXPECT_EQ(s.GetPort(), 514);

    // New tick: the new port and facility; the next datagram reaches the listener.
    g_fake.tick = 2;
    g_fake.facility = 23;
    s.UpdateConfig();
    EXPECT_EQ(g_fake.reads, 2);
    EXPECT_EQ(s.GetPort(), listener.port);
    ASSERT_TRUE(s.Open());
    ASSERT_TRUE(s.Send("one", Utc(2026, 1, 5, 8, 9, 10)));
    EXPECT_EQ(listener.Next().substr(0, 5), "<190>");

    // Disabled: the socket closes, a send fails.
    g_fake.tick = 3;
    g_fake.enabled = false;
    s.UpdateConfig();
    EXPECT_FALSE(s.IsEnabled());
    EXPECT_FALSE(s.Send("two", Utc(2026, 1, 5, 8, 9, 10)));
    EXPECT_EQ(listener.Next(), "<none>");
}

TEST_F(Syslog, new_destination_reconnects)
{
    Listener second;
    CSyslogger s("pnp");
    Point(s, 16, 0);
    ASSERT_TRUE(s.Send("first", 0));
    EXPECT_NE(listener.Next().find("first"), std::string::npos);
    s.SetSyslogPort(second.port); // closes; the next Open connects anew
    EXPECT_FALSE(s.Send("lost", 0));
    ASSERT_TRUE(s.Open());
    ASSERT_TRUE(s.Send("second", 0));
    EXPECT_NE(second.Next().find("second"), std::string::npos);
    EXPECT_EQ(listener.Next(), "<none>");
    // The same host in another letter case keeps the socket.
    s.SetSyslogHost("LOCALHOST");
    s.SetSyslogHost("localhost");
    s.SetSyslogHost("LocalHost");
    s.SetSyslogHost("127.0.0.1");
    ASSERT_TRUE(s.Open());
    ASSERT_TRUE(s.Send("third", 0));
    EXPECT_NE(second.Next().find("third"), std::string::npos);
}
