// Module load and unload order, messages, devices, open accounting and the
// failure paths of a load.
#include <cerrno>

#include "driver_fixture.h"
#include "ulk/neti.h"

namespace {

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ulk_log_set_target(ULK_LOG_CAPTURE);
        ulk_log_capture_clear();
        live_before_ = ulk_kmem_live();
    }
    void TearDown() override
    {
        ulk_fault_reset();
        ulk_log_set_target(ULK_LOG_STDERR);
        EXPECT_EQ(ulk_kmem_live(), live_before_);
    }
    size_t live_before_ = 0;
};

TEST_F(ModuleTest, LoadsAndUnloadsInOrderWithItsMessages)
{
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    std::string log = take_log();
    size_t a = log.find("qva: loading filter 9.0.0.3500\n");
    size_t b = log.find("qva: loading dev\n");
    size_t c = log.find("qva: filter loaded OK\n");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    ASSERT_NE(c, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);

    minor_t m = 99;
    EXPECT_EQ(ulk_minor_node_count(), 2u);
    ASSERT_TRUE(ulk_minor_node_lookup("qva", &m));
    EXPECT_EQ(m, 0u);
    ASSERT_TRUE(ulk_minor_node_lookup("qva_ssl", &m));
    EXPECT_EQ(m, 1u);
    const cb_ops *cb = ulk_driver_cb_ops();
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->cb_flag, D_MP);
    EXPECT_EQ(cb->cb_rev, 1);

    modinfo mi{};
    EXPECT_NE(ulk_module_info(&qva_module, &mi), 0);
    EXPECT_STREQ(mi.mi_desc, "qva_dev driver 9.0.0.3500");

    ASSERT_EQ(ulk_module_unload(&qva_module), 0);
    EXPECT_NE(take_log().find("unloaded\n"), std::string::npos);
    EXPECT_EQ(ulk_minor_node_count(), 0u);
    EXPECT_EQ(ulk_driver_cb_ops(), nullptr);
}

struct OpenCase {
    const char *what;
    minor_t minor;
    int otyp;
};

void PrintTo(const OpenCase &c, std::ostream *os)
{
    *os << c.what;
}

class UnloadWhileOpen : public ModuleTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(UnloadWhileOpen, IsRefusedWithEbusyAndLeavesTheDriverRunning)
{
    const OpenCase &oc = GetParam();
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    cred_t self = ulk_cred_self();
    ulk_dev_handle *h = nullptr, *h2 = nullptr;
    ASSERT_EQ(ulk_dev_open(oc.minor, FREAD, oc.otyp, &self, &h), 0);
    EXPECT_EQ(qva_get_dev_count(), 1u);
    // A second open of the same minor that goes away again: the device is
    // still open through the first.
    ASSERT_EQ(ulk_dev_open(oc.minor, FREAD, oc.otyp, &self, &h2), 0);
    EXPECT_EQ(ulk_dev_close(h2), 0);
    EXPECT_EQ(qva_get_dev_count(), 1u) << oc.what;

    EXPECT_EQ(ulk_module_unload(&qva_module), EBUSY) << oc.what;
    EXPECT_EQ(ulk_minor_node_count(), 2u);
    char version[16] = {};
    IoctlResult r = issue_ioctl(h, 0x2D000070, nullptr, 0, version, sizeof version);
    EXPECT_EQ(r.rc, 0);
    EXPECT_STREQ(version, "9.0.0.3500");

    EXPECT_EQ(ulk_dev_close(h), 0);
    EXPECT_EQ(qva_get_dev_count(), 0u);
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
}

INSTANTIATE_TEST_SUITE_P(Opens, UnloadWhileOpen,
                         ::testing::Values(OpenCase{"qva plain", 0, OTYP_CHR},
                                           OpenCase{"qva_ssl plain", 1, OTYP_CHR},
                                           OpenCase{"qva layered", 0, OTYP_LYR},
                                           OpenCase{"qva block", 0, OTYP_BLK}),
                         case_name<::testing::TestParamInfo<OpenCase>>);

struct LoadFault {
    const char *what;
    void (*arm)();
    int rc;
    const char *message;
};

void PrintTo(const LoadFault &f, std::ostream *os)
{
    *os << f.what;
}

class FailedLoad : public ModuleTest, public ::testing::WithParamInterface<LoadFault> {};

TEST_P(FailedLoad, ReturnsTheStepsCodeAndLeavesNothingRegistered)
{
    const LoadFault &f = GetParam();
    f.arm();
    EXPECT_EQ(ulk_module_load(&qva_module), f.rc) << f.what;
    std::string log = take_log();
    EXPECT_NE(log.find(f.message), std::string::npos) << log;
    EXPECT_NE(log.find("qva: filter load failed, rc=" + std::to_string(f.rc) + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("qva: filter loaded OK"), std::string::npos);
    EXPECT_EQ(ulk_minor_node_count(), 0u);
    EXPECT_EQ(ulk_driver_cb_ops(), nullptr);
    EXPECT_EQ(ulk_kmem_live(), live_before_);
    EXPECT_EQ(qva_hook_ready, 0u);

    // Nothing is left behind: a second load works.
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    EXPECT_EQ(ulk_minor_node_count(), 2u);
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedLoad,
    ::testing::Values(
        LoadFault{"core start-up out of memory", [] { ulk_fault_kmem(nullptr, 1); }, -10001,
                  "_init:"},
        LoadFault{"module installation refused", [] { ulk_fault_mod_install(ENOMEM); }, ENOMEM,
                  "dev init failed, rc=12"},
        LoadFault{"first minor node", [] { ulk_fault_minor_node(1); }, ENXIO,
                  "qva0: attach: could not add character node."},
        LoadFault{"second minor node", [] { ulk_fault_minor_node(2); }, ENXIO,
                  "qva_ssl0: attach: could not add character node."}),
    case_name<::testing::TestParamInfo<LoadFault>>);

// The hook is set up last; its failure undoes everything before it. Both
// the packet hook's own registration fault and the layer's fault point for
// it are armed, so the case holds with and without the real hook.
TEST_F(ModuleTest, AFailingHookRegistrationLeavesNothingRegistered)
{
    ulk_fault_arm("net_register_hook", EIO);
    ulk_net_fault(ULK_NET_FAULT_HOOK_OUT);
    int rc = ulk_module_load(&qva_module);
    EXPECT_NE(rc, 0);
    std::string log = take_log();
    EXPECT_NE(log.find("qva: filter load failed, rc=" + std::to_string(rc) + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("qva: filter loaded OK"), std::string::npos);
    EXPECT_EQ(ulk_minor_node_count(), 0u);
    EXPECT_EQ(ulk_driver_cb_ops(), nullptr);
    EXPECT_EQ(ulk_net_hook_count(), 0);
    EXPECT_EQ(qva_hook_ready, 0u);
    ulk_fault_reset();
    ulk_net_reset();
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    EXPECT_EQ(qva_hook_ready, 1u);
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
    ulk_net_reset();
}

TEST_F(ModuleTest, OpenChecksTheMinorAndTheCallersPrivilege)
{
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    const cb_ops *cb = ulk_driver_cb_ops();
    ASSERT_NE(cb, nullptr);
    cred_t self = ulk_cred_self();
    cred_t root{0, 0, 1};
    cred_t stranger{ulk_dev_owner() + 4242, 100, 2};

    struct {
        const char *what;
        minor_t minor;
        cred_t *cred;
        int rc;
    } cases[] = {
        {"minor 2", 2, &self, ENOSYS},
        {"minor 255", 255, &self, ENOSYS},
        {"another user", 0, &stranger, EPERM},
        {"another user on qva_ssl", 1, &stranger, EPERM},
        {"root", 0, &root, 0},
        {"the owner", 1, &self, 0},
    };
    for (const auto &c : cases) {
        dev_t dev = makedevice(201, c.minor);
        EXPECT_EQ(cb->cb_open(&dev, FREAD, OTYP_CHR, c.cred), c.rc) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(cb->cb_close(dev, FREAD, OTYP_CHR, c.cred), 0);
        }
    }
    EXPECT_EQ(cb->cb_open(nullptr, FREAD, OTYP_CHR, &self), ENOSYS);
    EXPECT_EQ(cb->cb_close(makedevice(201, 2), FREAD, OTYP_CHR, &self), ENOSYS);
    EXPECT_EQ(qva_get_dev_count(), 0u);

    ulk_dev_handle *h = nullptr;
    EXPECT_EQ(ulk_dev_open(7, FREAD, OTYP_CHR, &self, &h), ENXIO); // no such node
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
}

// The kernel refusing to remove the linkage refuses the unload with
// everything still running: devices, lock, hook.
TEST_F(ModuleTest, ARefusedModRemoveRefusesTheUnloadAndKeepsTheDriver)
{
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    ASSERT_EQ(ulk_net_hook_count(), 2);
    ulk_fault_arm("mod_remove", EBUSY);
    EXPECT_EQ(ulk_module_unload(&qva_module), EBUSY);
    EXPECT_NE(take_log().find("qva: mod_remove failed, rc=16\n"), std::string::npos);
    EXPECT_EQ(ulk_minor_node_count(), 2u);
    EXPECT_EQ(ulk_net_hook_count(), 2) << "the hook is back";

    cred_t self = ulk_cred_self();
    ulk_dev_handle *h = nullptr;
    ASSERT_EQ(ulk_dev_open(0, FREAD, OTYP_CHR, &self, &h), 0);
    EXPECT_EQ(qva_get_dev_count(), 1u) << "the device lock still works";
    char version[16] = {};
    EXPECT_EQ(issue_ioctl(h, 0x2D000070, nullptr, 0, version, sizeof version).rc, 0);
    EXPECT_EQ(ulk_dev_close(h), 0);
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
    EXPECT_EQ(ulk_net_hook_count(), 0);
}

TEST_F(ModuleTest, LayeredOpensAreCountedAndPlainOpensAreAFlag)
{
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    const cb_ops *cb = ulk_driver_cb_ops();
    cred_t self = ulk_cred_self();
    dev_t d0 = makedevice(201, 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(cb->cb_open(&d0, FREAD, OTYP_LYR, &self), 0);
    ASSERT_EQ(cb->cb_open(&d0, FREAD, OTYP_CHR, &self), 0);
    ASSERT_EQ(cb->cb_open(&d0, FREAD, OTYP_CHR, &self), 0);
    EXPECT_EQ(qva_get_dev_count(), 4u);
    EXPECT_EQ(ulk_module_unload(&qva_module), EBUSY);
    EXPECT_EQ(cb->cb_close(d0, FREAD, OTYP_CHR, &self), 0);
    EXPECT_EQ(qva_get_dev_count(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(cb->cb_close(d0, FREAD, OTYP_LYR, &self), 0);
    EXPECT_EQ(qva_get_dev_count(), 0u);
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
}

TEST_F(ModuleTest, DeviceInformationAndAttachCommands)
{
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    dev_info_t *dip = ulk_driver_dip();
    ASSERT_NE(dip, nullptr);
    void *result = nullptr;
    EXPECT_EQ(qva_dev_getinfo(nullptr, DDI_INFO_DEVT2DEVINFO, nullptr, &result), DDI_SUCCESS);
    EXPECT_EQ(result, dip);
    result = dip;
    EXPECT_EQ(qva_dev_getinfo(nullptr, DDI_INFO_DEVT2INSTANCE, nullptr, &result), DDI_SUCCESS);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(qva_dev_getinfo(nullptr, 7, nullptr, &result), DDI_FAILURE);
    EXPECT_EQ(qva_dev_attach(dip, 1), DDI_FAILURE);
    EXPECT_EQ(qva_dev_detach(dip, 1), DDI_FAILURE);
    EXPECT_EQ(ulk_minor_node_count(), 2u);

    cred_t self = ulk_cred_self();
    ulk_dev_handle *h = nullptr;
    ASSERT_EQ(ulk_dev_open(0, FWRITE, OTYP_CHR, &self, &h), 0);
    EXPECT_EQ(ulk_dev_write(h, "ignored", 7), 0);
    EXPECT_EQ(ulk_dev_close(h), 0);
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
}

}  // namespace
