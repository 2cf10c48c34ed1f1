// The small configuration commands: variables, run-time tables, version,
// time zone and trace configuration.
#include "config_fixture.h"

extern "C" {
#include "qvx_int.h"  // the engine's run-time tables: qvx_table_init, qvx_table_cleanup
}

#include "qvx_table_record.h"

namespace {

using qva::test::SealTableRecord;
using qva::test::TableRecord;

// The run-time tables started and the engine's services handed to core, as
// the component that starts the engine does.
class ConfigIoctl : public ConfigDriver {
protected:
    void SetUp() override
    {
        ConfigDriver::SetUp();
        saved_level_ = qva_trace_level;
        ASSERT_EQ(qvx_table_init(), 0);
    }
    void TearDown() override
    {
        qvx_table_cleanup();
        qva_trace_level = saved_level_;
        ConfigDriver::TearDown();
    }
    void load_sample() { ASSERT_EQ(load(build_image()), 0); }
    uint32_t saved_level_ = 1;
    EngineServices engine_{engine_services()};
};

TEST_F(ConfigIoctl, variables_need_a_configuration)
{
    uint32_t v = 0;
    EXPECT_EQ(set_var(3, 1), -10017);
    EXPECT_EQ(get_var(3, &v), -10017);
}

TEST_F(ConfigIoctl, variable_get_and_set)
{
    load_sample();
    uint32_t v = 0;
    ASSERT_EQ(get_var(QVX_VAR_MSEC_TIMEOUT_BOOTSTART, &v), 0);
    EXPECT_EQ(v, 60000u);
    ASSERT_EQ(set_var(5, 77), 0);
    ASSERT_EQ(get_var(5, &v), 0);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(var(5), 77u) << "written into the live image";
    ASSERT_EQ(set_var(1023, 9), 0);
    EXPECT_EQ(get_var(1023, &v), 0);
    EXPECT_EQ(get_var(1024, &v), -10003);
    EXPECT_EQ(set_var(1024, 1), -10003);
    EXPECT_EQ(set_var(0xFFFFFFFF, 1), -10003);
}

// The agent's diagnostic dump reads variables 0 to 93 and stops at the
// first failure: each read succeeds and answers the stored value, the
// pulse key (56-59) included.
TEST_F(ConfigIoctl, variables_0_to_93_all_read_back)
{
    load_sample();
    for (uint32_t id = 56; id <= 59; id++)
        ASSERT_EQ(set_var(id, 0x5EC00000u + id), 0);
    for (uint32_t id = 0; id <= 93; id++) {
        uint32_t v = 0xDEADBEEF;
        ASSERT_EQ(get_var(id, &v), 0) << "variable " << id;
        EXPECT_EQ(v, var(id)) << "variable " << id;
    }
    uint32_t key = 0;
    ASSERT_EQ(get_var(58, &key), 0);
    EXPECT_EQ(key, 0x5EC00000u + 58);
}

TEST_F(ConfigIoctl, setting_variable_17_to_zero_stores_one)
{
    load_sample();
    uint32_t v = 0;
    ASSERT_EQ(set_var(QVX_VAR_PERIODIC_CLEANUP_MSECS, 0), 0);
    ASSERT_EQ(get_var(QVX_VAR_PERIODIC_CLEANUP_MSECS, &v), 0);
    EXPECT_EQ(v, 1u);
}

TEST_F(ConfigIoctl, variable_46_sets_the_trace_level_unless_debug)
{
    load_sample();
    qva_trace_level = 1;
    ASSERT_EQ(set_var(QVX_VAR_TRACE_SEVERITY, 3), 0);
    EXPECT_EQ(qva_trace_level, 3u);
    ASSERT_EQ(set_var(QVX_VAR_TRACE_SEVERITY, 255), 0);
    EXPECT_EQ(qva_trace_level, 3u) << "255 is never set this way";
    qva_trace_level = 255;
    ASSERT_EQ(set_var(QVX_VAR_TRACE_SEVERITY, 2), 0);
    EXPECT_EQ(qva_trace_level, 255u) << "debug mode stays";
}

TEST_F(ConfigIoctl, variable_buffers_shorter_than_the_record)
{
    load_sample();
    uint32_t rec[2] = {5, 1}, out[2] = {0, 0};
    // a set needs 8 bytes in; a get 4 in and 8 out
    EXPECT_EQ(issue_ioctl(h_, kSetVar, rec, 7, out, 8).rc, -10002);
    EXPECT_EQ(issue_ioctl(h_, kGetVar, rec, 3, out, 8).rc, -10002);
    EXPECT_EQ(issue_ioctl(h_, kGetVar, rec, 4, out, 7).rc, -10002);
    EXPECT_EQ(var(5), 0u);
}

TEST_F(ConfigIoctl, table_commands_check_length_checksum_and_configuration)
{
    std::vector<uint8_t> te = TableRecord("a/b", "k", 5, 0), out(300);
    EXPECT_EQ(issue_ioctl(h_, kTableSet, te.data(), 300, out.data(), 300).rc, -10017);
    load_sample();
    for (uint32_t code : {kTableGet, kTableSet, kTableWalk}) {
        EXPECT_EQ(issue_ioctl(h_, code, te.data(), 299, out.data(), 300).rc, -10002) << code;
        std::vector<uint8_t> off1 = TableRecord("a/b", "k", 5, 0, 1);
        EXPECT_EQ(issue_ioctl(h_, code, off1.data(), 300, out.data(), 300).rc, -10003) << code;
        std::vector<uint8_t> offm = TableRecord("a/b", "k", 5, 0, -1);
        EXPECT_EQ(issue_ioctl(h_, code, offm.data(), 300, out.data(), 300).rc, -10003) << code;
    }
    EXPECT_EQ(issue_ioctl(h_, kTableGet, te.data(), 300, out.data(), 299).rc, -10002);
    EXPECT_EQ(issue_ioctl(h_, kTableWalk, te.data(), 300, out.data(), 299).rc, -10002);
}

// Routed to the engine's tables, which this test links.
TEST_F(ConfigIoctl, table_set_get_walk)
{
    load_sample();
    std::vector<uint8_t> out(300);
    for (const char *key : {"k1", "k2"}) {
        std::vector<uint8_t> te = TableRecord("t/sub", key, key[1] == '1' ? 5 : 6, 0);
        IoctlResult r = issue_ioctl(h_, kTableSet, te.data(), 300, out.data(), 300);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out_len, 0u);
    }
    std::vector<uint8_t> get = TableRecord("t/sub", "k1", 0, 0);
    IoctlResult r = issue_ioctl(h_, kTableGet, get.data(), 300, out.data(), 300);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out_len, 300u);
    EXPECT_EQ(qvx_get_u32(out.data(), 292), 5u);
    EXPECT_EQ(qvx_get_u32(out.data(), 0), qvx_get_u32(get.data(), 0)) << "checksum not redone";

    std::vector<uint8_t> first = TableRecord("t/sub", "", 0, 0x02);
    r = issue_ioctl(h_, kTableWalk, first.data(), 300, out.data(), 300);
    ASSERT_EQ(r.rc, 0);
    EXPECT_STREQ(reinterpret_cast<char *>(&out[260]), "k1");
    EXPECT_EQ(out[296], 0x03) << "more follow; bit 1 left as sent";
    std::vector<uint8_t> next = TableRecord("t/sub", "k1", 0, 0);
    ASSERT_EQ(issue_ioctl(h_, kTableWalk, next.data(), 300, out.data(), 300).rc, 0);
    EXPECT_STREQ(reinterpret_cast<char *>(&out[260]), "k2");
    EXPECT_EQ(qvx_get_u32(out.data(), 292), 6u);
    EXPECT_EQ(out[296], 0x00);
    std::vector<uint8_t> past = TableRecord("t/sub", "k2", 0, 0);
    EXPECT_EQ(issue_ioctl(h_, kTableWalk, past.data(), 300, out.data(), 300).rc, -10013);
}

// Without the engine's services (before the payload component hands them
// over, after it takes them back) core has no tables to reach: the
// commands answer as an empty table set.
using ConfigNoEngine = ConfigDriver;

TEST_F(ConfigNoEngine, table_commands_answer_as_an_empty_table_set)
{
    ASSERT_EQ(load(build_image()), 0);
    core_engine_set_ops(nullptr);
    std::vector<uint8_t> out(300, 0xEE);
    std::vector<uint8_t> set = TableRecord("t/sub", "k1", 5, 0);
    IoctlResult r = issue_ioctl(h_, kTableSet, set.data(), 300, out.data(), 300);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out_len, 0u);
    std::vector<uint8_t> get = TableRecord("t/sub", "k1", 7, 0);
    r = issue_ioctl(h_, kTableGet, get.data(), 300, out.data(), 300);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out_len, 300u);
    EXPECT_EQ(qvx_get_u32(out.data(), 292), 0u) << "nothing was stored";
    std::vector<uint8_t> first = TableRecord("t/sub", "", 0, 0x02);
    EXPECT_EQ(issue_ioctl(h_, kTableWalk, first.data(), 300, out.data(), 300).rc, -10013);
}

// A name that fills its field is cut at its last byte; a key that fills its
// 32 bytes is a key of 32 bytes.
TEST_F(ConfigIoctl, unterminated_name_is_cut_and_a_32_byte_key_is_whole)
{
    load_sample();
    std::vector<uint8_t> te = TableRecord("t", "", 1, 0);
    memset(&te[260], 'x', 32);
    memset(&te[4], 'n', 256);
    SealTableRecord(te);
    std::vector<uint8_t> out(300);
    IoctlResult r = issue_ioctl(h_, kTableGet, te.data(), 300, out.data(), 300);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(out[259], 0);
    EXPECT_EQ(out[291], 'x');
}

// A 32-byte key (no NUL in its field) set, read and walked through the
// commands: the walk returns it whole, and walking on from it finds the
// entry behind it.
TEST_F(ConfigIoctl, a_32_byte_key_walks_end_to_end)
{
    load_sample();
    const std::string k32(32, 'm');
    auto entry = [&](const char *key, uint32_t value, uint8_t flags) {
        std::vector<uint8_t> te = TableRecord("w", "", value, flags);
        memcpy(&te[260], key, strnlen(key, 32));
        SealTableRecord(te);
        return te;
    };
    std::vector<uint8_t> out(300);
    for (const auto &kv : {std::make_pair(std::string("a"), 1u), std::make_pair(k32, 2u),
                           std::make_pair(std::string("z"), 3u)}) {
        std::vector<uint8_t> te = entry(kv.first.c_str(), kv.second, 0);
        ASSERT_EQ(issue_ioctl(h_, kTableSet, te.data(), 300, out.data(), 300).rc, 0);
    }
    std::vector<uint8_t> get = entry(k32.c_str(), 0, 0);
    ASSERT_EQ(issue_ioctl(h_, kTableGet, get.data(), 300, out.data(), 300).rc, 0);
    EXPECT_EQ(qvx_get_u32(out.data(), 292), 2u);

    std::vector<uint8_t> te = entry("", 0, 0x02);
    std::vector<std::string> keys;
    std::vector<uint32_t> values;
    for (int i = 0; i < 4; i++) {
        IoctlResult r = issue_ioctl(h_, kTableWalk, te.data(), 300, out.data(), 300);
        ASSERT_EQ(r.rc, 0) << "step " << i;
        keys.emplace_back(reinterpret_cast<const char *>(&out[260]),
                          strnlen(reinterpret_cast<const char *>(&out[260]), 32));
        values.push_back(qvx_get_u32(out.data(), 292));
        if (!(out[296] & 0x01))
            break;
        // The agent sends the answer back as its next request.
        te = out;
        te[296] = 0;
        SealTableRecord(te);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"a", k32, "z"}));
    EXPECT_EQ(values, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(ConfigIoctl, version_answer)
{
    char out[100];
    memset(out, 'x', sizeof out);
    IoctlResult r = issue_ioctl(h_, kVersion, nullptr, 0, out, sizeof out);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out_len, 16u);
    EXPECT_STREQ(out, "9.0.0.3500");
    EXPECT_STREQ(out + strlen(out) + 1, "5050");
    EXPECT_EQ(issue_ioctl(h_, kVersion, nullptr, 0, out, 15).rc, -10003);
}

TEST_F(ConfigIoctl, time_zone_bounds)
{
    const struct { int32_t v; int want; } rows[] = {
        {86400, 0}, {86401, -10022}, {-86400, 0}, {-86401, -10022}, {3600, 0}};
    for (const auto &row : rows) {
        int32_t v = row.v;
        EXPECT_EQ(issue_ioctl(h_, kSetTz, &v, 4, nullptr, 0).rc, row.want) << row.v;
        if (row.want != 0)
            continue;
        int32_t back = 0;
        IoctlResult r = issue_ioctl(h_, kGetTz, nullptr, 0, &back, 4);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.out_len, 4u);
        EXPECT_EQ(back, row.v);
    }
    int32_t v[2] = {0, 0};
    EXPECT_EQ(issue_ioctl(h_, kSetTz, v, 3, nullptr, 0).rc, -10003);
    EXPECT_EQ(issue_ioctl(h_, kSetTz, v, 8, nullptr, 0).rc, -10003);
    EXPECT_EQ(issue_ioctl(h_, kGetTz, nullptr, 0, v, 8).rc, -10003);
    v[0] = 0;
    EXPECT_EQ(issue_ioctl(h_, kSetTz, v, 4, nullptr, 0).rc, 0);
}

TEST_F(ConfigIoctl, trace_configuration_round_trip)
{
    std::vector<char> text(1024, 0);
    strcpy(text.data(), "net.qvx,net.tcp");
    ASSERT_EQ(issue_ioctl(h_, kTraceSet, text.data(), 1024, nullptr, 0).rc, 0);
    std::vector<char> out(1024, 'x');
    IoctlResult r = issue_ioctl(h_, kTraceGet, nullptr, 0, out.data(), 1024);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out_len, 1024u);
    EXPECT_NE(std::string(out.data()).find("net.qvx"), std::string::npos) << out.data();
    EXPECT_EQ(issue_ioctl(h_, kTraceSet, text.data(), 1023, nullptr, 0).rc, -10002);
    EXPECT_EQ(issue_ioctl(h_, kTraceGet, nullptr, 0, out.data(), 3).rc, -10002);
    // an empty configuration restores "all areas"
    std::vector<char> none(1024, 0);
    EXPECT_EQ(issue_ioctl(h_, kTraceSet, none.data(), 1024, nullptr, 0).rc, 0);
}

// Command 55 exports the profile counters of the loaded image through the
// image reader: a u32 size, then 16 bytes per rule record of each tag.
TEST_F(ConfigIoctl, profile_export_of_the_loaded_image)
{
    load_sample();
    std::vector<uint8_t> out(4 + 64, 0xee);
    IoctlResult r = issue_ioctl(h_, 0x37000004, nullptr, 0, out.data(), 68);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out_len, 68u);
    EXPECT_EQ(qvx_get_u32(out.data(), 0), 64u);
    for (size_t i = 4; i < out.size(); i++)
        EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(issue_ioctl(h_, 0x37000004, nullptr, 0, out.data(), 67).rc, -10002);
}

TEST_F(ConfigIoctl, mini_load_installs_the_prefix)
{
    std::vector<uint8_t> img = build_image();
    std::vector<uint8_t> probe = img;
    // the prefix length: where the reader puts the string pool
    std::vector<uint8_t> copy(img.size() + 8);
    uint8_t *aligned = copy.data() + ((8 - (reinterpret_cast<uintptr_t>(copy.data()) & 7)) & 7);
    memcpy(aligned, img.data(), img.size());
    ASSERT_EQ(qvx_read_filters(img.size(), aligned), 0);
    uint32_t minilen = qvx_get_u32(aligned, QVX_HDR_MINILEN);
    ASSERT_EQ(qva_set_filter_config(dom_, probe.data(), minilen, ZR_COPY_KERNEL, 1), 0);
    uint8_t *fset = static_cast<uint8_t *>(qvx_get_ptr(image(), QVX_HDR_FSET));
    ASSERT_NE(fset, nullptr);
    EXPECT_EQ(qvx_get_u32(fset, QVX_FS_NTAGS), 0u);
    EXPECT_EQ(qvx_get_ptr(fset, QVX_FS_POOL), nullptr);
    EXPECT_NE(qvx_get_ptr(image(), QVX_HDR_PKTENG), nullptr);
    advance_sec(2);
    EXPECT_EQ(qva_set_filter_config(dom_, probe.data(), minilen - 4, ZR_COPY_KERNEL, 1), -28);
}

}  // namespace
