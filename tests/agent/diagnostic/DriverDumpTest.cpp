// DRVR: the four driver dumps, fetched through the configuration thread
// from the driver interface library's scripted fake device and printed as
// text, each in its own entry, in order.
#include "DiagnosticFixture.h"

#include "qvi.h"
#include "qvi_backend.h"
#include "qvi_fake.h"

#include <gtest/gtest.h>

using diagtest::App;
using diagtest::Entry;
using diagtest::ReadZip;
using diagtest::RunPackage;
using ZRAgent::CCreateDiagnosticThread;

namespace {

const uint32_t kConnTrack = 0x33001010, kGetBlacklist = 0x09002C2C;

TEST(driver, four_dumps_in_order)
{
    qvi_fake* fake = qvi_fake_new();
    qvi_set_default_backend(qvi_fake_backend(fake));
    {
        App app(std::vector<std::string>{}); // not test mode: the driver device is used
        ZRAgent::CConfigUpdateThread* config = new ZRAgent::CConfigUpdateThread;
        CAgentAppTestAccess::Config(app.a()) = config;
        ASSERT_TRUE(config->OpenDriver(true));
        // Five connections, two of them UDP; one blacklisted address.
        uint8_t total[16] = {}, udp[16] = {3};
        qvi_put_u16(total, 4, 5);
        qvi_put_u16(udp, 4, 2);
        udp[12] = 17;
        qvi_fake_answer(fake, kConnTrack, 0, total, 16, 16);
        qvi_fake_answer(fake, kConnTrack, 0, udp, 16, -1);
        uint8_t list[44] = {};
        qvi_put_u32(list, 12, 1);
        qvi_put_u32(list, 24, 4);
        qvi_put_u32(list, 36, 4);
        qvi_fake_answer(fake, kGetBlacklist, 0, list, 44, 44);

        auto t = RunPackage(CCreateDiagnosticThread::DRVR, 1 << 20);
        std::vector<Entry> entries = ReadZip(app.Diag() + "/" + t->GetToken().utf8_string() + ".zip");
        std::vector<std::string> dumps;
        for (const Entry& e : entries)
            if (e.name.rfind("Agent/qva_", 0) == 0) {
                dumps.push_back(e.name);
                EXPECT_FALSE(e.content.empty()) << e.name;
                EXPECT_TRUE(e.text) << e.name;
            }
        EXPECT_EQ((std::vector<std::string>{"Agent/qva_stats.txt", "Agent/qva_variables.txt",
                                            "Agent/qva_conn_track.txt", "Agent/qva_blacklist.txt"}),
                  dumps);
        delete config;
        CAgentAppTestAccess::Config(app.a()) = nullptr;
    }
    qvi_set_default_backend(nullptr);
    qvi_fake_free(fake);
}

} // namespace
