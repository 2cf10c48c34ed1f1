// The driver loaded on a virtual clock, with helpers that load builder
// images through the in-process device.
#ifndef CONFIG_FIXTURE_H
#define CONFIG_FIXTURE_H

#include "driver_fixture.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core_dom.h"
#include "core_engine.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "qvx_image_vector.h"
#include "ulk/clock.h"
#include "zr_trace.h"

constexpr uint32_t kLoad = 0x0100E800, kSetVar = 0x02000800, kGetVar = 0x03000808,
                   kClear = 0x0A000000, kSetTz = 0x0B000400, kGetTz = 0x0C000004,
                   kTraceGet = 0x29000000, kTraceSet = 0x2A000000, kVersion = 0x2D000070,
                   kTableGet = 0x2E00002C, kTableSet = 0x2F00002C, kTableWalk = 0x3000002C;

constexpr uint64_t kBootUptimeUsec = 100ull * 1000000;    // 100 s after boot
constexpr uint64_t kUtcUsec = 1700000000ull * 1000000;

// A finished builder image in an owned buffer.
inline std::vector<uint8_t> build_image(const std::function<void(qib *)> &edit = nullptr,
                                        bool sample = true)
{
    std::vector<uint8_t> v = qva::test::BuildImage([&](qib *b) {
        if (sample)
            qib_sample(b);
        if (edit)
            edit(b);
    });
    EXPECT_FALSE(v.empty()) << "the image builds";
    return v;
}

// The engine's services as the component that starts the engine hands them
// to core (the run-time tables must be started: qvx_table_init).
inline core_engine_ops engine_services()
{
    core_engine_ops ops{};
    ops.process_options = qvx_process_options;
    ops.release_options = qvx_release_options;
    ops.table_get = qvx_table_get;
    ops.table_set = qvx_table_set;
    ops.table_walk = qvx_table_walk;
    ops.tnode_key = qvx_tnode_key;
    ops.tnode_value = qvx_tnode_value;
    return ops;
}

// Core goes through these engine services while the object lives.
class EngineServices {
public:
    explicit EngineServices(const core_engine_ops &ops) : ops_(ops) { core_engine_set_ops(&ops_); }
    ~EngineServices() { core_engine_set_ops(nullptr); }
    EngineServices(const EngineServices &) = delete;
    EngineServices &operator=(const EngineServices &) = delete;

private:
    const core_engine_ops ops_;
};

class ConfigDriver : public LoadedDriver {
protected:
    void SetUp() override
    {
        ulk_clock_use_virtual(kBootUptimeUsec, kUtcUsec);
        LoadedDriver::SetUp();
        dom_ = core_dom_alloc();
    }
    void TearDown() override
    {
        LoadedDriver::TearDown();
        ulk_clock_use_real();
    }
    int load(const std::vector<uint8_t> &img, size_t len = SIZE_MAX)
    {
        if (len == SIZE_MAX)
            len = img.size();
        return issue_ioctl(h_, kLoad, img.data(), static_cast<uint32_t>(len), nullptr, 0).rc;
    }
    int clear() { return issue_ioctl(h_, kClear, nullptr, 0, nullptr, 0).rc; }
    void advance_sec(uint64_t s) { ulk_clock_advance(s * 1000000); }
    uint8_t *image() { return static_cast<uint8_t *>(qva_get_filter_config(dom_)); }
    uint32_t var(uint32_t id) { return qvx_get_u32(image(), QVX_HDR_VAR(id)); }
    int set_var(uint32_t id, uint32_t value)
    {
        uint32_t rec[2] = {id, value}, out[2] = {0, 0};
        return issue_ioctl(h_, kSetVar, rec, sizeof rec, out, sizeof out).rc;
    }
    int get_var(uint32_t id, uint32_t *value)
    {
        uint32_t in = id, out[2] = {0, 0};
        IoctlResult r = issue_ioctl(h_, kGetVar, &in, sizeof in, out, sizeof out);
        if (r.rc == 0) {
            EXPECT_EQ(r.out_len, 8u);
            EXPECT_EQ(out[0], id);
            *value = out[1];
        }
        return r.rc;
    }
    core_dom_sdh_object *dom_ = nullptr;
};

#endif
