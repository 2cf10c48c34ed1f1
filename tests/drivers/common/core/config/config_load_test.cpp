// Loading a compiled filter image through ioctl 1: the checks, the double
// buffer and its grace, the conversion, and what the load stamps.
#include "config_fixture.h"

namespace {

struct HeaderCase {
    const char *what;
    size_t len;        // bytes handed over (SIZE_MAX: the whole image)
    uint32_t off, value; // a header word to change (off 0xFFFF: none)
    int want;
};

const HeaderCase header_cases[] = {
    {"one byte short of a header", 4327, 0xFFFF, 0, -10003},
    {"header only, no trailer", 4328, 0xFFFF, 0, -28},
    {"revision 5051", SIZE_MAX, QVX_HDR_REVISION, 5051, -10003},
    {"version 9.0.1", SIZE_MAX, QVX_HDR_VPATCH, 1, -10003},
    {"version 9.1.0", SIZE_MAX, QVX_HDR_VMINOR, 1, -10003},
    {"version 8.0.0", SIZE_MAX, QVX_HDR_VMAJOR, 8, -10003},
    {"build number not compared", SIZE_MAX, QVX_HDR_BUILD, 1, 0},
    {"valid image", SIZE_MAX, 0xFFFF, 0, 0},
};

class HeaderChecks : public ConfigDriver, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderChecks, refused_or_loaded)
{
    const HeaderCase &c = GetParam();
    std::vector<uint8_t> img = build_image();
    if (c.off != 0xFFFF)
        qvx_put_u32(img.data(), c.off, c.value);
    EXPECT_EQ(load(img, c.len), c.want);
    EXPECT_EQ(image() != nullptr, c.want == 0);
}

INSTANTIATE_TEST_SUITE_P(load, HeaderChecks, ::testing::ValuesIn(header_cases),
                         case_name<::testing::TestParamInfo<HeaderCase>>);

using ConfigLoad = ConfigDriver;

TEST_F(ConfigLoad, no_configuration_at_start)
{
    EXPECT_EQ(image(), nullptr);
    EXPECT_EQ(clear(), -10017);
    EXPECT_EQ(qva_is_in_coldstart(dom_), 0);
}

TEST_F(ConfigLoad, third_load_within_the_second_is_busy)
{
    std::vector<uint8_t> img = build_image();
    ASSERT_EQ(load(img), 0);   // half 0
    ASSERT_EQ(load(img), 0);   // half 1 (never used)
    EXPECT_EQ(load(img), -10006); // half 0: installed and retired just now
    advance_sec(1);
    EXPECT_EQ(load(img), -10006); // one second is still within the grace
    advance_sec(1);
    EXPECT_EQ(load(img), 0);
}

// The mend: the grace runs from when a half stopped being current, not
// only from its install time.
TEST_F(ConfigLoad, retired_half_is_not_refilled_at_once)
{
    std::vector<uint8_t> img = build_image();
    ASSERT_EQ(load(img), 0); // half 0 at t
    advance_sec(10);
    ASSERT_EQ(load(img), 0); // half 1 at t+10; half 0 retired now
    EXPECT_EQ(load(img), -10006) << "half 0 was current until a moment ago";
    advance_sec(2);
    ASSERT_EQ(load(img), 0);

    advance_sec(10);
    core_config_obj *was = dom_->current;
    ASSERT_EQ(clear(), 0);   // the current half is retired by the clear
    ASSERT_EQ(load(img), 0) << "the other half is free";
    EXPECT_NE(dom_->current, was) << "the half retired by the clear is passed over";
    EXPECT_EQ(load(img), -10006) << "now both halves are in their grace";
    advance_sec(2);
    EXPECT_EQ(load(img), 0);
}

TEST_F(ConfigLoad, oversized_image_gets_a_half_of_its_own)
{
    std::vector<uint8_t> img = build_image([](qib *b) {
        while (qib_count(b, QVX_TAG_MICRO_IN) * 2ull * QVX_MT_SIZE < 2097144ull) {
            qib_add(b, QVX_TAG_MICRO_IN, nullptr);
            qib_add(b, QVX_TAG_MICRO_OUT, nullptr);
        }
    });
    ASSERT_GT(img.size(), 2097144u);
    ASSERT_EQ(load(img), 0);
    EXPECT_EQ(dom_->current->capacity, img.size() + 8);
    EXPECT_EQ(dom_->current, dom_->half[0].obj);
    EXPECT_EQ(dom_->half[1].obj->capacity, 0x200000u);
}

TEST_F(ConfigLoad, failed_conversion_leaves_the_current_image)
{
    std::vector<uint8_t> good = build_image();
    ASSERT_EQ(load(good), 0);
    uint8_t *cur = image();
    uint32_t gen = dom_->generation;
    std::vector<uint8_t> before(cur, cur + good.size());

    std::vector<uint8_t> bad = good;
    // the mark behind the one inbound micro table (a flip inside the table
    // itself is just other bypass bits: the table has no invalid values)
    bad[QVX_IMG_SCRAMBLE_AT + QVX_MT_SIZE] ^= 0xff;
    EXPECT_EQ(load(bad), -1);
    std::vector<uint8_t> cut(good.begin(), good.end() - 8);
    EXPECT_EQ(load(cut), -28);
    std::vector<uint8_t> opcode = build_image([](qib *b) {
        qvx_put_u16(qib_elem(b, QVX_TAG_INSNS, 0), 0, 69);
    });
    EXPECT_EQ(load(opcode), -10003);

    EXPECT_EQ(image(), cur);
    EXPECT_EQ(dom_->generation, gen);
    EXPECT_EQ(0, memcmp(cur, before.data(), before.size()));
    // the failed half keeps no filter set address for a later clean-up
    core_config_obj *other = dom_->half[0].obj == dom_->current ? dom_->half[1].obj
                                                                : dom_->half[0].obj;
    EXPECT_EQ(qvx_get_u64(other->image, QVX_HDR_FSET), 0u);
    advance_sec(2);
    EXPECT_EQ(load(good), 0) << "a failed load does not start a grace";
}

TEST_F(ConfigLoad, install_stamps_generation_and_domain)
{
    std::vector<uint8_t> img = build_image();
    for (uint32_t gen = 1; gen <= 3; gen++) {
        ASSERT_EQ(load(img), 0);
        uint8_t *cur = image();
        uint8_t *fset = static_cast<uint8_t *>(qvx_get_ptr(cur, QVX_HDR_FSET));
        EXPECT_EQ(qvx_get_u32(cur, QVX_HDR_LOADGEN), gen);
        EXPECT_EQ(qvx_get_u32(fset, QVX_FS_GEN), gen);
        EXPECT_EQ(qvx_get_ptr(cur, QVX_HDR_DOM), dom_);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(cur) % 8, 0u);
        advance_sec(2);
    }
}

TEST_F(ConfigLoad, variables_sanitised_at_load)
{
    std::vector<uint8_t> img = build_image([](qib *b) {
        qib_set_var(b, QVX_VAR_PERIODIC_CLEANUP_MSECS, 0);
        qib_set_var(b, QVX_VAR_MSEC_TIMEOUT_CLOSED, 0);
        qib_set_var(b, QVX_VAR_MSEC_TIMEOUT_CLOSING, 4321);
    });
    ASSERT_EQ(load(img), 0);
    EXPECT_EQ(var(QVX_VAR_PERIODIC_CLEANUP_MSECS), 1u);
    EXPECT_EQ(var(QVX_VAR_MSEC_TIMEOUT_CLOSED), 4321u);
}

// The engine's option step, watched: what the load handed it, and the result
// it gives back.
struct OptionStep {
    int calls = 0;
    uint8_t *fset = nullptr;
    int result = 0;
};
OptionStep option_step;

int watched_option_step(uint8_t *fset)
{
    option_step.calls++;
    option_step.fset = fset;
    return option_step.result;
}

// The load runs the option step once on the filter set it converted and
// installs the image whatever the step returns.
TEST_F(ConfigLoad, option_step_gets_the_converted_filter_set)
{
    core_engine_ops ops = engine_services();
    ops.process_options = watched_option_step;
    EngineServices engine(ops);
    std::vector<uint8_t> img = build_image();
    for (int result : {0, -1}) {
        option_step = OptionStep{};
        option_step.result = result;
        ASSERT_EQ(load(img), 0) << result;
        EXPECT_EQ(option_step.calls, 1) << result;
        EXPECT_EQ(option_step.fset, qvx_get_ptr(image(), QVX_HDR_FSET)) << result;
        advance_sec(2);
    }
}

struct StampCase {
    const char *what;
    uint32_t bootstart_ms;  // the uptime at load is 100 s
    uint8_t boot_flag;
};

const StampCase stamp_cases[] = {
    {"still booting", 200000, 0},
    {"boot time over", 60000, 1},
    {"exactly at the boot time", 100000, 1},
};

class InterfaceStamps : public ConfigDriver, public ::testing::WithParamInterface<StampCase> {};

TEST_P(InterfaceStamps, stamped_at_install)
{
    const StampCase &c = GetParam();
    std::vector<uint8_t> img = build_image([&](qib *b) {
        qib_set_var(b, QVX_VAR_MSEC_TIMEOUT_BOOTSTART, c.bootstart_ms);
    });
    ASSERT_EQ(load(img), 0);
    uint8_t *pe = static_cast<uint8_t *>(qvx_get_ptr(image(), QVX_HDR_PKTENG));
    uint8_t *rows = static_cast<uint8_t *>(qvx_get_ptr(pe, QVX_PE_IFSTATE));
    ASSERT_EQ(qvx_get_u32(pe, QVX_PE_COUNT(QVX_PE_IFSTATE)), 2u);
    for (int i = 0; i < 2; i++) {
        uint8_t *r = rows + i * QVX_IFS_SIZE;
        EXPECT_EQ(qvx_get_u32(r, QVX_IFS_LOADTIME), kUtcUsec / 1000000) << i;
        EXPECT_EQ(r[QVX_IFS_BOOTFLAG], c.boot_flag) << i;
    }
    // record 1 has a connection limit at +36, record 0 none
    EXPECT_EQ(rows[QVX_IFS_SETFLAG], 0);
    EXPECT_EQ(rows[QVX_IFS_SIZE + QVX_IFS_SETFLAG], 1);
}

INSTANTIATE_TEST_SUITE_P(load, InterfaceStamps, ::testing::ValuesIn(stamp_cases),
                         case_name<::testing::TestParamInfo<StampCase>>);

struct ColdCase {
    const char *what;
    uint32_t standby, bootstart_ms, coldstart_ms;
    uint64_t after_load_sec;
    int want;
};

// Uptime at load is 100 s.
const ColdCase cold_cases[] = {
    {"booting, no standby", 0, 200000, 30000, 0, 0},
    {"booting with standby, fresh load", 1, 200000, 30000, 0, 1},
    {"booted, fresh load", 0, 60000, 30000, 10, 1},
    {"booted, load old enough", 0, 60000, 30000, 30, 0},
    {"booted, just inside", 0, 60000, 30000, 29, 1},
    {"no cold start time", 0, 60000, 0, 0, 0},
};

class ColdStart : public ConfigDriver, public ::testing::WithParamInterface<ColdCase> {};

TEST_P(ColdStart, from_the_first_interface_record)
{
    const ColdCase &c = GetParam();
    std::vector<uint8_t> img = build_image([&](qib *b) {
        qib_set_var(b, QVX_VAR_STANDBY, c.standby);
        qib_set_var(b, QVX_VAR_MSEC_TIMEOUT_BOOTSTART, c.bootstart_ms);
        qib_set_var(b, QVX_VAR_MSEC_TIMEOUT_COLDSTART, c.coldstart_ms);
    });
    ASSERT_EQ(load(img), 0);
    advance_sec(c.after_load_sec);
    EXPECT_EQ(qva_is_in_coldstart(dom_), c.want);
}

INSTANTIATE_TEST_SUITE_P(load, ColdStart, ::testing::ValuesIn(cold_cases),
                         case_name<::testing::TestParamInfo<ColdCase>>);

TEST_F(ConfigLoad, will_filter_follows_variables_90_and_91)
{
    const struct { uint32_t fw, dpi; bool want; } rows[] = {
        {0, 0, false}, {1, 0, true}, {0, 1, true}, {1, 1, true}};
    std::vector<uint8_t> img = build_image();
    ASSERT_EQ(load(img), 0);
    for (const auto &r : rows) {
        ASSERT_EQ(set_var(QVX_VAR_FIREWALL_ENABLED, r.fw), 0);
        ASSERT_EQ(set_var(QVX_VAR_DPI_ENABLED, r.dpi), 0);
        EXPECT_EQ(qva_config_will_filter(dom_) != nullptr, r.want) << r.fw << r.dpi;
    }
    ASSERT_EQ(clear(), 0);
    EXPECT_EQ(qva_config_will_filter(dom_), nullptr);
}

TEST_F(ConfigLoad, clear_drops_the_configuration)
{
    std::vector<uint8_t> img = build_image();
    ASSERT_EQ(load(img), 0);
    ASSERT_EQ(clear(), 0);
    EXPECT_EQ(image(), nullptr);
    EXPECT_EQ(clear(), -10017);
    EXPECT_NE(dom_->half[0].obj, nullptr) << "both halves stay allocated";
    EXPECT_NE(dom_->half[1].obj, nullptr);
}

TEST_F(ConfigLoad, length_near_four_gigabytes_does_not_wrap)
{
    // the handler is called directly: no caller can map 4 GiB here
    std::vector<uint8_t> img = build_image();
    EXPECT_EQ(qva_set_filter_config(dom_, img.data(), 0xFFFFFFFCu, ZR_COPY_KERNEL, 0), -10003);
    EXPECT_EQ(image(), nullptr);
}

}  // namespace
