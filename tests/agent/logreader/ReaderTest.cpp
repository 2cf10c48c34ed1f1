// The log reader: dispatch of records to its loggers, the marker warning,
// the file names and read-back routing, and the end of the loggers.
#include "LogReaderThread.h"

#include "MpnpFixture.h"
#include "eventually.h"

#include "qvi.h"

#include <mutex>
#include <thread>

using namespace logtest;

namespace {

// A logger that keeps every record it is handed and logs nothing.
class KeepingLogger : public ZRAgent::CLoggerThread
{
public:
    explicit KeepingLogger(const char* name) : CLoggerThread("", name) {}
    ~KeepingLogger() override { ++*deleted; }
    wxString GetThreadName() const override { return "KeepingLogger"; }
    std::vector<std::string> Kept()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_kept;
    }
    int* deleted = nullptr;

protected:
    bool BinaryToAscii(const void* record, size_t length, std::string&, long long&, long long&) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_kept.emplace_back(static_cast<const char*>(record), length);
        return false;
    }
    bool ProcessLogEntry(const std::string&, const long long&, const void*) override { return false; }

private:
    std::mutex m_lock;
    std::vector<std::string> m_kept;
};

class Reader : public ZRAgent::CLogReaderThread
{
public:
    KeepingLogger* loggers[3] = {nullptr, nullptr, nullptr};
    int deleted = 0;

protected:
    ZRAgent::CLoggerThread* CreateLogger(int slot) override
    {
        loggers[slot] = new KeepingLogger(slot == 0 ? "qva_first" : "qva_third");
        loggers[slot]->deleted = &deleted;
        return loggers[slot];
    }
};

struct ReaderFixture : MpnpFixture {
    std::unique_ptr<Reader> reader;
    void SetUp() override
    {
        MpnpFixture::SetUp();
        reader.reset(new Reader);
        ASSERT_TRUE(reader->start(80, true, 0));
        ASSERT_TRUE(qva::test::Eventually([&] { return reader->loggers[2] != nullptr; }));
        wxString name;
        ASSERT_TRUE(qva::test::Eventually([&] { return reader->GetLogFilename(2, name); }));
    }
    void TearDown() override
    {
        Stop();
        MpnpFixture::TearDown();
    }
    // The number of loggers the reader's end deleted.
    int Stop()
    {
        if (!reader)
            return -1;
        reader->requestExit();
        reader->interrupt();
        reader->join();
        int deleted = reader->deleted;
        reader.reset();
        return deleted;
    }
    void Send(const Record& r, const std::string& data = std::string(), uint32_t length = UINT32_MAX)
    {
        qvi_log_entry header;
        memcpy(header.bytes, r.data(), sizeof header.bytes);
        reader->ProcessDriverData(header, data.empty() ? nullptr : reinterpret_cast<const uint8_t*>(data.data()),
                                  length == UINT32_MAX ? static_cast<uint32_t>(data.size()) : length);
    }
    // What a logger was handed, once the count reached `n`.
    std::vector<std::string> Kept(int slot, size_t n)
    {
        qva::test::Eventually([&] { return reader->loggers[slot]->Kept().size() >= n; });
        return reader->loggers[slot]->Kept();
    }
};

} // namespace

TEST_F(ReaderFixture, records_go_to_their_logger_bounded_and_checked)
{
    Record plain = Icmp();
    Send(plain);
    Record capture = Icmp();
    capture.Put16(kType, 64).Put8(kDataFlags, 0x40).Put16(kReason, -901);
    Send(capture, "cap");
    Record notification = Icmp();
    notification.Put8(kDataFlags, 0x40).Put16(kReason, -901);
    Send(notification);
    Record bad = Icmp();
    bad.Put32(kSize, 200);
    Send(bad);
    Record big = Icmp();
    big.Put8(kDataFlags, kDfData).Put16(kDataLen, 3000);
    Send(big, std::string(3000, 'z'));
    // Once the last record of slot 0 is there, everything before it is.
    std::vector<std::string> first = Kept(0, 2);
    ASSERT_EQ(2u, first.size());
    EXPECT_EQ(std::string(static_cast<const char*>(plain.data()), 176), first[0]) << "no data: exactly the header";
    EXPECT_EQ(176u + 2048u, first[1].size()) << "the data is bounded";
    EXPECT_EQ(2048, ZRAgent::LogRecord::U16(first[1].data(), kDataLen)) << "and the copy says so";
    std::vector<std::string> third = Kept(2, 1);
    ASSERT_EQ(1u, third.size());
    EXPECT_EQ(std::string(static_cast<const char*>(capture.data()), 176) + "cap", third[0]);
    EXPECT_TRUE(Logged("record size value is greater than amount of data read."));
    EXPECT_TRUE(reader->loggers[1] == nullptr);
}

TEST_F(ReaderFixture, the_marker_warning_comes_once_per_600_seconds_of_record_time)
{
    for (uint32_t t : {1000u, 1599u, 1601u, 1700u, 2202u}) {
        Record r = Icmp();
        r.Put32(kTimeSec, t).Put8(kDataFlags, 0x10);
        Send(r);
    }
    EXPECT_EQ(3, CountLogged("6010|"));
}

TEST_F(ReaderFixture, file_names_and_read_back_routing)
{
    wxString name = "x";
    EXPECT_TRUE(reader->GetLogFilename(0, name));
    EXPECT_EQ(wxString(LogPath("qva_first")), name);
    EXPECT_TRUE(reader->GetLogFilename(2, name));
    EXPECT_EQ(wxString(LogPath("qva_third")), name);
    for (int driver : {1, 3, -1}) {
        EXPECT_FALSE(reader->GetLogFilename(driver, name)) << driver;
        EXPECT_TRUE(name.empty()) << driver;
    }
    EXPECT_FALSE(reader->GetLogData(2, 0, 0, "", nullptr, nullptr));
    EXPECT_FALSE(reader->GetLogData(-1, 0, 0, "", nullptr, nullptr));
    CAgentAppTestAccess::SetTerminate(*harness->app, true);
    EXPECT_TRUE(reader->GetLogData(0, 0, 0, "", nullptr, nullptr)) << "terminating: the test-mode flag";
    CAgentAppTestAccess::SetTerminate(*harness->app, false);
}

TEST_F(ReaderFixture, the_end_drains_and_deletes_every_logger)
{
    Send(Icmp());
    ASSERT_EQ(1u, Kept(0, 1).size());
    EXPECT_EQ(2, Stop());
}
