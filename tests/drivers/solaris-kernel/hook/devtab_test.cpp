// The interface table: ids 1..31, the list command's sizes, adding an
// interface seen for the first time (once, however many CPUs meet it), and
// the netinfo binding's failure paths.
#include <thread>

#include "packet_fixture.h"

namespace {

using fb::Bytes;

class DevTable : public PacketDriver {};

TEST_F(DevTable, InterfacesOfTheStackGetIdsFromOne)
{
    EXPECT_EQ(sol_dev_tablesz, 3u);
    zr_dev_info_s info;
    ASSERT_EQ(zr_dev_get_info_for_id(&info, dom_, 1), 0);
    EXPECT_EQ(info.id, 1u);
    EXPECT_STREQ(info.name, "e1000g0");
    EXPECT_EQ(info.mtu, 1500u);
    EXPECT_EQ(info.lladdr_len, 6u);
    EXPECT_EQ(Bytes(info.lladdr, info.lladdr + 6), Bytes(fb::kMacB.begin(), fb::kMacB.end()));
    ASSERT_EQ(zr_dev_get_info_for_id(&info, dom_, 2), 0);
    EXPECT_EQ(info.mtu, 9000u);
    EXPECT_EQ(zr_dev_get_info_for_id(&info, dom_, 0), ZR_ERR_NO_DEV) << "row 0 is no interface";
    EXPECT_EQ(zr_dev_get_info_for_id(&info, dom_, 3), ZR_ERR_NO_DEV);
    EXPECT_EQ(zr_dev_get_info_for_id(nullptr, dom_, 1), ZR_ERR_INVAL);
    EXPECT_EQ(sol_dev_get_by_devid(0), nullptr);
}

struct ListCase {
    uint32_t out_len;
    int rc;
    uint16_t rows;
};

class IfList : public PacketDriver, public ::testing::WithParamInterface<ListCase> {};

TEST_P(IfList, RowsWhileAWholeRowFits)
{
    const ListCase &c = GetParam();
    Bytes out(c.out_len + 8, 0xAB);
    uint32_t used = 0;
    EXPECT_EQ(pkt_ioctl(h_, kIoctlIfList, nullptr, 0, out.data(), c.out_len, &used), c.rc);
    if (c.rc != 0)
        return;
    EXPECT_EQ(out[0] | out[1] << 8, c.rows);
    EXPECT_EQ(out[2], 0xAB) << "bytes 2-3 are not written";
    EXPECT_EQ(used, 4u + 148u * c.rows);
    if (c.rows >= 2) {
        zr_dev_info_s row;
        memcpy(&row, out.data() + 4 + 148, 148);
        EXPECT_EQ(row.id, 2u);
        EXPECT_STREQ(row.name, "e1000g1");
    }
}

INSTANTIATE_TEST_SUITE_P(All, IfList,
                         ::testing::Values(ListCase{150, 0, 0}, ListCase{152, 0, 1},
                                           ListCase{299, 0, 1}, ListCase{300, 0, 2},
                                           ListCase{4740, 0, 2}, ListCase{3, ZR_ERR_NOSPACE, 0}));

class FullTable : public PacketDriver {
protected:
    int extra_interfaces() override { return 30; }  // 32 in all
};

TEST_F(FullTable, The32ndInterfaceIsNeverAddedAndItsPacketsPass)
{
    EXPECT_EQ(sol_dev_tablesz, 32u);
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    stage_rec().rules = 1;
    EXPECT_EQ(deliver(ULK_NET_IN, fb::eth_ip4_udp({1}), {}, 31), 1) << "id 31 is filtered";
    EXPECT_EQ(deliver(ULK_NET_IN, fb::eth_ip4_udp({1}), {}, 32), 0);
    EXPECT_EQ(done_reasons(), (std::vector<std::string>{"Drop", "No interface"}));
    EXPECT_EQ(sol_dev_tablesz, 32u);
}

TEST_F(DevTable, AnInterfaceSeenFirstByManyCPUsGetsOneRow)
{
    phy_if_t late = feed_->add_if("late0", 1400, fb::mac(0x77));
    ASSERT_EQ(load_default(), 0);
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; i++)
        ts.emplace_back([&] {
            for (int k = 0; k < 20; k++) {
                fb::Chain c = fb::make_chain(fb::eth_ip4_udp({1}));
                ulk_net_deliver(late, ULK_NET_IN, &c.mp, c.ip);
                freemsg(c.mp);
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(sol_dev_tablesz, 4u);
    ASSERT_NE(sol_dev_find(late), nullptr);
    EXPECT_EQ(sol_dev_find(late)->dev.id, 3u);
    EXPECT_EQ(sol_dev_find(late)->dev.mtu, 1400u);
}

struct LoadFault {
    const char *what;
    enum ulk_net_fault fault;
    const char *message;
};

class NetiLoad : public ::testing::TestWithParam<LoadFault> {};

TEST_P(NetiLoad, FailsWithNothingRegistered)
{
    const LoadFault &c = GetParam();
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ulk_log_capture_clear();
    ulk_net_reset();
    ulk_net_add_if("e1000g0", 1500, fb::kMacA.data(), 6);
    size_t live = ulk_kmem_live();
    ulk_net_fault(c.fault);
    EXPECT_EQ(ulk_module_load(&qva_module), -1);
    EXPECT_NE(take_log().find(c.message), std::string::npos);
    EXPECT_EQ(ulk_net_hook_count(), 0);
    EXPECT_EQ(ulk_kmem_live(), live);
    ASSERT_EQ(ulk_module_load(&qva_module), 0) << "nothing was left behind";
    EXPECT_EQ(ulk_net_hook_count(), 2);
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
    ulk_net_reset();
    ulk_log_set_target(ULK_LOG_STDERR);
}

INSTANTIATE_TEST_SUITE_P(
    All, NetiLoad,
    ::testing::Values(LoadFault{"lookup", ULK_NET_FAULT_LOOKUP, "neti lookup failed"},
                      LoadFault{"in_hook", ULK_NET_FAULT_HOOK_IN, "register_hook in  failed"},
                      LoadFault{"out_hook", ULK_NET_FAULT_HOOK_OUT, "register_hook out  failed"}),
    [](const ::testing::TestParamInfo<LoadFault> &i) { return std::string(i.param.what); });

TEST(NetiUnload, AFailedReleaseRefusesTheUnloadUntilItWorks)
{
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ulk_net_reset();
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    ulk_net_fault(ULK_NET_FAULT_RELEASE);
    EXPECT_EQ(ulk_module_unload(&qva_module), EBUSY);
    EXPECT_NE(take_log().find("net_release failed"), std::string::npos);
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
    ulk_net_reset();
    ulk_log_set_target(ULK_LOG_STDERR);
}

}  // namespace
