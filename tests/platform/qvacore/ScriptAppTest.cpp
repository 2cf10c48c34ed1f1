#include "qvacore/ScriptApp.h"
#include "tempdir.h"
#include "files.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using qva::test::TempDir;
using qva::test::ReadFile;

bool RunToEnd(QvaCore::CLuaThread& t, int ms = 5000)
{
    EXPECT_TRUE(t.start(50, true, 0));
    auto begin = std::chrono::steady_clock::now();
    while (t.isRunning() && std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(ms))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool ended = !t.isRunning();
    if (!ended) {
        t.requestExit();
        t.interrupt();
    }
    t.join();
    return ended;
}

} // namespace

TEST(script, properties_and_configuration_reach_the_script)
{
    wxLogNull quiet;
    TempDir t;
    QvaCore::CApp app;
    app.SetProperty("app.name", "qv_agent");
    app.SetProperty("app.configUpdated", 1.0);
    app.ConfigSet("<SecurityConfiguration/>");
    std::string out = t.path() + "/out.txt";
    wxString script = "local f = io.open('" + out + "', 'w')\n"
                      "f:write(app.get('app.name'), '|', app.get('app.configUpdated'), '|', app.config(), '|',"
                      " tostring(app.get('missing')))\n"
                      "f:close()\n";
    QvaCore::CLuaThread thread(script, "Gen", &app);
    ASSERT_TRUE(RunToEnd(thread));
    EXPECT_TRUE(thread.Succeeded()) << thread.GetError();
    EXPECT_EQ("qv_agent|1|<SecurityConfiguration/>|nil", ReadFile(out));
}

TEST(script, a_missing_module_fails_cleanly)
{
    wxLogNull quiet;
    QvaCore::CApp app;
    QvaCore::CLuaThread thread("local dg = require('dataGenThatDoesNotExist'); dg.main();", "Gen", &app);
    ASSERT_TRUE(RunToEnd(thread));
    EXPECT_FALSE(thread.Succeeded());
    EXPECT_NE(wxString::npos, thread.GetError().find("dataGenThatDoesNotExist"));
}

TEST(script, a_looping_script_stops_on_request)
{
    wxLogNull quiet;
    QvaCore::CApp app;
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"busy loop", "while true do end"},
        {"polite loop", "while not app.testDestroy(50) do end"},
    };
    for (const Case& c : cases) {
        QvaCore::CLuaThread thread(c.script, "Gen", &app);
        ASSERT_TRUE(thread.start(50, true, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(thread.isRunning()) << c.name;
        auto begin = std::chrono::steady_clock::now();
        thread.requestExit();
        thread.interrupt();
        thread.join();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << c.name;
        EXPECT_FALSE(thread.isRunning());
    }
}
