// Fuzz target of the user injection command (50): arbitrary requests (u32
// flags, u32 interface id, u32 frame length, the frame) handed to the
// command as a caller inside the kernel would, with the driver's real
// stages behind the hook. Besides ASan and UBSan it checks that the result
// is one of the command's codes, that at most one frame goes out and only
// when the call succeeds, never after a drop verdict, and that an injected
// IPv4 frame carries a valid header sum.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "feed.h"
#include "packet_fixture.h"
#include "qva_ioctl.h"

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

bool known_code(int rc)
{
    switch (rc) {
    case 0: case ZR_ERR_NOMEM: case ZR_ERR_NOSPACE: case ZR_ERR_INVAL: case ZR_ERR_BAD_IP:
    case ZR_ERR_BAD_TCP: case ZR_ERR_HDR_SUM: case ZR_ERR_BAD_ETH: case ZR_ERR_NO_DEV:
    case ZR_ERR_SELFTEST_DROP: case ZR_ERR_UNAVAIL:
        return true;
    default:
        return false;
    }
}

struct Driver {
    fb::Feed *feed = nullptr;
    ulk_dev_handle *dev = nullptr;  // open for the whole run

    Driver()
    {
        ulk_log_set_target(ULK_LOG_CAPTURE);
        feed = new fb::Feed();
        feed->add_if("e1000g0", 1500, fb::kMacB);
        feed->add_if("e1000g1", 9000, fb::mac(0x11));
        check(ulk_module_load(&qva_module) == 0);
        cred_t self = ulk_cred_self();
        check(ulk_dev_open(0, FREAD | FWRITE, OTYP_CHR, &self, &dev) == 0);
        qib *b = qib_new();
        qib_add_ifstates(b, 1, QIB_TRACK_TCP | QIB_TRACK_UDP | QIB_TRACK_ICMP);
        qib_add_ifstates(b, 2, 0);
        qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 1);
        uint8_t *img = nullptr;
        size_t len = 0;
        check(qib_build(b, &img, &len) == 0);
        check(pkt_ioctl(dev, kIoctlLoad, img, (uint32_t)len, nullptr, 0) == 0);
        qib_image_free(img);
        qib_free(b);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Driver driver;
    if (size > 70000)
        return -1;
    std::vector<uint8_t> in(data, data + size);
    uint32_t flags = size >= 4 ? in[0] : 0;
    int32_t verdict = 77;
    uint32_t used = 0;
    int rc = qva_inject_user_pkt(core_dom_alloc(), in.data(), (uint32_t)in.size(), ZR_COPY_KERNEL,
                                 &verdict, sizeof verdict, ZR_COPY_KERNEL, &used);
    std::vector<fb::Feed::Sent> sent = driver.feed->sent();
    check(known_code(rc));
    check(sent.size() <= 1);
    if (!sent.empty()) {
        check(rc == 0);
        check(!(flags & 0x02) || verdict == 0 || verdict == 2);
        const fb::Bytes &f = sent[0].frame;
        if (f.size() >= 34 && f[12] == 0x08 && f[13] == 0x00 && (f[14] >> 4) == 4 &&
            f.size() >= 14u + (f[14] & 0x0F) * 4u)
            check(fb::ref_sum(f.data() + 14, (f[14] & 0x0F) * 4u) == 0xFFFF);
    }
    ulk_log_capture_clear();
    driver.feed->clear_sent();
    return 0;
}
