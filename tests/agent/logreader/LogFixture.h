// Fixtures of the logger tests: a test-mode application with a working
// directory of its own (the loggers write to its "log" folder), a logger
// whose records are plain text behind a record header, with a tick clock
// and a write call the test controls, and driver records built field by
// field.
#pragma once

#include "AppHarness.h"
#include "LogRecord.h"
#include "LoggerThread.h"

#include "files.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class CAgentAppTestAccess
{
public:
    static void SetConfigThread(CAgentApp& app, ZRAgent::CConfigUpdateThread* thread) { app.m_configThread = thread; }
    static void SetTerminate(CAgentApp& app, bool on) { app.m_terminate.store(on); }
    static uint32_t VmProtection(const CAgentApp& app) { return app.m_vmProtection; }
};

namespace ZRAgent {

// The base's internals that the tests drive directly.
class CLoggerThreadAccess
{
public:
    static bool Cache(CLoggerThread& l, const std::string& text, int64_t first, int64_t last, uint32_t count = 1)
    {
        return l.CacheRecord(text, first, last, count);
    }
    static bool Flush(CLoggerThread& l, bool all) { return l.FlushBufferedData(all); }
    static void Record(CLoggerThread& l, const void* bytes, size_t length) { l.WriteLogDataToCache(bytes, length); }
    // One record of a burst that goes on (more records wait).
    static void RecordOfBurst(CLoggerThread& l, const void* bytes, size_t length)
    {
        l.WriteLogDataToCache(bytes, length, false);
    }
    static bool Rotate(CLoggerThread& l) { return l.RotateFiles(); }
    static uint32_t* LastServed(CLoggerThread& l) { return l.m_lastLineServed; }
};

} // namespace ZRAgent

namespace logtest {

using ZRAgent::CLoggerThread;

// A driver record: the 176-byte header, then data.
struct Record
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(ZRAgent::LogRecord::kHeaderBytes, 0);
    Record()
    {
        Put32(ZRAgent::LogRecord::kSize, 176);
        Put32(ZRAgent::LogRecord::kRepeat, 1);
    }
    Record& Put8(size_t at, uint8_t v)
    {
        bytes[at] = v;
        return *this;
    }
    Record& Put16(size_t at, uint16_t v)
    {
        memcpy(&bytes[at], &v, 2);
        return *this;
    }
    Record& Put32(size_t at, uint32_t v)
    {
        memcpy(&bytes[at], &v, 4);
        return *this;
    }
    Record& Net16(size_t at, uint16_t v)
    {
        bytes[at] = static_cast<uint8_t>(v >> 8);
        bytes[at + 1] = static_cast<uint8_t>(v);
        return *this;
    }
    Record& Raw(size_t at, const std::vector<uint8_t>& v)
    {
        if (!v.empty())
            memcpy(&bytes[at], v.data(), v.size());
        return *this;
    }
    Record& Data(const std::string& data)
    {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    const void* data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }
};

// Records whose text is the data behind the header; tick and write under
// the test's control.
class TextLogger : public CLoggerThread
{
public:
    TextLogger() : CLoggerThread("", "qva_test") { SetDriverName("qva_test"); }
    ~TextLogger() override
    {
        requestExit();
        join();
    }
    wxString GetThreadName() const override { return "TextLogger"; }

    std::atomic<uint32_t> tick{1000};
    // The next writes fail with ENOSPC while this is above 0.
    std::atomic<int> noSpaceWrites{0};
    std::atomic<int> processed{0};
    std::atomic<int> writes{0};

protected:
    bool BinaryToAscii(const void* record, size_t length, std::string& text, long long& first,
                       long long& last) override
    {
        const char* r = static_cast<const char*>(record);
        text.assign(r + ZRAgent::LogRecord::kHeaderBytes, length - ZRAgent::LogRecord::kHeaderBytes);
        first = static_cast<long long>(ZRAgent::LogRecord::U32(record, 0)) * 1000000;
        last = static_cast<long long>(ZRAgent::LogRecord::U32(record, 88)) * 1000000;
        return true;
    }
    bool ProcessLogEntry(const std::string&, const long long&, const void*) override
    {
        ++processed;
        return true;
    }
    uint32_t TickNow() const override { return tick.load(); }
    ssize_t WriteBytes(int fd, const void* bytes, size_t length) override
    {
        ++writes;
        if (noSpaceWrites.load() > 0) {
            --noSpaceWrites;
            errno = ENOSPC;
            return -1;
        }
        return CLoggerThread::WriteBytes(fd, bytes, length);
    }
};

inline Record TextRecord(const std::string& text, uint32_t first, uint32_t last = 0)
{
    Record r;
    r.Put32(0, first).Put32(88, last != 0 ? last : first);
    r.Data(text);
    return r;
}

using qva::test::ReadFile;

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

using qva::test::WriteFile;

// A test-mode application whose working directory is a fresh folder; the
// time zone is UTC for the date prefixes.
struct AppFixture : public ::testing::Test {
    qva::test::TempDir dir{"logreader-"};
    std::unique_ptr<agenttest::Harness> harness;
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        harness.reset(new agenttest::Harness("qv_agent", {"-t", "-w", dir.path()}));
        ASSERT_TRUE(harness->ok);
    }
    void TearDown() override { harness.reset(); }
    std::string LogDir() const { return dir.path() + "/log"; }
    std::string LogPath(const std::string& name) const { return LogDir() + "/" + name; }
    bool Logged(const std::string& part) const
    {
        for (const std::string& m : harness->messages)
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }
    int CountLogged(const std::string& part) const
    {
        int n = 0;
        for (const std::string& m : harness->messages)
            if (m.find(part) != std::string::npos)
                ++n;
        return n;
    }
};

} // namespace logtest
