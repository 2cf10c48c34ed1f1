// Loads an image with connection tracking (TCP, UDP and ICMP on every
// interface, filtering on) into a running qva_filter, for the wire
// benchmark, with RULES firewall rules for outgoing frames that none of the
// benchmark's frames matches (default none):
//
//   bench_wire_image DEV_DIR [RULES]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qva_devclient.h"
#include "qvx_image_vector.h"

extern "C" {
#include "conntrack.h"
}

namespace {

constexpr uint32_t kIoctlLoad = 0x0100E800;

std::vector<uint8_t> tracking_image(unsigned rules)
{
    return qva::test::BuildImage([rules](qib *b) {
        qib_add_ifstates(b, 3, QIB_TRACK_TCP | QIB_TRACK_UDP | QIB_TRACK_ICMP);
        qib_add_rule_mix(b, rules, 1, 0);
        qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 1);
        qib_set_var(b, CT_VAR_TIMEOUT_ESTAB, 7200000);
        qib_set_var(b, CT_VAR_TIMEOUT_OTHER, 120000);
        qib_set_var(b, CT_VAR_TIMEOUT_UDP, 60000);
        qib_set_var(b, CT_VAR_PERIODIC_MSECS, 10000);
        // Room for every flow of the random source ports (65,536 a sender).
        qib_set_var(b, CT_VAR_TCP_LOW, 150000);
        qib_set_var(b, CT_VAR_TCP_HIGH, 200000);
        qib_set_var(b, CT_VAR_UDP_LOW, 150000);
        qib_set_var(b, CT_VAR_UDP_HIGH, 200000);
    });
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: bench_wire_image DEV_DIR [RULES]\n");
        return 2;
    }
    std::vector<uint8_t> img = tracking_image(argc == 3 ? static_cast<unsigned>(strtoul(argv[2], nullptr, 10)) : 0);
    if (img.empty()) {
        fprintf(stderr, "bench_wire_image: the image does not build\n");
        return 1;
    }
    qvdev *dev = nullptr;
    int rc = 0;
    if (qvdev_open(argv[1], 0, &dev, &rc) != 0 || rc != 0) {
        fprintf(stderr, "bench_wire_image: cannot open %s/qva (rc=%d)\n", argv[1], rc);
        return 1;
    }
    uint32_t produced = 0;
    int transport = qvdev_ioctl(dev, kIoctlLoad, QVDEV_MODEL_NATIVE, img.data(),
                                static_cast<uint32_t>(img.size()), nullptr, 0, &produced, &rc);
    qvdev_close(dev, nullptr);
    if (transport != 0 || rc != 0) {
        fprintf(stderr, "bench_wire_image: the driver refused the image (transport %d, rc=%d)\n",
                transport, rc);
        return 1;
    }
    return 0;
}
