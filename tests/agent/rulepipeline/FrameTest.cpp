// The document frame around the writers' passes, and a document of a
// configuration without filters compiled by the real qvc.
#include "LogCapture.h"
#include "RuleDocument.h"
#include "TestWriters.h"

#include "qvacore/Execute.h"
#include "tempdir.h"
#include "files.h"

#include <gtest/gtest.h>

#include <wx/mstream.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace ZRAgent;
using qva::test::ReadFile;

namespace {

struct Frame {
    std::vector<std::string> journal;
    TestWriter packet{"Packet", &journal}, payload{"Payload", &journal};
    ZRRpc::CSecurityConfiguration config;
    std::string text;
    int count = 0;
    bool Write(bool withPacket = true, bool withPayload = true)
    {
        CDriverInterface* const writers[RULE_WRITER_COUNT] = {withPacket ? &packet : nullptr,
                                                              withPayload ? &payload : nullptr};
        wxMemoryOutputStream mem;
        wxSecureTextOutputStream out(mem);
        bool ok = WriteRuleDocument(config, out, writers, CHostInterfaces(), count);
        text.assign(mem.GetLength(), '\0');
        mem.CopyTo(&text[0], text.size());
        return ok;
    }
};

uint32_t Le32(const std::string& b, size_t off)
{
    return static_cast<uint8_t>(b[off]) | static_cast<uint8_t>(b[off + 1]) << 8 |
           static_cast<uint8_t>(b[off + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[off + 3])) << 24;
}

} // namespace

TEST(frame, order_of_parts_and_passes)
{
    Frame f;
    f.packet.preText = "P1\n";
    f.payload.preText = "Y1\n";
    f.packet.updateText = "P2\n";
    f.payload.updateText = "Y2\n";
    EXPECT_TRUE(f.Write());
    EXPECT_EQ(f.text, "<fset>\nP1\nY1\nP2\nY2\n</fset>\n");
    EXPECT_EQ(f.count, 2);
    EXPECT_EQ(f.journal, (std::vector<std::string>{"Packet.PreUpdate", "Payload.PreUpdate", "Packet.Update",
                                                   "Payload.Update", "Packet.PostUpdateCleanup",
                                                   "Payload.PostUpdateCleanup"}));
}

TEST(frame, failures_and_missing_writers)
{
    struct Case {
        const char* name;
        bool packetPresent, packetUpdate, payloadCleanup;
        bool result;
        int count;
        size_t missingReports;
    } cases[] = {
        {"update fails", true, false, true, false, 1, 0},
        {"cleanup fails", true, true, false, false, 2, 0},
        {"packet writer absent", false, true, true, true, 1, 1},
    };
    for (const auto& c : cases) {
        LogCapture log;
        Frame f;
        f.packet.updateResult = c.packetUpdate;
        f.payload.cleanupResult = c.payloadCleanup;
        EXPECT_EQ(f.Write(c.packetPresent), c.result) << c.name;
        EXPECT_EQ(f.count, c.count) << c.name;
        EXPECT_EQ(log.Count("CConfigUpdateThread::WriteRulesHaveLock() - no driver object in slot 0!"),
                  c.missingReports)
            << c.name;
        EXPECT_EQ(f.text.substr(0, 7), "<fset>\n") << c.name;
        EXPECT_EQ(f.text.substr(f.text.size() - 8), "</fset>\n") << c.name;
    }
}

// A configuration without filters: the document compiles, and the setting
// values reach the image's filter variables.
TEST(frame, document_without_filters_compiles_with_qvc)
{
    Frame f;
    QvaCore::XMLObject* s = f.config.GetOrAddChild("PacketFilterSetting");
    s->SetAttribute("logsPerSec", "77");         // variable 28
    s->SetAttribute("maxConnectionsTcp", "5000"); // variables 31, 32
    s->SetAttribute("agentPort", "4118");
    ASSERT_TRUE(f.Write());

    qva::test::TempDir tmp("qva-doc-");
    const std::string& dir = tmp.path();
    std::ofstream(dir + "/config.xml") << f.text;
    std::string output;
    QvaCore::ExecuteResult r =
        QvaCore::RunProgram(QVC_BIN, {"-r", "-c", dir + "/config.xml", "-o", dir + "/config.bin"}, output, true);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 0) << output;
    std::string image = ReadFile(dir + "/config.bin");
    ASSERT_GT(image.size(), 36u + 4 * 94);
    EXPECT_EQ(Le32(image, 36 + 4 * 28), 77u);
    EXPECT_EQ(Le32(image, 36 + 4 * 31), 4000u);
    EXPECT_EQ(Le32(image, 36 + 4 * 32), 5000u);
}
