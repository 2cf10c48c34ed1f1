#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ulk/harness.h"
#include "ulk/neti.h"
#include "ulk/stream.h"

namespace {

TEST(stream, BlocksChainAndCountOnlyData)
{
    size_t live = ulk_mblk_live();
    mblk_t *a = allocb(10, BPRI_MED), *b = allocb(4, BPRI_HI), *c = allocb(6, BPRI_LO);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(DB_LIM(a) - DB_BASE(a), 10);
    EXPECT_EQ(a->b_rptr, DB_BASE(a));
    EXPECT_EQ(DB_TYPE(a), M_DATA);
    a->b_wptr += 10;
    b->b_datap->db_type = M_PROTO;
    b->b_wptr += 4;
    c->b_wptr += 5;
    a->b_cont = b;
    b->b_cont = c;
    EXPECT_EQ(msgdsize(a), 15u);
    EXPECT_EQ(ulk_mblk_live(), live + 3);
    freemsg(a);
    EXPECT_EQ(ulk_mblk_live(), live);
    freemsg(nullptr);
    ulk_fault_allocb(2);
    mblk_t *ok = allocb(1, BPRI_MED);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(allocb(1, BPRI_MED), nullptr);
    freeb(ok);
}

std::vector<std::pair<int, phy_if_t>> g_seen;
int g_answer = 0;

int hook_fn(hook_event_token_t token, hook_data_t info)
{
    auto *ev = reinterpret_cast<hook_pkt_event_t *>(info);
    g_seen.emplace_back(static_cast<int>(token), token == 0 ? ev->hpe_ifp : ev->hpe_ofp);
    EXPECT_EQ(ev->hpe_hdr, (*ev->hpe_mp)->b_rptr);
    return g_answer;
}

struct Sent {
    phy_if_t ifp;
    int dest, injected;
    std::vector<uint8_t> frame;
};
std::vector<Sent> g_sent;

void sink(void *, phy_if_t ifp, enum ulk_net_dest dest, int injected, const uint8_t *f, size_t n)
{
    g_sent.push_back({ifp, dest, injected, std::vector<uint8_t>(f, f + n)});
}

class Neti : public ::testing::Test {
protected:
    void SetUp() override
    {
        ulk_net_reset();
        g_seen.clear();
        g_sent.clear();
        g_answer = 0;
        uint8_t mac[6] = {2, 0, 0, 0, 0, 9};
        a_ = ulk_net_add_if("net0", 1500, mac, 6);
        b_ = ulk_net_add_if("net1", 9000, nullptr, 0);
        ulk_net_set_sink(sink, nullptr);
        net_ = net_lookup(NHF_INET);
        ASSERT_NE(net_, nullptr);
    }
    void TearDown() override
    {
        net_unregister_hook(net_, NH_PHYSICAL_IN, &in_);
        net_unregister_hook(net_, NH_PHYSICAL_OUT, &out_);
        EXPECT_EQ(net_release(net_), 0);
        ulk_net_reset();
    }
    mblk_t *frame(size_t n)
    {
        mblk_t *m = allocb(14 + n, BPRI_MED);
        memset(m->b_rptr, 0x11, 14 + n);
        m->b_wptr = m->b_rptr + 14 + n;
        m->b_rptr += 14;
        return m;
    }
    net_handle_t net_ = nullptr;
    phy_if_t a_ = 0, b_ = 0;
    hook_t in_{HOOK_VERSION, hook_fn, "t", 0}, out_{HOOK_VERSION, hook_fn, "t", 0};
};

TEST_F(Neti, InterfacesAndTheirQueries)
{
    EXPECT_EQ(net_lookup("NHF_INET6"), nullptr);
    EXPECT_EQ(net_phygetnext(net_, 0), a_);
    EXPECT_EQ(net_phygetnext(net_, a_), b_);
    EXPECT_EQ(net_phygetnext(net_, b_), 0u);
    char name[4];
    EXPECT_EQ(net_getifname(net_, b_, name, sizeof name), 0);
    EXPECT_STREQ(name, "net") << "cut to the buffer";
    EXPECT_EQ(net_getifname(net_, 7, name, sizeof name), -1);
    EXPECT_EQ(net_getmtu(net_, b_, 0), 9000);
    EXPECT_EQ(net_phylookup(net_, "net1"), b_);
    uint8_t ll[8];
    uint32_t len = 0;
    EXPECT_EQ(ill_link_address_by_name("net0", ll, sizeof ll, &len), 0);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(ll[5], 9);
    EXPECT_EQ(ill_link_address_by_name("nope", ll, sizeof ll, &len), -1);
}

TEST_F(Neti, HooksSeeTheirDirectionAndCanDrop)
{
    ASSERT_EQ(net_register_hook(net_, NH_PHYSICAL_IN, &in_), 0);
    ASSERT_EQ(net_register_hook(net_, NH_PHYSICAL_OUT, &out_), 0);
    EXPECT_EQ(net_register_hook(net_, NH_PHYSICAL_IN, &in_), -1) << "one hook per event";
    EXPECT_EQ(ulk_net_hook_count(), 2);
    mblk_t *m = frame(20);
    EXPECT_EQ(ulk_net_deliver(a_, ULK_NET_IN, &m, nullptr), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ulk_net_deliver(b_, ULK_NET_OUT, &m, nullptr), 0);
    g_answer = -1;
    EXPECT_EQ(ulk_net_deliver(a_, ULK_NET_IN, &m, nullptr), 1);
    EXPECT_EQ(m, nullptr) << "a dropped message is freed";
    EXPECT_EQ(g_seen, (std::vector<std::pair<int, phy_if_t>>{{0, a_}, {1, b_}, {0, a_}}));
}

TEST_F(Neti, InjectionsGoToTheirSideAndInwardOnesPassTheHookMarked)
{
    ASSERT_EQ(net_register_hook(net_, NH_PHYSICAL_IN, &in_), 0);
    net_inject_t ni{};
    ni.ni_packet = frame(8);
    ni.ni_physical = a_;
    EXPECT_EQ(net_inject(net_, NI_DIRECT_OUT, &ni), 0);
    ni.ni_packet = frame(8);
    EXPECT_EQ(net_inject(net_, NI_QUEUE_IN, &ni), 0);
    ni.ni_packet = frame(8);
    ni.ni_physical = 99;
    EXPECT_EQ(net_inject(net_, NI_QUEUE_IN, &ni), -1) << "unknown interface";
    ulk_net_fault(ULK_NET_FAULT_INJECT);
    ni.ni_packet = frame(8);
    ni.ni_physical = a_;
    EXPECT_EQ(net_inject(net_, NI_DIRECT_OUT, &ni), -1);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].dest, ULK_NET_TO_WIRE);
    EXPECT_EQ(g_sent[0].frame.size(), 22u) << "with the link header in front";
    EXPECT_EQ(g_sent[1].dest, ULK_NET_TO_HOST);
    EXPECT_EQ(g_seen.size(), 1u) << "the inward injection went through the incoming hook";
}

TEST_F(Neti, RegistrationFaults)
{
    ulk_net_fault(ULK_NET_FAULT_HOOK_OUT);
    EXPECT_EQ(net_register_hook(net_, NH_PHYSICAL_OUT, &out_), -1);
    EXPECT_EQ(net_register_hook(net_, NH_PHYSICAL_OUT, &out_), 0);
    EXPECT_EQ(net_register_hook(net_, "OTHER", &in_), -1);
    hook_t old{2, hook_fn, "t", 0};
    EXPECT_EQ(net_register_hook(net_, NH_PHYSICAL_IN, &old), -1) << "version 1 only";
    ulk_net_fault(ULK_NET_FAULT_UNHOOK);
    EXPECT_EQ(net_unregister_hook(net_, NH_PHYSICAL_OUT, &out_), -1);
}

// Frames enter the hook on four threads at once while it is unregistered:
// once net_unregister_hook returns, no hook runs and none starts.
std::atomic<int> g_running{0};
std::atomic<bool> g_unhooked{false};
std::atomic<int> g_after{0};

int counting_hook(hook_event_token_t, hook_data_t)
{
    g_running.fetch_add(1);
    if (g_unhooked.load())
        g_after.fetch_add(1);
    std::this_thread::yield();
    g_running.fetch_sub(1);
    return 0;
}

TEST_F(Neti, UnregisterWaitsForHooksRunningOnOtherThreads)
{
    hook_t h{HOOK_VERSION, counting_hook, "t", 0};
    ASSERT_EQ(net_register_hook(net_, NH_PHYSICAL_IN, &h), 0);
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; t++)
        senders.emplace_back([&] {
            mblk_t *m = frame(20);
            started.fetch_add(1);
            for (int i = 0; i < 200000 && !stop.load(); i++)
                ulk_net_deliver(a_, ULK_NET_IN, &m, nullptr);
            freemsg(m);
        });
    while (started.load() < 4)
        std::this_thread::yield();
    ASSERT_EQ(net_unregister_hook(net_, NH_PHYSICAL_IN, &h), 0);
    g_unhooked.store(true);
    EXPECT_EQ(g_running.load(), 0) << "a hook still ran after the unregister returned";
    stop.store(true);
    for (std::thread &t : senders)
        t.join();
    EXPECT_EQ(g_after.load(), 0) << "a hook started after the unregister returned";
    EXPECT_EQ(ulk_net_hook_count(), 0);
}

}  // namespace
