// The relay server's binding to the relay library and its event handler.
#include "UdlRelayLibrary.h"

#include "TraceTrap.h"
#include "update/UpdateFixture.h"

#include <gtest/gtest.h>

namespace {

using updatetest::FakeServices;
using ZRAgent::UDLRelayLibrary;

bool AllResolved(const UDLRelayLibrary& l)
{
    return l.UDLRELAY_Startup && l.UDLRELAY_Shutdown && l.UDLRELAY_GetVersion && l.UDLRELAY_GetStatusMessage &&
           l.UDLRELAY_CreateContext && l.UDLRELAY_DestroyContext && l.UDLRELAY_Duplicate && l.UDLRELAY_StartServer &&
           l.UDLRELAY_StopServer && l.UDLRELAY_GetInformation && l.UDLRELAY_DestroyData &&
           l.UDLRELAY_ExportComponent && l.UDLRELAY_SetOption && l.UDLRELAY_SubscribeEvent &&
           l.UDLRELAY_UnsubscribeEvent;
}

TEST(RelayBinding, LoadsAllEntryPointsReloadsAndRefusesAnIncompleteLibrary)
{
    UDLRelayLibrary library;
    ASSERT_TRUE(library.Load(QVA_UDLRELAY_LIBRARY));
    EXPECT_TRUE(AllResolved(library));
    uint64_t version[3] = {};
    EXPECT_GT(library.UDLRELAY_GetVersion(version), 0);
    ASSERT_TRUE(library.Load(QVA_UDLRELAY_LIBRARY)); // unloads the first copy
    EXPECT_TRUE(AllResolved(library));

    // Without UDLRELAY_UnsubscribeEvent, which the agent never calls.
    EXPECT_FALSE(library.Load(QVA_UDLRELAY_VARIANTS "/nounsubscribe/libudlrelay.so"));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(nullptr, library.UDLRELAY_Startup);
    EXPECT_FALSE(library.Load("/nonexistent/libudlrelay.so"));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_TRUE(library.Unload());
}

TEST(RelayBinding, ContextFlag)
{
    UDLRelayLibrary library;
    EXPECT_FALSE(library.IsContextAvailable());
    EXPECT_TRUE(library.UpdateContext(true));
    EXPECT_TRUE(library.IsContextAvailable());
    EXPECT_FALSE(library.UpdateContext(false));
    EXPECT_FALSE(library.CheckAndUpdateContext(nullptr));
}

TEST(RelayBinding, CancelHandler)
{
    FakeServices services;
    struct Case
    {
        UDLRELAY_EventType type;
        uint64_t word;
        bool terminating;
        int result;
        const char* trapped; // the trap's text (grouped by folder); null: nothing
    } cases[] = {
        {UDLRELAY_EventDownloadStart, 0, false, 1, "c3t7/1.0/\n\tp.bin"},
        {UDLRELAY_EventDownloadStart, 5, false, 1, nullptr},
        {UDLRELAY_EventProgress, 0, false, 1, nullptr},
        {UDLRELAY_EventRemoveBegin, 0, false, 1, nullptr},
        {UDLRELAY_EventRemoveFailed, 0, false, 1, "c3t7/1.0/\n\tp.bin remove failed"},
        {static_cast<UDLRELAY_EventType>(9), 0, false, 1, nullptr},
        {UDLRELAY_EventDownloadStart, 0, true, 0, nullptr},
        {UDLRELAY_EventProgress, 0, true, 0, nullptr},
        {UDLRELAY_EventRemoveFailed, 0, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " word " << c.word << " terminating " << c.terminating);
        services.terminating = c.terminating;
        ZRAgent::CTraceTrap trap;
        trap.m_bEnabled = true;
        const UDLRELAY_EventMessage message{L"c3t7/1.0/p.bin", 42, c.word};
        EXPECT_EQ(c.result, ZRAgent::udlCancelHandler(c.type, &message, &trap));
        if (c.trapped == nullptr)
            EXPECT_TRUE(trap.GetText().empty()) << trap.GetText();
        else
            EXPECT_NE(wxNOT_FOUND, trap.GetText().Find(c.trapped)) << trap.GetText();
    }
    services.terminating = false;
    EXPECT_EQ(1, ZRAgent::udlCancelHandler(UDLRELAY_EventProgress, nullptr, nullptr));
}

} // namespace
