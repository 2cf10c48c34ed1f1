// Shared fixtures of the database tests: a temporary working directory, an
// environment with paths and a key, and a log sink that keeps every message.
#pragma once

#include "SqlHashAggregate.h"
#include "SqliteDatabase.h"
#include "files.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dbtest {

// Collects log messages of every thread.
class CaptureLog : public wxLog {
public:
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_messages;
    }
    bool Contains(const std::string& part)
    {
        for (const std::string& m : Messages())
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_messages.clear();
    }

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_messages.push_back(std::string(msg.utf8_str()));
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_messages;
};

class TestEnvironment : public ZRAgent::ISqliteEnvironment {
public:
    std::string dir;
    wxMemoryBuffer key;
    bool haveKey = true;
    std::atomic<bool> terminating{false};
    ZRAgent::CSqlHashAggregate hash;

    wxString GetDatabasePath(int id) const override
    {
        static const char* const names[] = {"qv_agent.db", "lca.db", "si.db", "am.db", "urep.db"};
        return id >= 0 && id < 5 ? wxString::FromUTF8((dir + "/" + names[id]).c_str()) : wxString();
    }
    bool GetDatabaseKey(wxMemoryBuffer& out) const override
    {
        if (!haveKey)
            return false;
        out = key;
        return true;
    }
    bool IsTerminating() const override { return terminating.load(); }
    wxSQLite3AggregateFunction* GetHashAggregate() const override
    {
        return const_cast<ZRAgent::CSqlHashAggregate*>(&hash);
    }
};

wxMemoryBuffer MakeKey(unsigned char seed);
std::string ReadHeader(const std::string& path, size_t n);
using qva::test::PathExists;

// Per-test working directory, environment and log capture.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(int id) const { return std::string(env.GetDatabasePath(id).utf8_str()); }

    std::unique_ptr<qva::test::TempDir> tmp; // fresh at every SetUp
    TestEnvironment env;
    CaptureLog* log = nullptr;
    wxLog* previousLog = nullptr;
};

} // namespace dbtest
