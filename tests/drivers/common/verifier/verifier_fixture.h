// The loaded driver with a packet object to hand to the verifier's checks.
#ifndef VERIFIER_FIXTURE_H
#define VERIFIER_FIXTURE_H

#include <memory>
#include <utility>
#include <vector>

#include "packet_fixture.h"

extern "C" {
#include "verifier/verifier.h"
}

class Verifier : public PacketDriver
{
protected:
    // A packet object of the loaded image on interface 1 (link and IP
    // headers as given, the rest zero).
    std::unique_ptr<core_pkt> packet(uint16_t ethertype = ETHERTYPE_IPV6)
    {
        auto p = std::make_unique<core_pkt>();
        memset(p.get(), 0, sizeof(core_pkt));
        p->conf = static_cast<uint8_t *>(qva_get_filter_config(dom_));
        p->zrdev = &sol_dev_get_by_devid(1)->dev;
        p->ethertype = ethertype;
        p->link_len = 14;
        memcpy(p->link_hdr, fb::eth(fb::kMacB, fb::kMacA, ethertype).data(), 14);
        p->dgram_len = 40;
        return p;
    }
    std::vector<qva_log_entry_s> records() { return read_log(dom_); }
    int load(const std::vector<std::pair<uint32_t, uint32_t>> &vars)
    {
        return load_default([&](qib *b) {
            qib_clear(b, QVX_TAG_LOGPOL);
            qib_set_var(b, QVA_VAR_MAX_LOGS_PER_SEC, 100);
            qib_set_var(b, VERIFIER_VAR_PASS_NULL_IP, 1);
            for (auto &v : vars)
                qib_set_var(b, v.first, v.second);
        });
    }
};

#endif
