// The kernel update: the enciphered document, the compiler run, the
// image handed to the driver, the interface maps and every failure path.
#include "FakeHost.h"
#include "LogCapture.h"
#include "TestWriters.h"

#include <gtest/gtest.h>

#include <wx/mstream.h>

#include <sys/stat.h>

using namespace ZRAgent;

namespace {

std::string Mac(uint8_t last)
{
    return std::string("\x00\x11\x22\x33\x44", 5) + static_cast<char>(last);
}

QvaCore::CInterface HostIf(const char* name, uint8_t last)
{
    QvaCore::CInterface i;
    i.name = name;
    memcpy(i.mac, Mac(last).data(), 6);
    i.hasMac = true;
    return i;
}

void ConfigInterface(ZRRpc::CSecurityConfiguration& c, int id, const char* name, uint8_t last)
{
    std::unique_ptr<QvaCore::XMLObject> i(new QvaCore::XMLObject("Interface"));
    i->SetAttributeInt("id", id);
    i->SetAttribute("name", name);
    i->SetAttribute("mac", wxString::Format("00:11:22:33:44:%02x", last));
    i->SetAttributeInt("interfaceTypeId", 70 + id);
    c.GetSection("Interfaces")->Add(std::move(i));
}

struct Rig {
    FakeHost host;
    std::vector<std::string> journal;
    TestWriter packet{"Packet", &journal}, payload{"Payload", &journal};
    CRulePipeline pipeline;
    Rig()
    {
        pipeline.SetWriter(RULE_WRITER_PACKET, &packet);
        pipeline.SetWriter(RULE_WRITER_PAYLOAD, &payload);
    }
    bool ZqcLeft() const
    {
        struct stat st;
        return stat((host.dir + "/config.zqc").c_str(), &st) == 0;
    }
    size_t Cleanups() const
    {
        size_t n = 0;
        for (const auto& j : journal)
            n += j.find("PostUpdateCleanup") != std::string::npos;
        return n;
    }
};

uint32_t Le32(const std::string& b, size_t off)
{
    uint32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
}

} // namespace

TEST(pipeline, document_is_enciphered_compiled_and_loaded)
{
    LogCapture log;
    Rig r;
    r.packet.preText = "<!-- packet -->\n";
    QvaCore::XMLObject* s = r.host.config.GetOrAddChild("PacketFilterSetting");
    s->SetAttribute("logsPerSec", "77");
    s->SetAttribute("agentPort", "4118");
    ASSERT_TRUE(r.pipeline.UpdateKernel(r.host));
    EXPECT_EQ(r.host.lastDocument, "<fset>\n"
                                   " <SystemSetting name=\"logsPerSec\" value=\"77\" />\n"
                                   " <SystemSetting name=\"agentPort\" value=\"4118\" />\n"
                                   "<!-- packet -->\n"
                                   "</fset>\n");
    EXPECT_EQ(r.host.lastArguments, wxString::FromUTF8(("-c \"" + r.host.dir + "/config.zqc\" -o \"" + r.host.dir +
                                                        "/config.bin\"").c_str()));
    EXPECT_EQ(r.host.loads, 1);
    ASSERT_GT(r.host.loadedImage.size(), 36u + 4 * 94);
    EXPECT_EQ(Le32(r.host.loadedImage, 36 + 4 * 28), 77u) << "the setting reached the image";
    EXPECT_EQ(log.Count("2000|"), 1u);
    EXPECT_FALSE(r.ZqcLeft());
    EXPECT_EQ(r.Cleanups(), 2u) << "the writers' own pass only";
}

// The writers' unlocked preparation comes before the configuration lock,
// with the host's getter values; the writers run with the lock marked, and
// the mark is gone afterwards. Both entries: the kernel update and the
// diagnostic document.
TEST(pipeline, writers_prepared_before_the_lock)
{
    Rig r;
    r.host.managerUrl = "https://m:4120/";
    r.host.heartbeatSeconds = 60;
    r.packet.lockHeld = r.payload.lockHeld = &r.host.lockHeld;
    r.host.config.GetOrAddChild("PacketFilterSetting")->SetAttribute("agentPort", "4118");
    const std::vector<std::string> expected = {"Packet.PrepareUnlocked(https://m:4120/,60)",
                                               "Payload.PrepareUnlocked(https://m:4120/,60)", "Packet.PreUpdate",
                                               "Payload.PreUpdate"};
    ASSERT_TRUE(r.pipeline.UpdateKernel(r.host));
    ASSERT_GE(r.journal.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(r.journal.begin(), r.journal.begin() + 4), expected);
    EXPECT_FALSE(r.host.lockHeld);

    r.journal.clear();
    wxMemoryOutputStream mem;
    wxSecureTextOutputStream out(mem);
    ASSERT_TRUE(r.pipeline.WriteRules(r.host, r.host.config, out, nullptr));
    ASSERT_GE(r.journal.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(r.journal.begin(), r.journal.begin() + 4), expected);
    EXPECT_FALSE(r.host.lockHeld);
}

TEST(pipeline, rule_file_is_owner_only_and_never_plain)
{
    Rig r;
    r.host.compiler = FakeHost::RECORD_ONLY;
    r.packet.preText = "SECRET-RULE-TEXT\n";
    ASSERT_TRUE(r.pipeline.UpdateKernel(r.host));
    EXPECT_NE(r.host.lastDocument.find("SECRET-RULE-TEXT"), std::string::npos);
    EXPECT_EQ(r.host.zqcMode, 0600u);
    EXPECT_EQ(r.host.zqcBytes.find("SECRET"), std::string::npos);
    EXPECT_EQ(r.host.zqcBytes.find("fset"), std::string::npos);
    EXPECT_EQ(r.host.zqcBytes.size() % 16, 0u) << "whole cipher blocks";
}

TEST(pipeline, failure_paths)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        bool result;
        int compilerRuns, loads, clears;
        const char* event;     // expected event line start ("" none)
        size_t cleanups;       // PostUpdateCleanup calls (the writers' pass included)
    } cases[] = {
        {"no configuration", [](Rig& r) { r.host.hasConfig = false; }, false, 0, 0, 0, "", 0},
        {"driver closed", [](Rig& r) { r.host.driverOpen = false; }, false, 0, 0, 0, "", 0},
        {"empty configuration clears the driver", [](Rig& r) { r.host.emptyConfig = true; }, true, 0, 0, 1, "", 2},
        {"compiler fails", [](Rig& r) { r.host.compiler = FakeHost::FAIL_LONG_OUTPUT; }, false, 1, 0, 0,
         "2085|EEEE", 4},
        {"compiler writes nothing", [](Rig& r) { r.host.compiler = FakeHost::SUCCEED_WITHOUT_IMAGE; }, false, 1, 0,
         0, "", 4},
        {"image of 20 MiB", [](Rig& r) { r.host.compiler = FakeHost::SPARSE_IMAGE; }, true, 1, 1, 0, "6013|", 2},
        {"driver refuses", [](Rig& r) { r.host.loadResult = -10005; }, false, 1, 1, 0, "1001|SET_CONFIG|-10005", 4},
        {"writer update fails: still compiled and loaded", [](Rig& r) { r.packet.updateResult = false; }, false, 1, 1,
         0, "", 4},
        {"SSL credentials unusable", [](Rig& r) { r.host.sslOk = false; }, false, 1, 1, 0, "", 4},
        {"writer throws", [](Rig& r) { r.payload.throwInUpdate = true; }, false, 0, 0, 0, "5001|writer broke", 2},
        {"key library fails", [](Rig& r) { setenv("QVA_FINGERPRINT_FILE", r.host.dir.c_str(), 1); }, false, 0, 0, 0,
         "!3008!3008|", 0},
        {"rule file cannot be made",
         [](Rig& r) { mkdir((r.host.dir + "/config.zqc").c_str(), 0700); }, false, 0, 0, 0, "3007|", 0},
    };
    for (const auto& c : cases) {
        LogCapture log;
        Rig r;
        c.arrange(r);
        EXPECT_EQ(r.pipeline.UpdateKernel(r.host), c.result) << c.name;
        EXPECT_EQ(r.host.compilerRuns, c.compilerRuns) << c.name;
        EXPECT_EQ(r.host.loads, c.loads) << c.name;
        EXPECT_EQ(r.host.clears, c.clears) << c.name;
        if (c.event[0]) {
            EXPECT_EQ(log.Count(c.event), 1u) << c.name;
        }
        EXPECT_EQ(log.Count("2000|"), c.result ? 1u : 0u) << c.name;
        EXPECT_EQ(r.Cleanups(), c.cleanups) << c.name;
        if (std::string(c.name) != "rule file cannot be made") {
            EXPECT_FALSE(r.ZqcLeft()) << c.name;
        }
        if (std::string(c.event).rfind("2085|", 0) == 0) {
            EXPECT_EQ(log.First("2085|").size(), 5u + 4000u) << "output cut to 4,000 characters";
        }
    }
}

TEST(pipeline, interface_maps)
{
    LogCapture log;
    Rig r;
    ConfigInterface(r.host.config, 5, "lan", 0xa1);
    ConfigInterface(r.host.config, 6, "wan", 0xa2);
    r.host.hostInterfaces = {HostIf("e1000g0", 0xa1), HostIf("e1000g1", 0xb0), HostIf("e1000g2", 0xa2),
                             HostIf("e1000g3", 0xb1)};
    r.host.AddDriverRow(3, Mac(0xa1));
    r.host.AddDriverRow(7, Mac(0xa1));  // the same MAC again: the first row stays
    r.host.AddDriverRow(33, Mac(0xa2)); // beyond the 32 indexes
    r.host.AddDriverRow(4, Mac(0xb0));
    r.host.compiler = FakeHost::RECORD_ONLY;
    ASSERT_TRUE(r.pipeline.UpdateKernel(r.host));
    EXPECT_EQ(r.pipeline.getInterfaceIndex(Mac(0xa1)), 3);
    EXPECT_EQ(r.pipeline.getInterfaceIndex(Mac(0xa2)), 0);
    EXPECT_EQ(r.pipeline.getInterfaceIndex(Mac(0xb0)), 4);
    EXPECT_EQ(r.pipeline.getInterfaceID(3), 5);
    EXPECT_EQ(r.pipeline.getInterfaceID(4), 0) << "not a configuration interface";
    EXPECT_EQ(log.Count("3002|unknown|001122334" "4A2|33|32"), 1u);
    // What the writers saw: configuration ids for known MACs, -1, -2 for the rest.
    const CHostInterfaces& seen = r.packet.seenInterfaces;
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].id, 5);
    EXPECT_EQ(seen[0].typeId, 75);
    EXPECT_EQ(seen[0].name, wxString("lan"));
    EXPECT_EQ(seen[1].id, -1);
    EXPECT_EQ(seen[1].typeId, -1);
    EXPECT_EQ(seen[1].name, wxString("e1000g1"));
    EXPECT_EQ(seen[2].id, 6);
    EXPECT_EQ(seen[3].id, -2);
    // The writers' mask helper reads the same map.
    EXPECT_EQ(CDriverInterface::IntSetToInterfaceMask(r.host.config, {5, 6}), 1u << 3);
    wxString name;
    EXPECT_TRUE(r.pipeline.getInterfaceName(r.host, Mac(0xb1), name));
    EXPECT_EQ(name, wxString("e1000g3"));
    EXPECT_FALSE(r.pipeline.getInterfaceName(r.host, Mac(0xcc), name));
}

TEST(pipeline, row_count_is_bounded_by_the_table)
{
    Rig r;
    for (int i = 1; i <= 32; ++i)
        r.host.AddDriverRow(static_cast<uint32_t>(i), Mac(static_cast<uint8_t>(i)));
    uint16_t lie = 60000;
    memcpy(r.host.driverTable.data(), &lie, 2);
    std::map<std::string, int> map;
    ASSERT_TRUE(r.pipeline.GetDriverInterfaceList(r.host, map));
    EXPECT_EQ(map.size(), 32u);
}
