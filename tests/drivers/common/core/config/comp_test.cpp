// Component start and stop: a start that fails at any row undoes every row
// started before it, so that the driver's memory returns to where it was.
#include "config_fixture.h"

extern "C" {
#include "qva_sol.h"
}

namespace {

const char *const rows[] = {
    "core:stats",  "core:dom",         "core:random",     "core:ssl",
    "core:payloadg", "mod:verifier",   "mod:packet",      "core:config",
    "core:log",    "mod:coordinated",  "mod:blacklist",   "mod:ipreassembly",
    "mod:conntrack", "mod:transition", "mod:payload",
};

class ComponentStart : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        ulk_log_set_target(ULK_LOG_CAPTURE);
        ulk_log_capture_clear();
    }
    void TearDown() override
    {
        core_comp_inject_failure(nullptr, 0);
        ulk_fault_reset();
        ulk_log_set_target(ULK_LOG_STDERR);
    }
};

TEST_P(ComponentStart, failure_is_undone)
{
    size_t live = ulk_kmem_live();
    core_comp_inject_failure(GetParam(), -10018);
    EXPECT_NE(ulk_module_load(&qva_module), 0);
    std::string log = take_log();
    EXPECT_NE(log.find(std::string(GetParam()) + " init failed, rc=-10018"), std::string::npos)
        << log;
    EXPECT_EQ(ulk_kmem_live(), live) << "memory left behind by a failed start at "
                                     << GetParam();
    // and the driver starts normally afterwards
    core_comp_inject_failure(nullptr, 0);
    ASSERT_EQ(ulk_module_load(&qva_module), 0) << take_log();
    EXPECT_EQ(core_dom_alloc()->component_mask, 0xFFu);
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
    EXPECT_EQ(ulk_kmem_live(), live);
}

std::string row_name(const ::testing::TestParamInfo<const char *> &info)
{
    std::string s = info.param;
    for (char &c : s)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(comp, ComponentStart, ::testing::ValuesIn(rows), row_name);

TEST(ComponentStart2, a_half_that_cannot_be_made_is_made_by_the_load)
{
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ulk_clock_use_virtual(kBootUptimeUsec, kUtcUsec);
    size_t live = ulk_kmem_live();
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    core_dom_sdh_object *dom = core_dom_alloc();
    ASSERT_NE(dom->half[0].obj, nullptr);
    std::vector<uint8_t> img = build_image();
    // drop half 0 as if its allocation had failed at start
    zr_free(dom->half[0].obj);
    dom->half[0].obj = nullptr;
    EXPECT_EQ(qva_set_filter_config(dom, img.data(), (uint32_t)img.size(), ZR_COPY_KERNEL, 0), 0);
    EXPECT_NE(qva_get_filter_config(dom), nullptr);
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
    EXPECT_EQ(ulk_kmem_live(), live);
    ulk_clock_use_real();
    ulk_log_set_target(ULK_LOG_STDERR);
}

}  // namespace
