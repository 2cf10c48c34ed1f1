// The in-process driver the dispatcher's fuzz targets run on: a virtual
// clock, one feed interface, the module loaded with its device open, and an
// image with the firewall on and TCP and UDP tracked on three interface
// states. The target names the image's further variables and its own micro
// stage, which sees every packet the dispatcher runs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "ipreassembly.h"
#include "packet_fixture.h"

namespace fuzzdrv {

constexpr uint32_t kIoctlSetVar = 0x02000800;

// Fuzz targets stop at the first broken expectation, so the fuzzer keeps
// the input that broke it.
inline void check(bool ok)
{
    if (!ok)
        abort();
}

struct Driver
{
    fb::Feed *feed = nullptr;
    phy_if_t ifp = 0;
    ulk_dev_handle *dev = nullptr;
    struct core_pkt_stages stages;

    Driver(std::initializer_list<std::pair<uint32_t, uint32_t>> image_vars, int (*micro)(core_pkt *))
    {
        ulk_clock_use_virtual(100ull * 1000000, 1700000000ull * 1000000);
        ulk_log_set_target(ULK_LOG_CAPTURE);
        feed = new fb::Feed();
        ifp = feed->add_if("e1000g0", 1500, fb::kMacB);
        check(ulk_module_load(&qva_module) == 0);
        cred_t self = ulk_cred_self();
        check(ulk_dev_open(0, FREAD | FWRITE, OTYP_CHR, &self, &dev) == 0);
        qib *b = qib_new();
        qib_add_ifstates(b, 3, QIB_TRACK_TCP | QIB_TRACK_UDP);
        qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 1);
        for (const auto &v : image_vars)
            qib_set_var(b, v.first, v.second);
        uint8_t *img = nullptr;
        size_t len = 0;
        check(qib_build(b, &img, &len) == 0);
        check(pkt_ioctl(dev, kIoctlLoad, img, (uint32_t)len, nullptr, 0) == 0);
        qib_image_free(img);
        qib_free(b);
        stages = core_pkt_default_stages;
        stages.micro = micro;
        core_pkt_set_stages(&stages);
    }

    void set_var(uint32_t id, uint32_t value)
    {
        uint32_t rec[2] = {id, value}, out[2] = {0, 0};
        check(pkt_ioctl(dev, kIoctlSetVar, rec, sizeof rec, out, sizeof out) == 0);
    }

    // Six seconds on, then the reassembly timeout pass.
    void cleanup()
    {
        ulk_clock_advance(6ull * 1000000);
        zr_time now;
        zr_get_utc_time(&now);
        ipreassembly_cleanup(core_dom_alloc(), &now);
    }
};

// Whether the IP iterator of `p` hands out exactly its datagram length.
inline bool iterates_its_length(core_pkt *p)
{
    const uint8_t *d;
    uint32_t n, total = 0;
    if (core_pkt_iterate_start(p, CORE_ITER_IP, 0) != 0)
        return true;
    while (core_pkt_iterate_read(p, &d, &n) == 0)
        total += n;
    core_pkt_iterate_end(p);
    return total == p->dgram_len;
}

} // namespace fuzzdrv
