#include "DbTestSupport.h"

#include <wx/init.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace dbtest {

namespace {

// SQLite's memory set-up must precede every connection of the process.
class SqliteProcessSetup : public ::testing::Environment {
public:
    void SetUp() override
    {
        wxInitialize();
        ZRAgent::CSqliteDatabase::InitializeSQLite();
    }
    void TearDown() override
    {
        ZRAgent::CSqliteDatabase::SetEnvironment(nullptr);
        wxUninitialize();
    }
};

::testing::Environment* const s_setup = ::testing::AddGlobalTestEnvironment(new SqliteProcessSetup);

} // namespace

wxMemoryBuffer MakeKey(unsigned char seed)
{
    wxMemoryBuffer key;
    for (int i = 0; i < 32; i++)
        key.AppendByte(static_cast<char>(seed + i * 7));
    return key;
}

std::string ReadHeader(const std::string& path, size_t n)
{
    std::ifstream f(path, std::ios::binary);
    std::string s(n, '\0');
    f.read(&s[0], static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(f.gcount()));
    return s;
}

void DbTest::SetUp()
{
    tmp = std::make_unique<qva::test::TempDir>("qva-dbtest-");
    env.dir = tmp->path();
    env.key = MakeKey(1);
    ZRAgent::CSqliteDatabase::SetEnvironment(&env);
    log = new CaptureLog;
    previousLog = wxLog::SetActiveTarget(log);
    ZRAgent::CSqliteDatabase::s_DbMaxWaitMsec = 120000;
    ZRAgent::CSqliteDatabase::s_DbSleepMsec = 3000;
}

void DbTest::TearDown()
{
    if (HasFailure())
        for (const std::string& m : log->Messages())
            std::fprintf(stderr, "log: %s\n", m.c_str());
    wxLog::SetActiveTarget(previousLog);
    delete log;
    ZRAgent::CSqliteDatabase::SetEnvironment(nullptr);
    tmp.reset();
}

} // namespace dbtest
